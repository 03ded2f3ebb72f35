// Finishing the work of a run that was cut short. The run placed each directory's new listing
// before it deleted or moved any of its files, keeping the old pair aside in its staging folder
// until they were gone; so the next start knows from the disk alone what is left to do:
//
//   a staged .DIR still there   the listing was never placed: nothing was changed, nothing to do
//   no staged .DIR, an old pair  the listing is in place: its .EXT is placed too if it was not,
//                                and every file the old listing named and no listing of its
//                                folder names any more is deleted or moved, as the run would have
//
// A listing is never put back over work that finished, another node's run or an upload made
// since: what the listings name now is what stays.
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(UploadsRec);
constexpr std::int64_t kSecondsPerDay = 86400;

// The file records of a listing of this program's record size, as its marker counts them; none
// when it cannot be read.
std::vector<UploadsRec> RecordsOf(const std::string& path) {
  std::vector<UploadsRec> records;
  const std::optional<std::string> bytes = ReadWholeFile(path.c_str());
  if (!bytes || bytes->size() < kRecordSize) return records;
  UploadsRec marker;
  std::memcpy(&marker, bytes->data(), kRecordSize);
  const std::size_t whole = bytes->size() / kRecordSize - 1;
  const std::size_t count = std::min<std::size_t>(marker.numbytes, whole);
  records.resize(count);
  if (count > 0) std::memcpy(records.data(), bytes->data() + kRecordSize, count * kRecordSize);
  return records;
}

// The entries of `old` that `now` no longer holds, entry by entry.
std::vector<UploadsRec> TakenOff(const std::vector<UploadsRec>& old,
                                 const std::vector<UploadsRec>& now) {
  std::map<std::string, long> still;
  for (const UploadsRec& record : now) ++still[RecordKey(record)];
  std::vector<UploadsRec> taken;
  for (const UploadsRec& record : old) {
    if (record.filename[0] == '|') continue;
    long& left = still[RecordKey(record)];
    if (left > 0) {
      --left;
    } else {
      taken.push_back(record);
    }
  }
  return taken;
}

// The two files hold the same bytes, or neither is there.
bool SameFiles(const std::string& a, const std::string& b) {
  const int first = dos::Open(a.c_str(), dos::kRead, dos::kShareDenyNone);
  const int second = dos::Open(b.c_str(), dos::kRead, dos::kShareDenyNone);
  const bool same =
      first >= 0 && second >= 0
          ? SameBytes(first, second)
          : first < 0 && second < 0 && dos::Exists(a.c_str()) != 0 && dos::Exists(b.c_str()) != 0;
  if (first >= 0) dos::Close(first);
  if (second >= 0) dos::Close(second);
  return same;
}

// The directory of DIRS.DAT whose `filename` is `name`, and the names every listing of its
// folder gives now.
struct FolderListings {
  std::optional<DirectoryRec> directory;
  std::set<std::string> listed;
};

bool SameFolder(const DirectoryRec& a, const DirectoryRec& b) {
  std::uint64_t volumeA = 0, indexA = 0, volumeB = 0, indexB = 0;
  return dos::FileIdentity(DirectoryForm(FieldString(a.path).c_str()).c_str(), volumeA, indexA) &&
         dos::FileIdentity(DirectoryForm(FieldString(b.path).c_str()).c_str(), volumeB, indexB) &&
         volumeA == volumeB && indexA == indexB;
}

// Every name a listing gives, at its own record size: a file one of them names stays.
void AddListedNames(const std::string& listing, std::set<std::string>& listed) {
  const std::optional<std::string> bytes = ReadWholeFile(listing.c_str());
  if (!bytes || bytes->size() < kRecordSize) return;
  UploadsRec marker;
  std::memcpy(&marker, bytes->data(), kRecordSize);
  const int handle = dos::Open(listing.c_str(), dos::kRead, dos::kShareDenyNone);
  const bool otherSize = handle >= 0 && ListingOfTheOtherSize(handle, marker.numbytes);
  if (handle >= 0) dos::Close(handle);
  const std::size_t stride = otherSize ? kOtherRecordSize : kRecordSize;
  for (std::size_t at = stride; at + stride <= bytes->size(); at += stride) {
    char name[sizeof(UploadsRec::filename) + 1] = "";
    std::memcpy(name, bytes->data() + at, sizeof(UploadsRec::filename));
    listed.insert(ListedName(name));
  }
}

FolderListings ReadFolderListings(const std::string& name) {
  FolderListings found;
  std::vector<DirectoryRec> all;
  if (const std::optional<std::string> bytes = ReadWholeFile(DataFile)) {
    for (std::size_t at = 0; at + sizeof(DirectoryRec) <= bytes->size();
         at += sizeof(DirectoryRec)) {
      DirectoryRec directory;
      std::memcpy(&directory, bytes->data() + at, sizeof directory);
      all.push_back(directory);
      if (!found.directory && UpperAscii(FieldString(directory.filename)) == UpperAscii(name)) {
        found.directory = directory;
      }
    }
  }
  if (!found.directory) return found;
  for (const DirectoryRec& directory : all) {
    const std::string other = FieldString(directory.filename);
    if (!IsDirectoryName(other.c_str()) || !SameFolder(directory, *found.directory)) continue;
    AddListedNames(DataListing(other, ".DIR"), found.listed);
  }
  return found;
}

// A move cut short after its copy took its name in storage: the copy is the file, byte for byte
// (and of its time), and only the source is still to go.
bool CopiedBeforeTheCut(const char* source) {
  dos::EntryFacts facts;
  if (!dos::LookAt(source, facts)) return false;
  const std::string target = InFolder(MovePath, facts.name);
  if (dos::FileTime(source) != dos::FileTime(target.c_str())) return false;
  return dos::Exists(target.c_str()) == 0 && SameFiles(source, target) &&
         dos::CommitDirectory(MovePath) == 0;
}

void LogDisposed(const char* action, const UploadsRec& record) {
  const std::string stored = FieldString(record.filename);
  Log("%s %s: (%ld d.o. - %d d/l's)", action, stored.c_str(),
      static_cast<long>((RunNow() - record.daten) / kSecondsPerDay),
      static_cast<int>(record.numdloads));
}

// Deletes or moves the files the placed listing of `name` took off. False when one could not go.
// `gone` gets the names (as ListedName gives them) of those that are no longer on disk.
bool DisposeTakenOff(const std::string& name, const std::vector<UploadsRec>& taken, NameSet& gone) {
  const FolderListings folder = ReadFolderListings(name);
  if (!folder.directory) {
    Log("ERR: %s no longer lists %s: its files are left as they are.", DataFile, name.c_str());
    return true;
  }
  const std::string path = FieldString(folder.directory->path);
  std::string action = "Deleting";
  if (MoveFile) action = std::string("Moving (to ") + MovePath + ")";
  bool all = true;
  std::set<std::string> done;
  for (const UploadsRec& record : taken) {
    const std::string key = ListedName(record.filename);
    if (folder.listed.contains(key) || !done.insert(key).second || NoRemove) continue;
    const std::string file = ListedFileAsOpened(path, record.filename);
    const char* fullPath = file.c_str();
    if (MoveFile && CopiedBeforeTheCut(fullPath)) {
      LogDisposed(action.c_str(), record);
      const bool removed = dos::Remove(fullPath) == 0;
      if (removed) gone.Insert(key);
      all = removed && all;
      continue;
    }
    const Disposal plan = PlanForRun(fullPath, record.filename);
    if (plan.kind == Disposal::kRefuse) {
      all = plan.entryGoes && all;
      continue;
    }
    switch (CarryOut(plan, fullPath)) {
      case Disposed::kDone:
        LogDisposed(action.c_str(), record);
        gone.Insert(key);
        break;
      case Disposed::kMissing:
        gone.Insert(key);
        break;  // it went before the run was cut short
      case Disposed::kFailed:
        all = false;
        break;
    }
  }
  return all;
}

// Finishes the one directory whose old pair is kept aside in the staging folder.
bool FinishDirectory(const std::string& staging, const std::string& name) {
  const std::string dataDir = DataListing(name, ".DIR");
  const std::string dataExt = DataListing(name, ".EXT");
  const std::string stagedDir = staging + "\\" + name + ".DIR";
  const std::string stagedExt = staging + "\\" + name + ".EXT";
  const std::string oldDir = OldListing(name.c_str(), ".DIR");
  const std::string oldExt = OldListing(name.c_str(), ".EXT");
  if (dos::Exists(stagedDir.c_str()) == 0) {
    Log("%s was not yet replaced by the run that was cut short: it stays as it is.",
        dataDir.c_str());
    return true;
  }
  Log("%s was replaced by the run that was cut short: its work is finished.", dataDir.c_str());
  if (dos::Exists(stagedExt.c_str()) == 0) {
    // The .EXT that belongs to the placed .DIR, unless the BBS wrote its own meanwhile.
    if (SameFiles(oldExt, dataExt) && dos::Replace(stagedExt.c_str(), dataExt.c_str()) != 0) {
      Log("ERR: %s could not be put in place; the old one stays.", dataExt.c_str());
    }
  }
  NameSet gone;
  const bool all = DisposeTakenOff(name, TakenOff(RecordsOf(oldDir), RecordsOf(dataDir)), gone);
  // The names of its files that went leave the upload-name list, as the run would have done.
  ReadListedNamesAgain();
  ForgetUploadNames(gone, {}, staging);
  return all;
}

std::vector<std::string> DirectoriesInFlight(const std::string& staging) {
  std::vector<std::string> names;
  dos::FindData found{};
  const std::string pattern = staging + "\\*.OLD";
  for (int more = dos::FindFirst(pattern.c_str(), dos::kDirectory, found); more == 0;
       more = dos::FindNext(found)) {
    if ((found.attributes & dos::kDirectory) == 0) continue;
    std::string base = found.name;
    base.erase(base.find('.'));
    names.push_back(base);
  }
  return names;
}

}  // namespace

FinishedRun FinishInterruptedRun(const CrashMarker& Marker) {
  UseStagingName(Marker.Staging);
  NoRemove = Marker.Disposes ? 0 : 1;
  MoveFile = Marker.Storage.empty() ? 0 : 1;
  CopyText(MovePath, Marker.Storage.c_str());
  FinishedRun outcome;
  const std::string staging = std::string(DataDir) + Marker.Staging;
  if (!IsDirectory(staging.c_str())) return outcome;
  const std::vector<std::string> inFlight = DirectoriesInFlight(staging);
  outcome.inFlight = !inFlight.empty();
  if (outcome.inFlight) ShowFinishingScreen();
  for (const std::string& name : inFlight) {
    outcome.allGone = FinishDirectory(staging, name) && outcome.allGone;
  }
  if (dos::RemoveTree(staging.c_str()) != 0) {
    Log("ERR: %s could not be removed.", staging.c_str());
  }
  return outcome;
}
