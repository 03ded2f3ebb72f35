// The final copy-back: the rebuilt listings on the work drive replace the BBS's own.
//
// Only the listings this run completed are copied, never a file that merely lies on the work
// drive. A directory's .DIR and .EXT go both or neither: all rebuilt files are first staged in a
// directory of the copy-back's own inside the data directory, and a directory's listings take
// their names only when both its files are there, whole. A rebuilt file is staged by giving it a
// second name there once it is on disk; where the work drive cannot lend such names (another file
// system), two COPY commands copy them all.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

struct RebuiltListing {
  std::string name;  // the directory's base name, as DIRS.DAT gives it
  bool withExt;      // a rebuilt .EXT belongs to it
};

std::vector<RebuiltListing> rebuilt;
std::vector<std::string> dropped;

// The work files of an interrupted run live in WorkDrive, or in the current directory when the
// marker names none. When that is the data directory itself, its *.DIR and *.EXT files are the
// BBS's own listings and must not be deleted.
bool WorkDriveIsDataDir() {
  if (DataDir[0] == '\0') return false;
  const char* work = WorkDrive[0] == '\0' ? "." : WorkDrive;
  return dos::SameFile(work, DirectoryForm(DataDir).c_str());
}

// Copies the work files of `kind` ("*.DIR") into the staging directory. COPY writes each copy
// under a name of its own and gives it the file's name only once it is whole and verified, so a
// staged file that is there is whole, whatever the command's outcome.
void Stage(const char* kind, const std::string& staging) {
  SystemExecute("COPY %s %s /V", CommandPath(WorkDrive + std::string(kind)).c_str(),
                CommandPath(staging).c_str());
}

// The names of the rebuilt files of a listing ("GAMES.DIR", and "GAMES.EXT" when it has one).
std::vector<std::string> RebuiltFiles(const RebuiltListing& listing) {
  std::vector<std::string> files = {listing.name + ".DIR"};
  if (listing.withExt) files.push_back(listing.name + ".EXT");
  return files;
}

// A rebuilt file that is to take the place of a listing must first be on the disk, or a power
// cut could leave the BBS an empty listing.
bool OnDisk(const std::string& path) {
  const int handle = dos::Open(path.c_str(), dos::kRead);
  if (handle < 0) return false;
  const bool committed = dos::Commit(handle) == 0;
  return dos::Close(handle) == 0 && committed;
}

// Gives every rebuilt file a second name in the staging directory, which neither copies it nor
// makes a new file. False when one of them cannot have it: the work drive lies on another file
// system, or on one that keeps one name per file.
bool StageByName(const std::vector<RebuiltListing>& listings, const std::string& staging) {
  for (const RebuiltListing& listing : listings) {
    for (const std::string& file : RebuiltFiles(listing)) {
      const std::string work = WorkDrive + file;
      const std::string staged = staging + "\\" + file;
      if (!OnDisk(work) || dos::Link(work.c_str(), staged.c_str()) != 0) return false;
    }
  }
  return true;
}

bool FreshDirectory(const std::string& path) {
  dos::RemoveTree(path.c_str());
  return dos::MakeDir(path.c_str()) == 0;
}

// A fresh staging directory holding the rebuilt files; false when it cannot be made.
bool StageAll(const std::vector<RebuiltListing>& listings, const std::string& staging) {
  if (!FreshDirectory(staging)) return false;
  if (StageByName(listings, staging)) return true;
  if (!FreshDirectory(staging)) return false;
  Stage("*.DIR", staging);
  const bool withExt = std::any_of(listings.begin(), listings.end(),
                                   [](const RebuiltListing& listing) { return listing.withExt; });
  if (withExt) Stage("*.EXT", staging);
  return true;
}

// How many times a listing the BBS changed during the run is rebuilt from what it holds now
// before the copy-back gives up on it.
constexpr int kRebuildsOfChanged = 3;

// Copies the work file `work` to `staged`, on the disk before it is given a name there.
bool CopyInto(const std::string& work, const std::string& staged) {
  const int source = dos::Open(work.c_str(), dos::kRead);
  if (source < 0) return false;
  const int target = dos::Create(staged.c_str());
  bool copied = target >= 0 && CopyBytes(source, target) && dos::Commit(target) == 0;
  dos::Close(source);
  if (target >= 0) copied = dos::Close(target) == 0 && copied;
  if (!copied) dos::Remove(staged.c_str());
  return copied;
}

// Stages the rebuilt files of one listing anew.
bool StageAgain(const RebuiltListing& listing, const std::string& staging) {
  for (const std::string& file : RebuiltFiles(listing)) {
    const std::string work = WorkDrive + file;
    const std::string staged = staging + "\\" + file;
    dos::Remove(staged.c_str());
    if (!OnDisk(work)) return false;
    if (dos::Link(work.c_str(), staged.c_str()) != 0 && !CopyInto(work, staged)) return false;
  }
  return true;
}

void RemoveStaged(const RebuiltListing& listing, const std::string& staging) {
  for (const char* kind : {".DIR", ".EXT"}) {
    dos::Remove((staging + "\\" + listing.name + kind).c_str());
  }
}

// Logs the entries this run took off a listing it could not put in place, a line at a time.
void LogTaken(const RebuiltListing& listing) {
  std::string line;
  for (const std::string& name : TakenFrom(listing.name.c_str())) {
    if (line.size() + name.size() > 64) {
      Log("     Taken from it: %s", line.c_str());
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += name;
  }
  if (!line.empty()) Log("     Taken from it: %s", line.c_str());
}

// A listing the BBS changed while the run worked (an upload on a live node) must not be replaced
// by one rebuilt from what it was: it is rebuilt from what it holds now, and staged again. True
// when the staged listing is made from the BBS's listing as it is; false, with the BBS's listing
// left as it is and the rebuilt one on the work drive, when it keeps changing.
bool StagedFromListingAsItIs(RebuiltListing& listing, const std::string& staging) {
  std::string changed;
  for (int rebuilds = 0; !ListingAsRead(listing.name.c_str(), changed); ++rebuilds) {
    if (rebuilds == kRebuildsOfChanged) {
      RemoveStaged(listing, staging);
      Log("ERR: %s kept changing during the run: it is left as the BBS wrote it, the new listing "
          "stays on the work drive.",
          changed.c_str());
      LogTaken(listing);
      return false;
    }
    Log("%s changed during the run: the new listing is made again from it as it is now.",
        changed.c_str());
    RemoveStaged(listing, staging);
    bool withExt = false;
    if (!RebuildFromNow(listing.name.c_str(), withExt)) {
      Log("ERR: The new listing of %s could not be made again: %s is left as it is.",
          listing.name.c_str(), changed.c_str());
      LogTaken(listing);
      return false;
    }
    listing.withExt = withExt;
    if (!StageAgain(listing, staging)) {
      RemoveStaged(listing, staging);
      Log("ERR: The new listing of %s could not be copied into %s.", listing.name.c_str(), DataDir);
      return false;
    }
  }
  return true;
}

// Puts one directory's rebuilt listing in place of the BBS's. False, with the reason logged and
// the data directory's listing as it was, when that cannot be done for both files.
bool CopyBack(RebuiltListing& listing, const std::string& staging) {
  const std::string data = std::string(DataDir) + listing.name;
  const std::string stagedDir = staging + "\\" + listing.name + ".DIR";
  const std::string stagedExt = staging + "\\" + listing.name + ".EXT";
  const bool staged = dos::Exists(stagedDir.c_str()) == 0 &&
                      (!listing.withExt || dos::Exists(stagedExt.c_str()) == 0);
  const bool writable = !IsReadOnly((data + ".DIR").c_str()) &&
                        !(listing.withExt && IsReadOnly((data + ".EXT").c_str()));
  if (!staged || !writable) {
    dos::Remove(stagedDir.c_str());
    dos::Remove(stagedExt.c_str());
    Log("ERR: The new listing of %s could not be copied into %s%s.", listing.name.c_str(), DataDir,
        writable ? "" : " (its listing there is read-only)");
    return false;
  }
  if (!StagedFromListingAsItIs(listing, staging)) return false;
  // The .DIR first: should the .EXT then fail, the BBS still finds every entry's description.
  if (dos::Replace(stagedDir.c_str(), (data + ".DIR").c_str()) != 0) {
    dos::Remove(stagedDir.c_str());
    dos::Remove(stagedExt.c_str());
    Log("ERR: The new listing of %s could not be put in place.", listing.name.c_str());
    return false;
  }
  if (listing.withExt && dos::Replace(stagedExt.c_str(), (data + ".EXT").c_str()) != 0) {
    dos::Remove(stagedExt.c_str());
    Log("ERR: %s.DIR of %s is new, but its .EXT could not be put in place.", listing.name.c_str(),
        DataDir);
    return false;
  }
  return true;
}

bool SameName(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// A work file this run created: the rebuilt .DIR or .EXT of the directory `listing`.
struct WorkFile {
  std::string listing;
  std::string path;
};
std::vector<WorkFile> made;

void RemoveWorkFile(const std::string& path) {
  dos::SetAttributes(path.c_str(), 0);
  dos::Remove(path.c_str());
}

// Deletes the work files this run created, keeping those of the directories named in `keep`.
// Whatever else lies on the work drive is not this run's and is left alone.
void DeleteWorkCopies(const std::set<std::string>& keep) {
  for (const WorkFile& file : made) {
    const bool kept = std::any_of(keep.begin(), keep.end(), [&file](const std::string& name) {
      return SameName(name, file.listing);
    });
    if (!kept && dos::Exists(file.path.c_str()) == 0) RemoveWorkFile(file.path);
  }
  made.clear();
}

// The room the listings already found placeable take where the copy-back copies them.
std::uint64_t roomPromised = 0;
// What was found of each listing asked about: a directory's folder-mates may ask before the pass
// reaches it, and the pass must then hear the same answer, with its room promised once.
std::map<std::string, std::string> placeable;

// The copy-back copies the rebuilt files where the work drive cannot give them a second name in
// the data directory: from another file system.
bool CopyBackCopies() {
  dos::EntryFacts work;
  dos::EntryFacts data;
  return !dos::LookAt(DirectoryForm(WorkDrive).c_str(), work) ||
         !dos::LookAt(DirectoryForm(DataDir).c_str(), data) || work.volume != data.volume;
}

std::uint64_t SizeOf(const std::string& path) {
  const int handle = dos::Open(path.c_str(), dos::kRead, dos::kShareDenyNone);
  if (handle < 0) return 0;
  const std::int64_t length = dos::FileLength(handle);
  dos::Close(handle);
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}

void Append(std::string& list, const std::string& name) {
  if (!list.empty()) list += ' ';
  list += name;
}

}  // namespace

// A file named twice is looked for twice; the second finds it gone.
void WorkFileMade(const char* Listing, const char* Path) { made.push_back({Listing, Path}); }

// A rebuilt listing's files are this run's work files.
void ListingRebuilt(const char* Name, bool WithExt) {
  rebuilt.push_back({Name, WithExt});
  for (const std::string& file : RebuiltFiles(rebuilt.back())) {
    WorkFileMade(Name, (WorkDrive + file).c_str());
  }
}

void ListingDropped(const char* Name) { dropped.emplace_back(Name); }

std::string FinalMove(unsigned char Mode) {
  std::string notCopied;
  for (const std::string& name : dropped) Append(notCopied, name);
  std::set<std::string> keep;
  std::string kept;
  if (Mode == 0 && !rebuilt.empty()) {
    const std::string staging = std::string(DataDir) + kStagingDirectory;
    const bool stagingMade = StageAll(rebuilt, staging);
    for (RebuiltListing& listing : rebuilt) {
      if (stagingMade && CopyBack(listing, staging)) continue;
      if (!stagingMade) {
        Log("ERR: The new listing of %s could not be copied into %s.", listing.name.c_str(),
            DataDir);
      }
      Append(notCopied, listing.name);
      Append(kept, listing.name);
      keep.insert(listing.name);
    }
    dos::RemoveTree(staging.c_str());
    if (!kept.empty()) {
      Log("Make certain to manually copy the new listings of %s to your DATA dir!", kept.c_str());
    }
  }
  rebuilt.clear();
  dropped.clear();
  DeleteWorkCopies(keep);
  return notCopied;
}

namespace {

std::string FindWhyListingCannotBePlaced(const char* Name) {
  const std::string listing = std::string(DataDir) + Name + ".DIR";
  const std::string extended = std::string(DataDir) + Name + ".EXT";
  const bool withExt = ExtProc && dos::Exists(extended.c_str()) == 0;
  if (IsReadOnly(listing.c_str())) return listing + " is read-only";
  if (withExt && IsReadOnly(extended.c_str())) return extended + " is read-only";
  const std::string dataDirectory = DirectoryForm(DataDir);
  if (dos::CanCreateIn(dataDirectory.c_str()) != 0) {
    return std::string("the data directory ") + DataDir + " cannot be written (" +
           std::strerror(errno) + ")";
  }
  if (!CopyBackCopies()) return "";
  // A rebuilt listing holds some of the old one's entries and descriptions, no more.
  const std::uint64_t need = SizeOf(listing) + (withExt ? SizeOf(extended) : 0);
  std::uint64_t free = 0;
  if (!dos::FreeSpaceAt(dataDirectory.c_str(), free)) {
    return std::string("the free space of the data directory ") + DataDir + " cannot be read (" +
           std::strerror(errno) + ")";
  }
  if (free < roomPromised + need) {
    return std::string("the data directory ") + DataDir + " has " + std::to_string(free) +
           " bytes free, the new listings need up to " + std::to_string(roomPromised + need);
  }
  roomPromised += need;
  return "";
}

}  // namespace

std::string WhyListingCannotBePlaced(const char* Name) {
  if (const auto known = placeable.find(Name); known != placeable.end()) return known->second;
  return placeable[Name] = FindWhyListingCannotBePlaced(Name);
}

void ClearInterruptedWorkFiles(const std::vector<std::string>& Names) {
  if (WorkDriveIsDataDir()) {
    Log("ERR: The work drive is the DATA directory, its *.DIR and *.EXT files are left alone.");
    return;
  }
  for (const std::string& name : Names) {
    for (const char* kind : {".DIR", ".EXT"}) {
      const std::string path = WorkDrive + name + kind;
      if (dos::Exists(path.c_str()) != 0) continue;
      Log("Removing %s, left by a run that was cut short.", path.c_str());
      RemoveWorkFile(path);
    }
  }
}
