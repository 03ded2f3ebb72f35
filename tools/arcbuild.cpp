// arcbuild: writes the archiver table CLFILES.DAT into the current directory (the BBS main
// directory) for the archivers installed on this host.
//
// The table is a header record, whose AddCommand holds the revision, followed by one record per
// archiver. Each archiver is driven so that "<add> <switch> CLR-BU <files>" creates CLR-BU.<type>
// in the current directory when it is absent, stores the files under their bare names, and
// "<extract> <overwrite> CLR-BU.<type>" writes them back into the current directory without
// asking. ZIP (zip and unzip) must be installed; ARJ and 7Z are listed where they are.
#include <strings.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "culler.h"  // the record layout of the table
#include "explain.h"
#include "hostwords.h"

namespace {

constexpr char kRevision[] = "1";

constexpr const char* kUsage =
    "usage: arcbuild\n"
    "Writes the archiver table CLFILES.DAT into the current directory (the BBS main directory)\n"
    "for the archivers beside it or on PATH: ZIP (zip and unzip, required), ARJ (arj) and 7Z\n"
    "(7z) where installed. Link it (on Windows: copy it) into the BBS main directory as\n"
    "ARCBUILD.EXE for Culler to run. See " CULLER_MANUAL_PAGE("arcbuild") ".\n";

struct Archiver {
  const char* type;
  const char* extractProgram;
  const char* extractSwitch;
  const char* overwriteSwitch;  // extract, replacing files without asking
  const char* addProgram;       // may carry a switch: the add-switch field holds two characters
  const char* addSwitch;
  const char* updateSwitch;
  std::vector<const char*> needs;  // the programs that must be on PATH
  bool required;                   // no table without it: it makes the default backup
};

// unzip -j and the "e" commands of arj and 7z write every file into the current directory
// whatever path an archive holds. arj keeps the path it was given unless told -e, and its
// command must come first among the words that are not switches.
const std::vector<Archiver>& KnownArchivers() {
  static const std::vector<Archiver> archivers = {
      {"ZIP", "unzip", "-j", "-oj", "zip", "-j", "-uj", {"zip", "unzip"}, true},
      {"ARJ", "arj", "e", "e -y", "arj -e", "a", "u", {"arj"}, false},
      {"7Z", "7z", "e", "e -y", "7z", "a", "u", {"7z"}, false},
  };
  return archivers;
}

#ifdef _WIN32
// Windows: PATH's directories are parted by ';', and a program is "<name>.exe". The archivers
// that come in the zip lie beside arcbuild.exe and are looked for there first; culler.exe puts
// its own folder first on PATH, which serves the ARCBUILD.EXE copy it runs.
constexpr char kPathSeparator = ';';
bool IsProgram(const std::string& candidate) {
  struct stat st {};
  const std::string exe = candidate + ".exe";
  return stat(exe.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
std::string ProgramFolder() { return hostwords::ProgramFolder(); }
int SyncFile(std::FILE* file) { return _commit(_fileno(file)); }
#else
constexpr char kPathSeparator = ':';
bool IsProgram(const std::string& candidate) {
  struct stat st {};
  return stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(candidate.c_str(), X_OK) == 0;
}
std::string ProgramFolder() { return ""; }  // programs are installed on PATH
int SyncFile(std::FILE* file) { return fsync(fileno(file)); }
#endif

bool Found(const char* program) {
  const std::string folder = ProgramFolder();
  if (!folder.empty() && IsProgram(folder + '/' + program)) return true;
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "";
  for (;;) {
    const std::size_t separator = rest.find(kPathSeparator);
    const std::string_view directory = rest.substr(0, separator);
    std::string candidate(directory.empty() ? std::string_view(".") : directory);
    candidate += '/';
    if (IsProgram(candidate.append(program))) return true;
    if (separator == std::string_view::npos) return false;
    rest.remove_prefix(separator + 1);
  }
}

bool Installed(const Archiver& archiver) {
  for (const char* program : archiver.needs) {
    if (!Found(program)) return false;
  }
  return true;
}

template <std::size_t N>
void Put(char (&field)[N], const char* text) {
  static_assert(N > 1);
  std::snprintf(field, N, "%s", text);
}

ArchiveCommands Header() {
  ArchiveCommands header{};
  Put(header.AddCommand, kRevision);
  return header;
}

ArchiveCommands Record(const Archiver& archiver) {
  ArchiveCommands record{};
  Put(record.Extension, archiver.type);
  Put(record.ExtFileName, archiver.extractProgram);
  Put(record.ExtCommand, archiver.extractSwitch);
  Put(record.OverWrite, archiver.overwriteSwitch);
  Put(record.AddFileName, archiver.addProgram);
  Put(record.AddCommand, archiver.addSwitch);
  Put(record.UpDate, archiver.updateSwitch);
  return record;
}

// DOS names know no case: a table already here under another spelling is the one to replace.
std::string TableFileName() {
  std::string name = kArchiverTable;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
    const std::string found = entry.path().filename().string();
    if (strcasecmp(found.c_str(), kArchiverTable) == 0) {
      name = found;
      if (name == kArchiverTable) break;
    }
  }
  return name;
}

// Writes the table beside its final name and renames it into place, so that the old table
// stays whole until the new one is complete on disk.
bool WriteTable(const std::vector<ArchiveCommands>& records, const std::string& name) {
  const std::string temporary = name + ".new";
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  bool written =
      std::fwrite(records.data(), sizeof(ArchiveCommands), records.size(), file) == records.size();
  written = std::fflush(file) == 0 && written;
  written = SyncFile(file) == 0 && written;
  written = std::fclose(file) == 0 && written;
  // std::filesystem::rename replaces the old table on every host (std::rename does not on Windows).
  std::error_code renameError;
  if (written) std::filesystem::rename(temporary, name, renameError);
  if (written && !renameError) return true;
  const int error = renameError ? renameError.value() : errno;
  std::remove(temporary.c_str());
  errno = error;
  return false;
}

void Report(const std::string& name, const std::vector<ArchiveCommands>& records) {
  std::printf("arcbuild: wrote %s, revision %s, %zu archiver(s):\n", name.c_str(), kRevision,
              records.size() - 1);
  for (std::size_t i = 1; i < records.size(); ++i) {
    const ArchiveCommands& r = records[i];
    const std::string add = std::string(r.AddFileName) + " " + r.AddCommand + " CLR-BU <files>";
    std::printf("  %-3s  add: %-26s  extract: %s %s CLR-BU.%s\n", r.Extension, add.c_str(),
                r.ExtFileName, r.OverWrite, r.Extension);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && explain::Answered(argv[1], "arcbuild", kUsage)) return 0;
  if (argc > 1) {
    std::fprintf(stderr, "arcbuild: unexpected argument %s; %s left as it was\n%s", argv[1],
                 kArchiverTable, kUsage);
    return 2;
  }
  std::vector<ArchiveCommands> records{Header()};
  for (const Archiver& archiver : KnownArchivers()) {
    if (Installed(archiver)) {
      records.push_back(Record(archiver));
    } else if (archiver.required) {
      std::fprintf(stderr, "arcbuild: %s needs", archiver.type);
      for (const char* program : archiver.needs) std::fprintf(stderr, " %s", program);
      std::fprintf(stderr, " on PATH; %s left as it was\n", kArchiverTable);
      return 1;
    }
  }
  const std::string name = TableFileName();
  if (!WriteTable(records, name)) {
    std::fprintf(stderr, "arcbuild: cannot write %s: %s\n", name.c_str(), std::strerror(errno));
    return 1;
  }
  Report(name, records);
  return 0;
}
