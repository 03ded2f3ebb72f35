// The temporary files a run cut short leaves behind, removed by the next start. Only names of
// the patterns these programs make are touched, nothing else.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "culler.h"
#include "dos.h"

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  return UpperAscii(std::string(a)) == UpperAscii(std::string(b));
}

bool StartsWithLetters(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && SameLetters(name.substr(0, prefix.size()), prefix);
}

bool AllDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

bool AllLettersOrDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](unsigned char c) { return std::isalnum(c) != 0; });
}

// mkstemp's six letters and digits after a fixed prefix.
bool TemporaryName(std::string_view name, std::string_view prefix) {
  return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
         AllLettersOrDigits(name.substr(prefix.size()));
}

// The command processor's COPY writes each copy beside its target first; earlier versions staged
// the listings they put in place under these names (the staging folders are removed apart).
bool DataDirectoryTemporary(std::string_view name) {
  return TemporaryName(name, "~copy-") || SameLetters(name, kStagedListing) ||
         SameLetters(name, kStagedExtended);
}

// arj builds the archive it writes as ARJTEMP.$ and two digits beside it.
bool ArjTemporary(std::string_view name) {
  constexpr std::string_view kPrefix = "ARJTEMP.$";
  return name.size() == kPrefix.size() + 2 && StartsWithLetters(name, kPrefix) &&
         AllDigits(name.substr(kPrefix.size()));
}

// 7z writes an archive it updates as the archive's own name with ".tmp" and perhaps a number
// after it: CLR-BU.7z.tmp, CLR-BU.7z.tmp1.
bool SevenZipTemporary(std::string_view name) {
  constexpr std::string_view kPrefix = "CLR-BU.";
  if (!StartsWithLetters(name, kPrefix)) return false;
  const std::string_view rest = name.substr(kPrefix.size());
  const std::size_t dot = rest.find('.');
  if (dot == 0 || dot > kArcNameSize - 1 || dot == std::string_view::npos) return false;
  const std::string_view tail = rest.substr(dot + 1);
  return StartsWithLetters(tail, "tmp") && AllDigits(tail.substr(3));
}

// zip builds the archive it updates under such a name beside it; the crash marker is staged here,
// and the room probe of a failed backup is written here.
bool MainDirectoryTemporary(std::string_view name) {
  return TemporaryName(name, "zi") || ArjTemporary(name) || SevenZipTemporary(name) ||
         SameLetters(name, kStagedMarker) || SameLetters(name, kRoomProbe);
}

void RemoveIn(const std::string& directory, bool (*temporary)(std::string_view)) {
  const std::string pattern = directory + "*.*";
  dos::FindData found{};
  for (int more = dos::FindFirst(pattern.c_str(), 0, found); more == 0;
       more = dos::FindNext(found)) {
    if (!temporary(found.name)) continue;
    const std::string path = directory + found.name;
    Log("Removing %s, left by a run that was cut short.", path.c_str());
    dos::Remove(path.c_str());
  }
}

// A move onto another file system copies under such a name in the storage folder first.
bool StorageTemporary(std::string_view name) { return TemporaryName(name, kMoveTemporaryPrefix); }

}  // namespace

void RemoveStrayMoveCopies(const char* Storage) {
  RemoveIn(InFolder(Storage, ""), StorageTemporary);
}

void RemoveStrayTemporaries() {
  RemoveIn(DataDir, DataDirectoryTemporary);
  // An earlier version's staging folder, and this main directory's own; another node's stays.
  for (const std::string& folder : {std::string(kStagingDirectory), StagingName()}) {
    const std::string staging = std::string(DataDir) + folder;
    if (!IsDirectory(staging.c_str())) continue;
    Log("Removing %s, left by a run that was cut short.", staging.c_str());
    dos::RemoveTree(staging.c_str());
  }
  RemoveIn("", MainDirectoryTemporary);
  if (MoveFile) RemoveStrayMoveCopies(MovePath);
}
