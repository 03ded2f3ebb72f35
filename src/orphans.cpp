// The files of a directory's folder against the names its listing gives: what the preview reports
// as files that no entry names, and as entries whose file is not on disk.
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// A name as DOS compares it: upper case, and without the dot that ends a name with no extension
// ("README." is README).
std::string Compared(std::string name) {
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

FolderIndex::FolderIndex(const std::string& Folder) {
  const std::string pattern = Folder + "*.*";
  dos::FindData found{};
  int more = dos::FindFirst(pattern.c_str(), dos::kHidden | dos::kSystem, found);
  // A folder that exists but holds no file is readable all the same.
  readable_ = more == 0 || dos::Exists((Folder + ".").c_str()) == 0;
  for (; more == 0; more = dos::FindNext(found)) {
    files_.emplace(Compared(found.name), FolderFile{found.name, found.size, false});
  }
}

const FolderFile* FolderIndex::Name(const char* Stored) {
  const auto [first, last] = files_.equal_range(Compared(StripSpace(Stored)));
  for (auto it = first; it != last; ++it) it->second.named = true;
  return first == last ? nullptr : &first->second;
}

std::vector<const FolderFile*> FolderIndex::Unnamed() const {
  std::vector<const FolderFile*> unnamed;
  for (const auto& [key, file] : files_) {
    if (!file.named) unnamed.push_back(&file);
  }
  return unnamed;
}
