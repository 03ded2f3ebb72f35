// config.dat, the main settings of WWIV 4 and of WWIV 5 up to 5.5, in the BBS main directory: one
// binary record whose `datadir` field names the data directory.
//
// The record begins with `newuserpw[21]` (from 5.2 a header of the same size in its place),
// `systempw[21]`, `msgsdir[81]` and `gfilesdir[81]`, so `datadir[81]` starts at byte 204. The
// field holds a NUL-terminated path of at most 80 characters, absolute or relative to the main
// directory. Nothing else of the record is read.
#include <string>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kDataDirOffset = 204;
constexpr std::size_t kDataDirField = 81;

}  // namespace

std::optional<std::string> ConfigDatDataDir(const std::string& Record, std::string& Problem) {
  if (Record.size() < kDataDirOffset + kDataDirField) {
    Problem = "it holds " + std::to_string(Record.size()) + " bytes, too few for its datadir";
    return std::nullopt;
  }
  const std::string field = Record.substr(kDataDirOffset, kDataDirField);
  const std::size_t end = field.find('\0');
  if (end == std::string::npos) {
    Problem = "its datadir is not ended within its 81 bytes";
    return std::nullopt;
  }
  const std::string dataDir = field.substr(0, end);
  if (dataDir.empty()) {
    Problem = "it names no datadir";
    return std::nullopt;
  }
  // A path of control characters is a damaged record or another file's bytes, not a folder.
  for (const char c : dataDir) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      Problem = "its datadir holds bytes that are no path";
      return std::nullopt;
    }
  }
  return dataDir;
}

ConfigDat ReadConfigDat() {
  ConfigDat found;
  if (dos::Exists(kWwiv4Config) != 0) return found;
  const std::optional<std::string> record = ReadWholeFile(kWwiv4Config);
  if (!record) {
    found.kind = ConfigDat::kUnreadable;
    found.problem = "it cannot be read";
    return found;
  }
  const std::optional<std::string> dataDir = ConfigDatDataDir(*record, found.problem);
  found.kind = dataDir ? ConfigDat::kFound : ConfigDat::kUnreadable;
  if (dataDir) found.dataDir = *dataDir;
  return found;
}
