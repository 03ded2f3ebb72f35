// Placing the rebuilt listings: each directory's rebuilt pair replaces the BBS's own as soon as
// its pass is done, before any of its files is deleted or moved, so that no listing ever names a
// file that is gone.
//
// Only the listings this run completed are placed, never a file that merely lies on the work
// drive. A directory's .DIR and .EXT go both or neither. The rebuilt pair is first staged in a
// folder of this main directory's own inside the data directory (StagingName), under its own
// names; the old pair is kept aside there beside it (in NAME.OLD) until the files the new
// listing no longer names are gone. The next start after a kill finishes that work from these
// files alone: a staged .DIR still there was never placed; an old pair kept aside, its .DIR
// placed, names what is still to dispose of. This module touches nothing else in the data
// directory.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// A listing the BBS changed during the run is rebuilt from what it holds now, after a wait that
// grows each time, so that a burst of uploads passes; after the last it is left as the BBS wrote
// it. About two seconds in all.
constexpr std::chrono::milliseconds kWaitsForQuiet[] = {
    std::chrono::milliseconds(0),   std::chrono::milliseconds(10),
    std::chrono::milliseconds(40),  std::chrono::milliseconds(150),
    std::chrono::milliseconds(400), std::chrono::milliseconds(1200)};
constexpr int kRebuildsOfChanged = static_cast<int>(std::size(kWaitsForQuiet));

std::vector<std::string> dropped;

// The work files of an interrupted run live in WorkDrive, or in the current directory when the
// marker names none. When that is the data directory itself, its *.DIR and *.EXT files are the
// BBS's own listings and must not be deleted.
bool WorkDriveIsDataDir() {
  if (DataDir[0] == '\0') return false;
  const char* work = WorkDrive[0] == '\0' ? "." : WorkDrive;
  return dos::SameFile(work, DirectoryForm(DataDir).c_str());
}

std::string StagingFolder() { return std::string(DataDir) + StagingName(); }

std::string Staged(const std::string& name, const char* kind) {
  return StagingFolder() + "\\" + name + kind;
}

// A file that is to take the place of a listing must first be on the disk, or a power cut
// could leave the BBS an empty listing.
bool OnDisk(const std::string& path) {
  const int handle = dos::Open(path.c_str(), dos::kRead);
  if (handle < 0) return false;
  const bool committed = dos::Commit(handle) == 0;
  return dos::Close(handle) == 0 && committed;
}

// Copies `from` to `to`, on the disk before it is given a name there.
bool CopyInto(const std::string& from, const std::string& to) {
  const int source = dos::Open(from.c_str(), dos::kRead);
  if (source < 0) return false;
  const int target = dos::Create(to.c_str());
  bool copied = target >= 0 && CopyBytes(source, target) && dos::Commit(target) == 0;
  dos::Close(source);
  if (target >= 0) copied = dos::Close(target) == 0 && copied;
  if (!copied) dos::Remove(to.c_str());
  return copied;
}

// `to`, a name not taken, becomes the same bytes as `from`: a second name where the file system
// lends one, else a copy. `linked`, where given, tells which.
bool NewSecondName(const std::string& from, const std::string& to, bool* linked = nullptr) {
  const bool named = dos::Link(from.c_str(), to.c_str()) == 0;
  if (linked != nullptr) *linked = named;
  return named || CopyInto(from, to);
}

// NewSecondName where `to` may be taken: what has that name goes first.
bool SecondName(const std::string& from, const std::string& to) {
  dos::Remove(to.c_str());
  return NewSecondName(from, to);
}

bool FolderReady(const std::string& folder) {
  return IsDirectory(folder.c_str()) || dos::MakeDir(folder.c_str()) == 0;
}

enum class Flush { kNotAsked, kDone, kFailed };
Flush FlushOf(const std::string& path);
void WorkFileGone(const std::string& path);
bool StagingCopies();

// The work file `work` takes the staged name `staged`, replacing what had it: renamed there where
// both lie on one file system (the work file is gone then), else given a second name or copied.
bool StageFile(const std::string& work, const std::string& staged) {
  if (!StagingCopies() && dos::Replace(work.c_str(), staged.c_str()) == 0) {
    WorkFileGone(work);
    return true;
  }
  return SecondName(work, staged);
}

// The staging folder once it was found or made: it stays until the run's end (FinalMove), and
// should anything else remove it meanwhile, the staging fails and the listing is not placed.
std::string stagingReady;

bool StagingFolderReady() {
  const std::string folder = StagingFolder();
  if (folder == stagingReady) return true;
  if (!FolderReady(folder)) return false;
  stagingReady = folder;
  return true;
}

// Stages the rebuilt files of a listing in the staging folder, each on disk.
bool Stage(const std::string& name, bool withExt) {
  if (!StagingFolderReady()) return false;
  for (const char* kind : {".DIR", ".EXT"}) {
    if (kind[1] == 'E' && !withExt) continue;
    const std::string work = WorkDrive + name + kind;
    // A flush that failed once is never asked again: a second one may pass with the data lost.
    const Flush flush = FlushOf(work);
    if (flush == Flush::kFailed || (flush == Flush::kNotAsked && !OnDisk(work)) ||
        !StageFile(work, Staged(name, kind))) {
      return false;
    }
  }
  return true;
}

void RemoveStaged(const std::string& name) {
  for (const char* kind : {".DIR", ".EXT"}) dos::Remove(Staged(name, kind).c_str());
}

// The old pair of a listing is kept in a folder of its own (NAME.OLD): removed as a whole, the
// second names of a read-only listing go without touching its mode.
std::string AsideFolder(const std::string& name) { return Staged(name, ".OLD"); }

std::string Aside(const std::string& name, const char* kind) {
  return AsideFolder(name) + "\\" + name + kind;
}

// The folder of the old pair SetAside last made, and whether it holds an .EXT.
struct AsideMade {
  std::string name;
  bool ext = false;
};
AsideMade asideMade;

// The run knows what it put aside: those files go, then their folder; where that does not do it
// (the files were moved back, or the folder is an earlier run's), the folder goes as a whole.
void RemoveAside(const std::string& name) {
  const std::string folder = AsideFolder(name);
  if (asideMade.name == name) {
    dos::Remove(Aside(name, ".DIR").c_str());
    if (asideMade.ext) dos::Remove(Aside(name, ".EXT").c_str());
    asideMade = {};
    if (dos::RemoveDir(folder.c_str()) == 0) return;
  }
  dos::RemoveTree(folder.c_str());
}

// The old pair is kept aside, each file the data directory holds under a second name of its own
// (or, where the file system keeps one name per file, as a copy). True when all of it is; then
// `linked` tells whether the files aside are the very files the BBS has.
bool SetAside(const std::string& name, bool withExt, bool& linked) {
  const std::string folder = AsideFolder(name);
  if (dos::MakeDir(folder.c_str()) != 0) {  // an earlier attempt's is there: it goes first
    RemoveAside(name);
    if (dos::MakeDir(folder.c_str()) != 0) return false;
  }
  asideMade = {name, false};
  // The folder was made just now: no name in it is taken.
  if (!NewSecondName(DataListing(name, ".DIR"), Aside(name, ".DIR"), &linked)) return false;
  if (!withExt) return true;
  const std::string ext = DataListing(name, ".EXT");
  const std::string aside = Aside(name, ".EXT");
  bool extLinked = dos::Link(ext.c_str(), aside.c_str()) == 0;
  if (!extLinked) {
    if (dos::Exists(ext.c_str()) != 0) return true;  // the BBS has none
    if (!CopyInto(ext, aside)) return false;
  }
  asideMade.ext = true;
  linked = linked && extLinked;
  return true;
}

// Logs the entries this run took off a listing it could not place, a line at a time.
void LogTaken(const std::string& name) {
  std::string line;
  for (const std::string& taken : TakenFrom(name.c_str())) {
    if (line.size() + taken.size() > 64) {
      Log("     Taken from it: %s", line.c_str());
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += taken;
  }
  if (!line.empty()) Log("     Taken from it: %s", line.c_str());
}

// A listing the BBS changed since the pass read it (an upload on a live node), as `changed` names
// it, must not be replaced by one rebuilt from what it was: it is rebuilt from what it holds now.
// False, logged, when it keeps changing or cannot be rebuilt: it is then left as the BBS wrote it.
bool RebuiltFromListingAsItIs(const std::string& name, const std::string& changed, bool& withExt,
                              bool mayRebuild, int& rebuilds) {
  if (!mayRebuild || rebuilds == kRebuildsOfChanged) {
    Log("ERR: %s kept changing during the run: it is left as the BBS wrote it, and so are its "
        "files.",
        changed.c_str());
    LogTaken(name);
    return false;
  }
  std::this_thread::sleep_for(kWaitsForQuiet[rebuilds]);
  ++rebuilds;
  Log("%s changed during the run: the new listing is made again from it as it is now.",
      changed.c_str());
  if (!RebuildFromNow(name.c_str(), withExt)) {
    Log("ERR: The new listing of %s could not be made again: %s is left as it is.", name.c_str(),
        changed.c_str());
    LogTaken(name);
    return false;
  }
  return true;
}

// The .DIR placed and its .EXT refused, or the BBS wrote into the old pair meanwhile: the old
// files go back (the .EXT too when `withExt` placed it), so that the pair stays one.
void PutOldPairBack(const std::string& name, bool withExt) {
  for (const char* kind : {".DIR", ".EXT"}) {
    if (kind[1] == 'E' && !withExt) continue;
    const std::string data = DataListing(name, kind);
    const std::string old = Aside(name, kind);
    if (dos::Exists(old.c_str()) != 0) continue;  // the BBS had none
    if (dos::Replace(old.c_str(), data.c_str()) != 0) {
      Log("ERR: %s could not be put back (%s).", data.c_str(), std::strerror(errno));
    }
  }
}

enum class Placed { kDone, kFailed, kWrittenMeanwhile };

// What one look at the data directory's pair tells: whether a program holds it open for writing,
// and each file's stamp at that moment (none where it could not be read).
struct PairLook {
  bool held = false;
  std::optional<dos::FileStamp> dir;
  std::optional<dos::FileStamp> ext;

  bool AsRead(const std::string& name, std::string& changed) const {
    return ListingAsRead(name.c_str(), dir ? &*dir : nullptr, ext ? &*ext : nullptr, changed);
  }
};

// The stamp of a listing of the pair, and whether it is held open for writing where `writers`
// is to be asked (the rebuilt pair replaces it).
std::optional<dos::FileStamp> LookAtListing(const std::string& path, bool writers, bool& held) {
  dos::FileStamp stamp;
  dos::Writers holders = dos::Writers::kNone;
  const bool read =
      writers ? dos::StampOf(path.c_str(), stamp, holders) : dos::StampOf(path.c_str(), stamp);
  held = held || holders == dos::Writers::kSome;
  if (!read) return std::nullopt;
  return stamp;
}

// The stamps of the pair, and whether the .DIR, or the .EXT, is held open for writing where
// `dirWriters` or `extWriters` asks.
PairLook LookAtPair(const std::string& name, bool dirWriters, bool extWriters) {
  PairLook look;
  look.dir = LookAtListing(DataListing(name, ".DIR"), dirWriters, look.held);
  look.ext = LookAtListing(DataListing(name, ".EXT"), extWriters, look.held);
  return look;
}

// A program holding the listing open for writing (a BBS node saving an upload) would go on
// writing into the old file once the new one has its name, where the upload would be lost with
// the old pair: the new pair takes the names only once no such handle is left open, the run
// waiting as for a burst of uploads. What was written meanwhile is then seen in the stamps of the
// look that found none, `look`, and by the check that follows the rename. False when one is
// still open after the last wait.
bool PairClosed(const std::string& name, bool withExt, PairLook& look) {
  bool waited = false;
  for (const std::chrono::milliseconds wait : kWaitsForQuiet) {
    look = LookAtPair(name, true, withExt);
    if (!look.held) return true;
    if (!waited) {
      Log("%s is open for writing in another program: waiting for it to be closed.",
          DataListing(name, ".DIR").c_str());
    }
    waited = true;
    std::this_thread::sleep_for(wait);
  }
  look = LookAtPair(name, true, withExt);
  return !look.held;
}

bool OldPairAsRead(const std::string& name, bool withExt) {
  return ListingAsReadAt(name.c_str(), ".DIR", Aside(name, ".DIR").c_str()) &&
         (!withExt || ListingAsReadAt(name.c_str(), ".EXT", Aside(name, ".EXT").c_str()));
}

// Renames the staged pair into place. The BBS may write into the old listing through a handle it
// opened just before the rename: the old files kept aside then differ from the ones merged, and
// the BBS's version goes back so that the merge is made again.
Placed ReplacePair(const std::string& name, bool withExt, bool asideLinked) {
  // The .DIR first: should the .EXT then fail, the old .DIR goes back.
  if (dos::Replace(Staged(name, ".DIR").c_str(), DataListing(name, ".DIR").c_str()) != 0) {
    Log("ERR: The new listing of %s could not be put in place (%s).", name.c_str(),
        std::strerror(errno));
    return Placed::kFailed;
  }
  if (withExt &&
      dos::Replace(Staged(name, ".EXT").c_str(), DataListing(name, ".EXT").c_str()) != 0) {
    Log("ERR: %s.DIR of %s is new, but its .EXT could not be put in place (%s).", name.c_str(),
        DataDir, std::strerror(errno));
    PutOldPairBack(name, false);
    return Placed::kFailed;
  }
  if (asideLinked && !OldPairAsRead(name, withExt)) {
    PutOldPairBack(name, withExt);
    return Placed::kWrittenMeanwhile;
  }
  return Placed::kDone;
}

bool SameName(const std::string& a, const std::string& b) { return UpperAscii(a) == UpperAscii(b); }

// A work file this run created: the rebuilt .DIR or .EXT of the directory `listing`.
struct WorkFile {
  std::string listing;
  std::string path;
  Flush flush = Flush::kNotAsked;  // to the disk, before it was closed
};
std::vector<WorkFile> made;

// The work file `path` as its last creation made it.
WorkFile* LatestWorkFile(const std::string& path) {
  const auto latest = std::find_if(made.rbegin(), made.rend(), [&path](const WorkFile& file) {
    return SameName(file.path, path);
  });
  return latest == made.rend() ? nullptr : &*latest;
}

void WorkFileGone(const std::string& path) {
  std::erase_if(made, [&path](const WorkFile& file) { return SameName(file.path, path); });
}

Flush FlushOf(const std::string& path) {
  const WorkFile* file = LatestWorkFile(path);
  return file == nullptr ? Flush::kNotAsked : file->flush;
}

// A work file made read-only meanwhile loses the attribute first, or it could not go.
void RemoveWorkFile(const std::string& path) {
  if (dos::Remove(path.c_str()) == 0 || errno != EACCES) return;
  dos::SetAttributes(path.c_str(), 0);
  dos::Remove(path.c_str());
}

// Deletes the work files this run created for the directory `listing`, or for all when empty.
// Whatever else lies on the work drive is not this run's and is left alone.
void DeleteWorkCopies(const std::string& listing) {
  std::erase_if(made, [&listing](const WorkFile& file) {
    if (!listing.empty() && !SameName(listing, file.listing)) return false;
    RemoveWorkFile(file.path);  // gone already when it was named twice
    return true;
  });
}

// What was found of each listing asked about: a directory's folder-mates may ask before the pass
// reaches it, and the pass must then hear the same answer.
std::map<std::string, std::string> placeable;

// The rebuilt files are copied where the work drive cannot give them a second name in
// the data directory: from another file system. Known once the two folders were looked at.
bool StagingCopies() {
  static std::string askedFor;
  static bool copies = true;
  const std::string folders = std::string(WorkDrive) + '\0' + DataDir;
  if (folders == askedFor) return copies;
  dos::EntryFacts work;
  dos::EntryFacts data;
  if (!dos::LookAt(DirectoryForm(WorkDrive).c_str(), work) ||
      !dos::LookAt(DirectoryForm(DataDir).c_str(), data)) {
    return true;
  }
  copies = work.volume != data.volume;
  askedFor = folders;
  return copies;
}

// Whether files can be made, renamed and removed in the data directory: asked of each directory
// until the answer is yes, then known for the run. Should it change later, the listing's staging
// or its rename fails, and the listing is not placed, its files staying.
bool DataDirectoryWritable(const std::string& dataDirectory) {
  static std::string writable;
  if (dataDirectory == writable) return true;
  if (dos::CanCreateIn(dataDirectory.c_str()) != 0) return false;
  writable = dataDirectory;
  return true;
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

std::string FindWhyListingCannotBePlaced(const char* Name) {
  const std::string listing = DataListing(Name, ".DIR");
  const std::string extended = DataListing(Name, ".EXT");
  // The stamps the pass has just taken of the pair tell whether each is there and may be written;
  // else one look each.
  dos::FileStamp dir;
  dos::FileStamp ext;
  if (!StampsRead(Name, dir, ext)) {
    unsigned attributes = 0;
    dir.readOnly = IsReadOnly(listing.c_str());
    ext.exists = dos::GetModeAttributes(extended.c_str(), attributes) == 0;
    ext.readOnly = (attributes & dos::kReadOnly) != 0;
  }
  const bool withExt = ExtProc && ext.exists;
  if (dir.readOnly) return listing + " is read-only";
  if (withExt && ext.readOnly) return extended + " is read-only";
  const std::string dataDirectory = DirectoryForm(DataDir);
  if (!DataDirectoryWritable(dataDirectory)) {
    return std::string("the data directory ") + DataDir + " cannot be written (" +
           std::strerror(errno) + ")";
  }
  if (!StagingCopies()) return "";
  // A rebuilt listing holds some of the old one's entries and descriptions, no more.
  const std::uint64_t need = SizeOf(listing) + (withExt ? SizeOf(extended) : 0);
  std::uint64_t free = 0;
  if (!dos::FreeSpaceAt(dataDirectory.c_str(), free)) {
    return std::string("the free space of the data directory ") + DataDir + " cannot be read (" +
           std::strerror(errno) + ")";
  }
  if (free < need) {
    return std::string("the data directory ") + DataDir + " has " + std::to_string(free) +
           " bytes free, the new listings need up to " + std::to_string(need);
  }
  return "";
}

std::string stagingName;

}  // namespace

// A main directory's own name: two nodes' runs on one data directory never share a staging
// folder, and each finds its own again after a kill.
std::string StagingName() {
  if (!stagingName.empty()) return stagingName;
  std::uint64_t volume = 0;
  std::uint64_t index = 0;
  std::uint64_t mix = 0;
  if (dos::FileIdentity(".", volume, index)) mix = volume * 0x9E3779B97F4A7C15ULL ^ index;
  static constexpr char kDigits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  stagingName = "CLR";
  for (int i = 0; i < 5; ++i, mix /= 36) stagingName += kDigits[mix % 36];
  stagingName += ".TMP";
  return stagingName;
}

void UseStagingName(const std::string& Name) { stagingName = Name; }

// A file named twice is looked for twice; the second finds it gone.
void WorkFileMade(const char* Listing, const char* Path) { made.push_back({Listing, Path}); }

void WorkFileFlushed(const char* Path, bool Flushed) {
  if (WorkFile* file = LatestWorkFile(Path)) file->flush = Flushed ? Flush::kDone : Flush::kFailed;
}

void ListingDropped(const char* Name) { dropped.emplace_back(Name); }

bool PlaceListing(const char* Name, bool& WithExt, bool MayRebuild) {
  const std::string name = Name;
  int rebuilds = 0;
  bool placed = false;
  // What the BBS changed since the listing was read, that the next attempt is made again from.
  std::string changed;
  for (;;) {
    if (!changed.empty() &&
        !RebuiltFromListingAsItIs(name, changed, WithExt, MayRebuild, rebuilds)) {
      break;
    }
    bool asideLinked = false;
    const bool staged = Stage(name, WithExt);
    // The staged names hold the rebuilt files now: the work drive's must go before any rebuild
    // writes its files afresh, or it would write into the placed ones.
    DeleteWorkCopies(name);
    if (!staged || !SetAside(name, WithExt, asideLinked)) {
      Log("ERR: The new listing of %s could not be copied into %s.", Name, DataDir);
      break;
    }
    PairLook look;
    if (!PairClosed(name, WithExt, look)) {
      Log("ERR: %s stayed open for writing in another program: it is left as the BBS wrote it, "
          "and so are its files.",
          DataListing(name, ".DIR").c_str());
      LogTaken(name);
      break;
    }
    // Written since the pass read it, or between that and the old pair's new name.
    if (!look.AsRead(name, changed)) {
      RemoveAside(name);
      continue;
    }
    const Placed outcome = ReplacePair(name, WithExt, asideLinked);
    if (outcome == Placed::kWrittenMeanwhile && MayRebuild) {
      LookAtPair(name, false, false).AsRead(name, changed);  // what the BBS wrote meanwhile
      continue;
    }
    placed = outcome == Placed::kDone;
    break;
  }
  DeleteWorkCopies(name);  // those of a rebuild that was never staged
  if (placed) return true;
  RemoveStaged(name);
  RemoveAside(name);
  ListingDropped(Name);
  return false;
}

bool PlacementLasts(const char* Name) {
  if (dos::CommitDirectory(DirectoryForm(DataDir).c_str()) == 0) return true;
  Log("ERR: Could not make the new listing of %s last (%s); its files stay.", Name,
      std::strerror(errno));
  return false;
}

std::string OldListing(const char* Name, const char* Kind) { return Aside(Name, Kind); }

void PlacementDone(const char* Name) { RemoveAside(Name); }

std::string FinalMove() {
  std::string notCopied;
  for (const std::string& name : dropped) Append(notCopied, name);
  dropped.clear();
  DeleteWorkCopies("");
  stagingReady.clear();
  if (!PlacementInFlight()) dos::RemoveTree(StagingFolder().c_str());
  return notCopied;
}

bool PlacementInFlight() {
  const std::string pattern = StagingFolder() + "\\*.OLD";
  dos::FindData found{};
  for (int more = dos::FindFirst(pattern.c_str(), dos::kDirectory, found); more == 0;
       more = dos::FindNext(found)) {
    if ((found.attributes & dos::kDirectory) != 0) {
      dos::FindClose(found);
      return true;
    }
  }
  return false;
}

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
