// The temporary files a run cut short leaves behind, removed by the next start. Only names of
// the patterns these programs make are touched, nothing else.
#include <cctype>
#include <string>
#include <string_view>

#include "culler.h"
#include "dos.h"

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// mkstemp's six letters and digits after a fixed prefix.
bool TemporaryName(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size())) {
    if (std::isalnum(static_cast<unsigned char>(c)) == 0) return false;
  }
  return true;
}

// The command processor's COPY writes each copy beside its target first; the copy-back stages
// the listings it puts in place.
bool DataDirectoryTemporary(std::string_view name) {
  return TemporaryName(name, "~copy-") || SameLetters(name, kStagedListing) ||
         SameLetters(name, kStagedExtended);
}

// zip builds the archive it updates under such a name beside it.
bool MainDirectoryTemporary(std::string_view name) { return TemporaryName(name, "zi"); }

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

}  // namespace

void RemoveStrayTemporaries() {
  RemoveIn(DataDir, DataDirectoryTemporary);
  RemoveIn("", MainDirectoryTemporary);
}
