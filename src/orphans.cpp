// The files of a directory's folder against the names its listing gives: what the preview reports
// as files that no entry names, and as entries whose file is not on disk.
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// A name as DOS compares it: without the dot that ends a name with no extension ("README." is
// README), and upper case (see DosOrder).
std::string_view Compared(std::string_view name) {
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  return name;
}

char FoldedAt(std::string_view name, std::size_t i) {
  const char c = name[i];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The order of two names as DOS compares them, as std::string orders them once folded: negative,
// 0 or positive.
int DosOrder(std::string_view a, std::string_view b) {
  a = Compared(a);
  b = Compared(b);
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const auto x = static_cast<unsigned char>(FoldedAt(a, i));
    const auto y = static_cast<unsigned char>(FoldedAt(b, i));
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// The host folder a directory's `path` names, as a key: "" when it names none.
std::string FolderKey(const std::string& path) {
  std::string host;
  if (!dos::HostPath(InFolder(path, ".").c_str(), host)) return "";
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

// Hands `visit` the stored name of each entry of a .DIR, as far as its marker record counts them.
void ForEachListedName(const std::string& listing,
                       const std::function<void(const std::string&)>& visit) {
  const int handle = dos::Open(listing.c_str(), dos::kRead, dos::kShareDenyNone);
  if (handle < 0) return;
  UploadsRec record{};
  if (dos::Read(handle, &record, sizeof record) == static_cast<long>(sizeof record)) {
    for (std::uint32_t left = record.numbytes;
         left > 0 && dos::Read(handle, &record, sizeof record) == static_cast<long>(sizeof record);
         --left) {
      visit(FieldString(record.filename));
    }
  }
  dos::Close(handle);
}

}  // namespace

void NameOtherListings(FolderIndex& Files, const DirectoryRec& Directory) {
  const auto owners = DirectoriesByFolder().find(FolderKey(FieldString(Directory.path)));
  if (owners == DirectoriesByFolder().end()) return;
  const std::string own = FieldString(Directory.filename);
  for (const std::string& other : owners->second) {
    if (other == own) continue;
    ForEachListedName(DataListing(other, ".DIR"),
                      [&Files](const std::string& stored) { Files.Name(stored.c_str()); });
  }
}

FolderIndex::FolderIndex(const std::string& Folder) {
  const std::string pattern = InFolder(Folder, "*.*");
  const long found =
      dos::FindEachFile(pattern.c_str(), [this](const char* file, std::int64_t size) {
        const std::string_view name = file;
        files_.push_back({names_.Add(name), static_cast<std::uint8_t>(name.size()), false, size});
      });
  // A folder that exists but holds no file is readable all the same.
  readable_ = found > 0 || dos::Exists(InFolder(Folder, ".").c_str()) == 0;
  // Names equal to DOS keep the order the host's names have.
  std::sort(files_.begin(), files_.end(), [this](const Entry& a, const Entry& b) {
    const int order = DosOrder(NameOf(a), NameOf(b));
    return order != 0 ? order < 0 : NameOf(a) < NameOf(b);
  });
}

std::optional<FolderFile> FolderIndex::Name(const char* Stored) {
  const std::string wanted = StripSpace(Stored);
  std::optional<FolderFile> found = NameSpelt(wanted);
  // A name past ASCII may be spelt on the host in the other code page, as the run finds it.
  if (!found) {
    for (const std::string& other : dos::OtherCodePageSpellings(wanted)) {
      if ((found = NameSpelt(other))) break;
    }
  }
  return found;
}

std::optional<FolderFile> FolderIndex::NameSpelt(const std::string& wanted) {
  auto first = std::lower_bound(files_.begin(), files_.end(), wanted,
                                [this](const Entry& file, const std::string& name) {
                                  return DosOrder(NameOf(file), name) < 0;
                                });
  if (first == files_.end() || DosOrder(NameOf(*first), wanted) != 0) return std::nullopt;
  for (auto it = first; it != files_.end() && DosOrder(NameOf(*it), wanted) == 0; ++it) {
    it->named = true;
  }
  return FolderFile{NameOf(*first).data(), first->size};
}

void FolderIndex::ForEachUnnamed(const std::function<void(const FolderFile&)>& Visit) const {
  for (const Entry& file : files_) {
    if (!file.named) Visit({NameOf(file).data(), file.size});
  }
}
