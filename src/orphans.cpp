// The files of a directory's folder against the names its listing gives: what the preview reports
// as files that no entry names, and as entries whose file is not on disk.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// A name as DOS compares it: upper case, and without the dot that ends a name with no extension
// ("README." is README).
std::string Compared(std::string name) {
  name = UpperAscii(std::move(name));
  while (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// The host folder a directory's `path` names, as a key: "" when it names none.
std::string FolderKey(const std::string& path) {
  std::string host;
  if (!dos::HostPath((path + ".").c_str(), host)) return "";
  while (host.size() > 1 && host.back() == '/') host.pop_back();
  return host;
}

// The `filename` of every directory of DIRS.DAT, by the folder that holds its files; read once.
const std::map<std::string, std::vector<std::string>>& DirectoriesByFolder() {
  static std::map<std::string, std::vector<std::string>> byFolder;
  static bool read = false;
  if (read) return byFolder;
  read = true;
  const int list = dos::Open(DataFile, dos::kRead, dos::kShareDenyNone);
  if (list < 0) return byFolder;
  for (DirectoryRec directory{};
       dos::Read(list, &directory, sizeof directory) == static_cast<long>(sizeof directory);) {
    const std::string key = FolderKey(FieldString(directory.path));
    if (!key.empty()) byFolder[key].push_back(FieldString(directory.filename));
  }
  dos::Close(list);
  return byFolder;
}

// The stored names of the entries of a .DIR, as far as its marker record counts them.
std::vector<std::string> ListedNames(const std::string& listing) {
  std::vector<std::string> names;
  const int handle = dos::Open(listing.c_str(), dos::kRead, dos::kShareDenyNone);
  if (handle < 0) return names;
  UploadsRec record{};
  if (dos::Read(handle, &record, sizeof record) == static_cast<long>(sizeof record)) {
    for (std::uint32_t left = record.numbytes;
         left > 0 && dos::Read(handle, &record, sizeof record) == static_cast<long>(sizeof record);
         --left) {
      names.push_back(FieldString(record.filename));
    }
  }
  dos::Close(handle);
  return names;
}

}  // namespace

void NameOtherListings(FolderIndex& Files, const DirectoryRec& Directory) {
  const auto owners = DirectoriesByFolder().find(FolderKey(FieldString(Directory.path)));
  if (owners == DirectoriesByFolder().end()) return;
  const std::string own = FieldString(Directory.filename);
  for (const std::string& other : owners->second) {
    if (other == own) continue;
    for (const std::string& stored : ListedNames(DataDir + other + ".DIR")) {
      Files.Name(stored.c_str());
    }
  }
}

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
