// The temporary files a run cut short leaves behind, removed by the next start. Only names of
// the patterns these programs make are touched, nothing else.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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
  // The names first: only one of the patterns is looked at further, so a folder of many
  // listings costs no look at what each of them is.
  std::vector<std::string> names;
  dos::FindEachFile((directory + "*.*").c_str(),
                    [&names, temporary](const char* name, std::int64_t) {
                      if (temporary(name)) names.emplace_back(name);
                    });
  for (const std::string& name : names) {
    const std::string path = directory + name;
    // Only what a search for ordinary files finds: a hidden or system file is none of ours.
    unsigned attributes = 0;
    if (dos::GetAttributes(path.c_str(), attributes) != 0 ||
        (attributes & (dos::kHidden | dos::kSystem)) != 0) {
      continue;
    }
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
