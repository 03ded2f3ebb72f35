// WWIV 5's upload-name list, allow.dat in the data directory: 13-byte entries, each a file name
// without its blanks and ended by a NUL, sorted and compared without regard to case. A name in
// it refuses an upload of that name; WWIV's own delete takes a deleted file's name out. A run
// that deletes or moves files does the same for the names of those files that no listing names
// any more, once per directory, while the directory's old listing is still kept aside: a start
// that finishes a run cut short redoes the directory's names with its files, so the list ends
// right after a kill at any moment. The list is rewritten whole, sorted, under a temporary name
// in the staging folder first and renamed into place.
#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kEntrySize = 13;
constexpr char kStagedAllowList[] = "ALLOW.NEW";

// A name as the list compares it: upper case, without blanks or the dot of a name stored
// without an extension ("README  .   " is README).
std::string AllowKey(std::string_view name) {
  std::string key = ListedName(std::string(name).c_str());
  if (key.ends_with('.')) key.pop_back();
  return key;
}

std::string EntryName(const std::string& entry) { return entry.substr(0, entry.find('\0')); }

std::uint64_t Hashed(const std::string& key) { return std::hash<std::string>{}(key); }

// How many entries of every listing of DIRS.DAT name each file name, by the name's hash: two
// names that share a hash both count as listed, which only keeps a name in the list. Read from
// the disk when first asked, then kept up to date for each directory the run settles.
class ListedNames {
 public:
  // A directory has been settled: the entries `TakenOff` are no longer in its listing. The
  // counts are read when first `Needed`.
  void Settled(const StoredNames& TakenOff, bool Needed) {
    if (!read_) {
      if (Needed) ReadAll();
      return;  // read after the directory was placed: it lists them no more already
    }
    for (const std::string& stored : TakenOff) {
      const auto found = counts_.find(Hashed(AllowKey(stored)));
      if (found != counts_.end() && found->second > 0) --found->second;
    }
  }
  bool Lists(const std::string& key) const {
    const auto found = counts_.find(Hashed(key));
    return found != counts_.end() && found->second > 0;
  }
  void Forget() {
    read_ = false;
    counts_.clear();
  }

 private:
  void ReadAll() {
    read_ = true;
    const std::optional<std::vector<std::string>> names = DirectoryNames();
    if (!names) return;
    for (const std::string& name : *names) Read(DataListing(name, ".DIR"));
  }
  // Every record past the marker, at the listing's own record size.
  void Read(const std::string& listing) {
    const int handle = dos::Open(listing.c_str(), dos::kRead, dos::kShareDenyNone);
    if (handle < 0) return;
    UploadsRec marker{};
    const bool hasMarker = dos::Read(handle, &marker, sizeof marker) == sizeof marker;
    const bool otherSize = hasMarker && ListingOfTheOtherSize(handle, marker.numbytes);
    const std::size_t stride = otherSize ? kOtherRecordSize : sizeof(UploadsRec);
    std::vector<char> records(stride * 512);
    if (hasMarker && dos::Seek(handle, static_cast<std::int64_t>(stride), SEEK_SET) >= 0) {
      for (long got; (got = dos::Read(handle, records.data(), records.size())) > 0;) {
        for (std::size_t at = 0; at + stride <= static_cast<std::size_t>(got); at += stride) {
          ++counts_[Hashed(
              AllowKey(std::string_view(records.data() + at, strnlen(records.data() + at, 13))))];
        }
        if (static_cast<std::size_t>(got) % stride != 0) break;
      }
    }
    dos::Close(handle);
  }

  bool read_ = false;
  std::unordered_map<std::uint64_t, std::uint32_t> counts_;
};

ListedNames listedNames;

std::string AllowListPath() { return std::string(DataDir) + kAllowList; }

// The entries of the list, whole; nullopt, logged, when it cannot be read or is not whole
// entries.
std::optional<std::vector<std::string>> ReadAllowList() {
  const std::optional<std::string> bytes = ReadWholeFile(AllowListPath().c_str());
  if (!bytes || bytes->size() % kEntrySize != 0) {
    Log("ERR: %s cannot be read as a list of upload names: it is left as it is.",
        AllowListPath().c_str());
    return std::nullopt;
  }
  std::vector<std::string> entries;
  for (std::size_t at = 0; at < bytes->size(); at += kEntrySize) {
    entries.push_back(bytes->substr(at, kEntrySize));
  }
  return entries;
}

// Sorted as WWIV sorts the list, by the names without regard to case; entries of one name keep
// their order.
void SortAsWwiv(std::vector<std::string>& entries) {
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return UpperAscii(EntryName(a)) < UpperAscii(EntryName(b));
  });
}

// Writes the list whole under its temporary name, on the disk, and renames it into place.
bool WriteAllowList(const std::vector<std::string>& entries, const std::string& staging) {
  const std::string staged = staging + "\\" + kStagedAllowList;
  const int handle = dos::Create(staged.c_str());
  if (handle < 0) return false;
  std::string bytes;
  for (const std::string& entry : entries) bytes += entry;
  bool written = WriteWhole(handle, bytes.data(), bytes.size()) && dos::Commit(handle) == 0;
  written = dos::Close(handle) == 0 && written;
  if (written && dos::Replace(staged.c_str(), AllowListPath().c_str()) == 0) {
    dos::CommitDirectory(DirectoryForm(DataDir).c_str());
    return true;
  }
  dos::Remove(staged.c_str());
  return false;
}

}  // namespace

void ForgetUploadNames(const NameSet& Gone, const StoredNames& TakenOff,
                       const std::string& Staging) {
  if (NoRemove || RemoveNA || Preview) return;
  // Every directory's entries taken off count, once the names listed are known.
  listedNames.Settled(TakenOff, false);
  if (Gone.empty() || dos::Exists(AllowListPath().c_str()) != 0) return;
  listedNames.Settled({}, true);
  std::optional<std::vector<std::string>> entries = ReadAllowList();
  if (!entries) return;
  std::unordered_set<std::string> forget;
  Gone.ForEach([&forget](std::string_view name) {
    std::string key = AllowKey(name);
    if (!listedNames.Lists(key)) forget.insert(std::move(key));
  });
  const std::size_t before = entries->size();
  std::erase_if(*entries, [&](const std::string& entry) {
    return forget.contains(AllowKey(EntryName(entry)));
  });
  const std::size_t removed = before - entries->size();
  if (removed == 0) return;
  SortAsWwiv(*entries);
  if (WriteAllowList(*entries, Staging)) {
    Log("Took %ld name(s) of files that went out of %s.", static_cast<long>(removed),
        AllowListPath().c_str());
  } else {
    Log("ERR: %s could not be rewritten: the names of the files that went stay in it.",
        AllowListPath().c_str());
  }
}

void ReadListedNamesAgain() { listedNames.Forget(); }
