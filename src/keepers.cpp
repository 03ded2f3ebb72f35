// Files that other entries keep: a file may be listed by more than one entry, twice in one .DIR
// or in directories of DIRS.DAT whose folders are one folder on the host. While any of those
// entries stays listed, the file stays on disk, whichever of them goes.
//
// The directories are grouped by the identity of their folder before the pass. The first time an
// entry of a folder goes, the listings of every directory of that folder are read once and the
// names of the entries that stay are kept, each with the directory that keeps it (the directory
// the pass is at from the records the pass holds, where it holds its whole listing); they are
// forgotten once the pass is past the folder's last directory. Every entry of a directory the
// pass leaves alone stays, whether it is known beforehand (not selected, the other record size,
// a path dirs.json does not give, a listing that cannot be replaced, a work drive that holds it)
// or found part-way (its rebuilt listing cannot be made whole): from then on, no file of its
// folder goes on the strength of its entries going.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(UploadsRec);
constexpr std::size_t kRecordsPerRead = 512;

// The names the listings of a folder give, each with the DIRS.DAT index of the first directory
// whose entry of it stays and of the last that lists it at all.
class Keepers {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  struct Known {
    std::uint32_t keeper = kNone;  // a directory whose entry of the file stays
    std::uint32_t lastLister = 0;  // the last directory that lists the file
    std::uint32_t entries = 0;     // how many entries list it
  };

  void Insert(std::string_view name, std::uint32_t directory, bool stays) {
    Known& known = known_.Add(name);
    if (stays && known.keeper == kNone) known.keeper = directory;
    known.lastLister = std::max(known.lastLister, directory);
    ++known.entries;
  }
  // Only the names more than one entry lists. What is known of a file one entry lists is asked
  // only by that entry as it goes, and then tells nothing: it lists the file no later than it
  // does, and a file it goes from is kept by no entry that stays. A folder of 100,000 files,
  // each listed once, keeps none.
  Keepers OfSeveralEntries() const {
    Keepers several;
    known_.ForEach([&several](std::string_view name, const Known& known) {
      if (known.entries >= 2) several.known_.Add(name, known);
    });
    return several;
  }
  // What is known of `name`, or nullptr when no listing of the folder gives it.
  const Known* Find(std::string_view name) const { return known_.Find(name); }

 private:
  NamedValues<Known> known_;
};

struct Folder {
  std::vector<std::uint32_t> directories;  // DIRS.DAT indexes, in order
  std::unique_ptr<Keepers> keepers;        // read when an entry of the folder first goes
};

struct SharedFolders {
  bool asked = false;  // only a run that deletes or moves files asks
  // DIRS.DAT as the pass read it.
  const std::vector<DirectoryRec>* directories = nullptr;
  std::vector<std::uint32_t> folderOf;  // for each directory of DIRS.DAT
  std::vector<std::string> names;       // the `filename` of each
  std::vector<bool> givenUp;            // whether the pass gave it up part-way
  std::vector<Folder> folders;
  long current = -1;
};
SharedFolders shared;

// The listing of the directory the pass is at, as the pass holds it whole while it judges it.
struct InHand {
  const UploadsRec* records = nullptr;
  std::size_t count = 0;
};
InHand inHand;

bool ReadDirectoryRecord(long index, DirectoryRec& directory) {
  if (index < 0 || static_cast<std::size_t>(index) >= shared.directories->size()) return false;
  directory = (*shared.directories)[static_cast<std::size_t>(index)];
  return true;
}

// Whether an entry of a directory the pass works on stays, as the pass will judge it. With /T
// its age is the date of the file itself, which is the same for every entry of that file: of two
// entries of one file, one going by age, the other stays only by its downloads.
bool Stays(const UploadsRec& record, std::int64_t now) {
  if (TrueDate) return record.numdloads >= DownLoads;
  return !FileGoes(now, record.daten, record.numdloads);
}

// Whether the pass will leave a selected directory, whose listing has this size's records, as it
// is for a reason it can know before it reaches it: asked in the pass's own order, so that the
// listing's replaceability (which promises room for it) is asked only where the pass asks it.
bool LeftAlone(const DirectoryRec& directory, const std::string& name, const char* listing) {
  char rebuilt[kPathSize];
  return AreaOffDisk(directory) != nullptr || !PathAsInDirsJson(directory, true) ||
         !WhyListingCannotBePlaced(name.c_str()).empty() ||
         !FormatPath(rebuilt, "%s%s.DIR", WorkDrive, name.c_str()) ||
         dos::SameFile(rebuilt, listing);
}

// The entries of the directory the pass is at, from the records it judges them by: every one
// stays once the pass has given the directory up, else as the pass judges it. The pass works on
// it, so none of the reasons to leave it alone holds.
void AddKeepersInHand(std::uint32_t index, Keepers& keepers) {
  const bool judged = !shared.givenUp[index];
  const std::int64_t now = RunNow();
  for (std::size_t k = 0; k < inHand.count; ++k) {
    const UploadsRec& record = inHand.records[k];
    if (record.filename[0] == '|') continue;
    keepers.Insert(ListedName(record.filename), index, !judged || Stays(record, now));
  }
}

// Adds the entries of directory `index` that stay: every entry of a directory the pass leaves
// alone, the ones that stay by their age and downloads of one it works on. False when its
// listing could not be read.
bool AddKeepers(std::uint32_t index, Keepers& keepers) {
  if (inHand.records != nullptr && static_cast<long>(index) == shared.current) {
    AddKeepersInHand(index, keepers);
    return true;
  }
  DirectoryRec directory{};
  const std::string& name = shared.names[index];
  if (!IsDirectoryName(name.c_str()) || !ReadDirectoryRecord(index, directory)) return false;
  const std::string listing = DataListing(name, ".DIR");
  const int handle =
      dos::Open(listing.c_str(), dos::kRead, Share ? dos::kShareDenyNone : dos::kShareCompat);
  if (handle < 0) return false;
  UploadsRec marker{};
  if (dos::Read(handle, &marker, sizeof marker) != static_cast<long>(sizeof marker)) {
    dos::Close(handle);
    return false;
  }
  const bool otherSize = ListingOfTheOtherSize(handle, marker.numbytes);
  const bool judged = !otherSize && Selected(directory) && !shared.givenUp[index] &&
                      !LeftAlone(directory, name, listing.c_str());
  const std::size_t stride = otherSize ? kOtherRecordSize : kRecordSize;
  const std::int64_t now = RunNow();
  std::vector<char> records(kRecordsPerRead * stride);
  std::uint64_t left = marker.numbytes;
  bool more = dos::Seek(handle, static_cast<std::int64_t>(stride), SEEK_SET) >= 0;
  while (more && left > 0) {
    const long got = dos::Read(handle, records.data(), records.size());
    const std::size_t whole = got > 0 ? static_cast<std::size_t>(got) / stride : 0;
    more = whole == kRecordsPerRead;
    for (std::size_t k = 0; k < whole && left > 0; ++k, --left) {
      UploadsRec record{};
      std::memcpy(&record, records.data() + k * stride, std::min(stride, sizeof record));
      if (record.filename[0] == '|') continue;
      keepers.Insert(ListedName(record.filename), index, !judged || Stays(record, now));
    }
  }
  dos::Close(handle);
  return true;
}

// A name only one entry lists is dropped only where the folder is one directory's alone and its
// listing was read: an entry the listing gains later is read by the pass itself, which keeps
// a file its listing's staying entries name. Where another directory shares the folder, its
// listing may gain an entry of the file between this reading and its own pass, which must then
// find the file kept by the entry that stays.
std::unique_ptr<Keepers> ReadKeepers(const Folder& folder) {
  Keepers keepers;
  bool allRead = true;
  for (const std::uint32_t index : folder.directories) {
    allRead = AddKeepers(index, keepers) && allRead;
  }
  const bool alone = allRead && folder.directories.size() == 1;
  return std::make_unique<Keepers>(alone ? keepers.OfSeveralEntries() : std::move(keepers));
}

}  // namespace

void LearnSharedFolders(const std::vector<DirectoryRec>& Directories) {
  shared = {};
  if (NoRemove || RemoveNA) return;  // no file is deleted or moved
  shared.asked = true;
  shared.directories = &Directories;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::uint32_t> byIdentity;
  for (std::size_t i = 0; i < Directories.size(); ++i) {
    const DirectoryRec& directory = Directories[i];
    std::pair<std::uint64_t, std::uint64_t> identity;
    const bool known = dos::FileIdentity(DirectoryForm(FieldString(directory.path).c_str()).c_str(),
                                         identity.first, identity.second);
    const auto next = static_cast<std::uint32_t>(shared.folders.size());
    const std::uint32_t folder =
        known ? byIdentity.try_emplace(identity, next).first->second : next;
    if (folder == next) shared.folders.emplace_back();
    shared.folders[folder].directories.push_back(static_cast<std::uint32_t>(i));
    shared.folderOf.push_back(folder);
    shared.names.push_back(FieldString(directory.filename));
  }
  shared.givenUp.assign(shared.names.size(), false);
}

void ListingInHand(const UploadsRec* Records, std::size_t Count) { inHand = {Records, Count}; }

void EnterDirectory(long Index) {
  if (!shared.asked) return;
  const long left = shared.current;
  shared.current = Index;
  if (left < 0 || left >= static_cast<long>(shared.folderOf.size())) return;
  Folder& folder = shared.folders[shared.folderOf[static_cast<std::size_t>(left)]];
  if (folder.directories.back() <= static_cast<std::uint32_t>(left)) folder.keepers.reset();
}

void DirectoryGivenUp() {
  const long index = shared.current;
  if (!shared.asked || index < 0 || index >= static_cast<long>(shared.folderOf.size())) return;
  const auto directory = static_cast<std::uint32_t>(index);
  shared.givenUp[directory] = true;
  Folder& folder = shared.folders[shared.folderOf[directory]];
  if (folder.keepers) AddKeepers(directory, *folder.keepers);
}

namespace {

// What the listings of the current directory's folder know of the file `FileName` names.
const Keepers::Known* FolderKnows(const char* FileName) {
  const long index = shared.current;
  if (!shared.asked || index < 0 || index >= static_cast<long>(shared.folderOf.size())) {
    return nullptr;
  }
  Folder& folder = shared.folders[shared.folderOf[static_cast<std::size_t>(index)]];
  if (!folder.keepers) folder.keepers = ReadKeepers(folder);
  return folder.keepers->Find(ListedName(FileName));
}

}  // namespace

const char* KeptBy(const char* FileName, const char*& LaterBy) {
  LaterBy = nullptr;
  const Keepers::Known* known = FolderKnows(FileName);
  if (known == nullptr) return nullptr;
  if (known->keeper != Keepers::kNone) return shared.names[known->keeper].c_str();
  if (static_cast<long>(known->lastLister) > shared.current) {
    LaterBy = shared.names[known->lastLister].c_str();
  }
  return nullptr;
}
