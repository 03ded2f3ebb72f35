// File disposal: what happens on disk to the file of an entry that leaves its listing. It is
// deleted, moved into the storage directory MovePath (/M), or left where it is (/R!).
//
// Only a file of the listing's own directory is ever touched: a listed name that is not a plain
// file name (a separator, a drive, "." or "..") leaves its file alone.
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// The room check counts a file shorter than a kilobyte as 1,025 bytes.
constexpr std::int64_t kSmallFile = 1024;
constexpr std::int64_t kSmallFileRoom = 1025;

bool PlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

// The length the room check counts for the file, or -1 when it cannot be opened.
std::int64_t RoomNeeded(const char* path) {
  const int handle = dos::Open(path, dos::kRead);
  if (handle < 0) return -1;
  const std::int64_t length = dos::FileLength(handle);
  dos::Close(handle);
  if (length < 0) return -1;
  return length < kSmallFile ? kSmallFileRoom : length;
}

bool HasDriveLetter(const char* path) {
  return std::isalpha(static_cast<unsigned char>(path[0])) != 0 && path[1] == ':';
}

// Free space of the file system that holds `directory`, found by standing in it for a moment.
bool FreeSpaceOfDirectory(const char* directory, std::uint64_t& freeBytes) {
  char here[kHostPathSize];
  if (!dos::GetCurrentDir(here, sizeof here) || dos::ChangeDir(directory) != 0) return false;
  const bool known = dos::DiskFree(0, freeBytes);
  char back[kHostPathSize];
  if (dos::ChangeDir(here) != 0 || !dos::GetCurrentDir(back, sizeof back) ||
      std::strcmp(here, back) != 0) {
    // Everything after this works in the BBS main directory; it must not go on elsewhere.
    bye(11, "Unknown disk access error on %c", MovePath[0]);
  }
  return known;
}

// Free bytes where MovePath lies; the run cannot go on when they cannot be told.
std::uint64_t FreeRoomInStorage() {
  std::uint64_t freeBytes = 0;
  const bool known =
      HasDriveLetter(MovePath)
          ? dos::DiskFree(static_cast<char>(std::toupper(static_cast<unsigned char>(MovePath[0]))),
                          freeBytes)
          : FreeSpaceOfDirectory(MovePath, freeBytes);
  if (!known) bye(11, "Unknown disk access error on %c", MovePath[0]);
  return freeBytes;
}

// Why storage cannot take a copy of the file beside `promisedRoom` bytes a preview has already
// given away (logged), or nullptr when it can.
const char* NoRoomInStorageFor(const char* source, std::uint64_t promisedRoom) {
  const std::int64_t needed = RoomNeeded(source);
  if (needed < 0) {
    Log("Cannot open %s for reading.", source);
    return "cannot be read";
  }
  if (FreeRoomInStorage() < promisedRoom + static_cast<std::uint64_t>(needed)) {
    Log("ERR: Cannot move %s to %s", source, MovePath);
    Log("     Not enough room on destination.");
    return "no room";
  }
  return nullptr;
}

// Whether an entry of file system `volume` is moved by a rename: it is the storage folder's.
bool OnStorageVolume(std::uint64_t volume) {
  static std::string storage;
  static dos::EntryFacts facts;
  static bool known = false;
  if (storage != MovePath) {
    storage = MovePath;
    known = dos::LookAt(MovePath, facts);
  }
  return known && facts.volume == volume;
}

// Moves of files between file systems go through a temporary name in the storage folder, so
// that a move cut short never leaves half a file under the real name.
constexpr int kTemporaryTries = 100;

std::string TemporaryLetters() {
  static std::mt19937 random{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
  std::string letters(6, ' ');
  for (char& letter : letters) letter = kLetters[pick(random)];
  return letters;
}

// A new file in storage under a temporary name, with the permission bits of the open file
// `model`; -1 when none can be made.
int CreateTemporaryCopy(int model, std::string& temporary) {
  for (int tries = 0; tries < kTemporaryTries; ++tries) {
    const std::string path = InFolder(MovePath, kMoveTemporaryPrefix + TemporaryLetters());
    const int handle = dos::CreateLike(path.c_str(), model);
    if (handle >= 0 || errno != EEXIST) {
      temporary = path;
      return handle;
    }
  }
  return -1;
}

// Why a file could not go, in the sysop's words: one that another program holds open is in use.
const char* Reason(int error) {
  if (error == EBUSY || error == ETXTBSY) return "in use";
  return std::strerror(error);
}

// A file that is already gone needs no word here; one that stays (read-only, no permission, in
// use) does, or the sysop would believe it deleted.
// Why the last disposal carried out could not be done.
std::string lastFailure;

Disposed DeleteListedFile(const char* path) {
  if (dos::Remove(path) == 0) return Disposed::kDone;
  if (errno == ENOENT) return Disposed::kMissing;
  const int error = errno;
  Log("ERR: Could not delete %s (%s).", path, Reason(error));
  // In the words a preview's refusal of it uses.
  lastFailure = error != EACCES ? Reason(error) : IsDirectory(path) ? "a directory" : "read-only";
  return Disposed::kFailed;
}

Disposed MoveFailed(const char* source, const char* target, int error) {
  lastFailure = error == EEXIST ? "the storage folder holds its name" : Reason(error);
  if (error == EEXIST) {
    Log("ERR: %s already exists.", target);  // it appeared since the plan was made
  } else if (error == ENOENT) {
    Log("Not Moving: %s does not exist", source);
    return Disposed::kMissing;
  } else {
    Log("ERR: Could not move %s to %s (%s).", source, target, Reason(error));
  }
  return Disposed::kFailed;
}

// The source goes only once its copy lasts under the final name. Should the source then stay,
// its copy goes again: the file is where its entry says, once.
Disposed DeleteMovedSource(const char* source, const char* target) {
  if (dos::CommitDirectory(MovePath) != 0) {
    Log("ERR: Could not make %s's new name last (%s); %s stays where it was.", MovePath,
        std::strerror(errno), source);
    dos::Remove(target);
    return Disposed::kFailed;
  }
  const Disposed deleted = DeleteListedFile(source);
  if (deleted == Disposed::kFailed) dos::Remove(target);
  return deleted == Disposed::kMissing ? Disposed::kDone : deleted;
}

// Copies the file into storage with its date, time and permission bits, under a temporary name
// first, then gives the synced copy its final name and deletes the source. A copy that cannot be
// completed or named is deleted and the source stays.
Disposed CopyToStorage(const char* source, const char* target) {
  const int in = dos::Open(source, dos::kRead);
  if (in < 0) {
    if (errno == ENOENT) return MoveFailed(source, target, ENOENT);
    Log("ERR: Unknown error reading %s", source);
    return Disposed::kFailed;
  }
  std::string temporary;
  const int out = CreateTemporaryCopy(in, temporary);
  if (out < 0) {
    Log("ERR: Unknown error opening %s", target);
    dos::Close(in);
    return Disposed::kFailed;
  }
  bool copied = CopyBytes(in, out);
  const std::int64_t stamp = dos::HandleTime(in);
  if (copied && stamp >= 0) copied = dos::SetHandleTime(out, stamp) == 0;
  copied = copied && dos::Commit(out) == 0;
  dos::Close(in);
  copied = dos::Close(out) == 0 && copied;
  if (!copied) {
    dos::Remove(temporary.c_str());
    Log("ERR: Could not copy %s to %s", source, target);
    Log("     The partial copy was deleted; the file stays where it was.");
    return Disposed::kFailed;
  }
  if (dos::RenameNew(temporary.c_str(), target) != 0) {
    const int error = errno;
    dos::Remove(temporary.c_str());
    return MoveFailed(source, target, error);
  }
  return DeleteMovedSource(source, target);
}

// A link is moved as a link: made again in storage, naming what it named, never followed.
Disposed MoveLinkAcross(const char* source, const char* target) {
  if (dos::CopyLink(source, target) != 0) return MoveFailed(source, target, errno);
  return DeleteMovedSource(source, target);
}

// On one file system a move is a rename; across file systems the bytes are copied (a link is
// made again), the room for them checked first where the plan did not.
Disposed MoveToStorage(const char* source, const Disposal& plan) {
  const char* target = plan.target.c_str();
  if (dos::RenameNew(source, target) == 0) return Disposed::kDone;
  if (errno != EXDEV) return MoveFailed(source, target, errno);
  dos::EntryFacts facts;
  if (!dos::LookAt(source, facts)) return MoveFailed(source, target, errno);
  if (facts.link) return MoveLinkAcross(source, target);
  if (!plan.copies && NoRoomInStorageFor(source, 0) != nullptr) return Disposed::kFailed;
  return CopyToStorage(source, target);
}

// A path as the preview's promises compare it (upper case), cut after its last separator into
// its folder and the name in it. Every full path the pass asks about begins with the folder part
// of its directory's path, so the folder tells which directories can still ask.
struct PathKey {
  std::string folder;
  std::string name;
};

PathKey KeyOf(const std::string& path) {
  const std::string upper = UpperAscii(path);
  const std::size_t cut = upper.find_last_of("\\/:");
  const std::size_t nameStart = cut == std::string::npos ? 0 : cut + 1;
  return {upper.substr(0, nameStart), upper.substr(nameStart)};
}

// A set of paths, its names kept by folder, so that the folder's part is stored once and a
// folder no later directory can name is forgotten as a whole.
class PathSet {
 public:
  void Insert(const std::string& path) {
    PathKey key = KeyOf(path);
    folders_[std::move(key.folder)].Insert(key.name);
  }
  bool Contains(const std::string& path) const {
    if (folders_.empty()) return false;
    const PathKey key = KeyOf(path);
    const auto folder = folders_.find(key.folder);
    return folder != folders_.end() && folder->second.Contains(key.name);
  }
  void ForgetUnless(const std::function<bool(const std::string&)>& keep) {
    std::erase_if(folders_, [&keep](const auto& folder) { return !keep(folder.first); });
  }
  // Takes in every path of `other`, and leaves `other` empty.
  void TakeIn(PathSet& other) {
    for (const auto& [folder, names] : other.folders_) {
      NameSet& into = folders_[folder];
      names.ForEach([&into](std::string_view name) { into.Insert(name); });
    }
    other.folders_.clear();
  }

 private:
  std::map<std::string, NameSet> folders_;
};

// What a preview has taken as done: the room its moves would fill, the files its moves and
// deletes would remove, and the storage names its moves would create. A real run does each at
// once, so it promises nothing and the disk itself tells.
struct Promises {
  std::uint64_t room = 0;
  PathSet gone;
  PathSet made;
  std::map<std::string, long> toCome;  // the folder parts of the paths of the directories to come
  PathSet pendingGone;                 // what this directory's moves and deletes would remove
  PathSet pendingMade;                 // and the storage names its moves would create
};
Promises promised;

// Whether a directory to come can still ask about the files of `folder`: one whose path's folder
// part begins it (a listed name may hold separators of its own). What is promised in the storage
// directory holds to the end, since every move goes there.
bool StillAsked(const std::string& folder) {
  if (MoveFile && folder == KeyOf(InFolder(MovePath, "")).folder) return true;
  for (std::size_t end = 0; end <= folder.size(); ++end) {
    if ((end == 0 || std::strchr("\\/:", folder[end - 1]) != nullptr) &&
        promised.toCome.contains(folder.substr(0, end))) {
      return true;
    }
  }
  return false;
}

bool PromisedGone(const std::string& path) { return promised.gone.Contains(path); }
bool PromisedMade(const std::string& path) { return promised.made.Contains(path); }

Disposal Refuse(const char* why) { return {Disposal::kRefuse, "", why}; }

// A preview asks beforehand what a run's delete learns from the delete itself (DeleteListedFile):
// whether the file is there, and whether it may go. Both log a refusal in the same words.
Disposal PlanDelete(const char* path) {
  if (PromisedGone(path)) return {Disposal::kLeave, "", "not on disk"};
  if (dos::CanRemove(path) == 0) return {Disposal::kDelete, "", ""};
  const int error = errno;
  if (error == ENOENT) return {Disposal::kLeave, "", "not on disk"};
  Log("ERR: Could not delete %s (%s).", path, Reason(error));
  if (error != EACCES) return Refuse(Reason(error));
  return Refuse(IsDirectory(path) ? "a directory" : "read-only");  // a read-only file stays
}

// The refusals a move meets before it starts, in the order a sysop would mend them. A move on one
// file system needs no room and no read of the file; only one that copies is measured. One look
// at the entry tells all but the target's absence.
Disposal PlanMove(const char* source) {
  dos::EntryFacts facts;
  if (!dos::LookAt(source, facts) || PromisedGone(source)) {
    OnDisk(source);  // logs a reason other than its absence
    Log("Not Moving: %s does not exist", source);
    Disposal missing = Refuse("not on disk");
    missing.entryGoes = true;
    return missing;
  }
  if (facts.directory) {
    Log("Cannot open %s for reading.", source);
    return Refuse("a directory");
  }
  if (facts.readOnly) {  // a move deletes the source
    Log("ERR: Cannot move %s to %s", source, MovePath);
    Log("     The file is read-only.");
    return Refuse("read-only");
  }
  const std::string target = InFolder(MovePath, facts.name);  // its letter case kept in storage
  if ((dos::NameTaken(target.c_str()) && !PromisedGone(target)) ||
      PromisedMade(target)) {  // its absence is the normal case
    Log("ERR: %s already exists.", target.c_str());
    return Refuse("target exists");
  }
  Disposal move{Disposal::kMove, target, ""};
  move.copies = !OnStorageVolume(facts.volume) && !facts.link;
  if (move.copies) {
    if (const char* why = NoRoomInStorageFor(source, promised.room)) return Refuse(why);
  }
  return move;
}

// A name that must not be handed to the disk, refused and logged; nothing when it may be.
std::optional<Disposal> RefusedName(const char* FullPath, const std::string& name) {
  if (!PlainName(name)) {
    Log("ERR: %s is not a plain file name, the file is left alone.", FullPath);
    Disposal elsewhere = Refuse("not a plain name");
    elsewhere.entryGoes = true;
    return elsewhere;
  }
  return std::nullopt;
}

// A file another entry that stays still lists is left where it is; only the going entry leaves
// its listing. One that a later directory lists too goes with that directory's listing, once no
// listing names it.
std::optional<Disposal> KeptElsewhere(const char* FileName) {
  Disposal left{Disposal::kLeave, "", ""};
  const char* later = nullptr;
  if (const char* keeper = KeptBy(FileName, later)) {
    left.why = std::string("still listed in ") + keeper;
    left.keeper = keeper;
  } else if (later != nullptr) {
    left.why = std::string("goes with ") + later;
    left.keeper = later;
    left.later = true;
  } else {
    return std::nullopt;
  }
  return left;
}

}  // namespace

namespace {

// What is decided without a look at the file: nothing to do (/R!), a name refused, a file another
// entry keeps, or one an earlier entry of this directory already disposes of (which goes with it).
std::optional<Disposal> PlannedByTheListings(const char* FullPath, const char* FileName) {
  if (NoRemove) return Disposal{};
  const std::string name = StripSpace(FileName);
  if (std::optional<Disposal> refused = RefusedName(FullPath, name)) return refused;
  if (SpeltSeveralWays(FullPath)) {
    Log("ERR: %s is there in several spellings, none the one the BBS opens: the file is left "
        "alone.",
        FullPath);
    return Refuse("several files of that name");
  }
  if (std::optional<Disposal> kept = KeptElsewhere(FileName)) return kept;
  if (promised.pendingGone.Contains(FullPath)) return Disposal{Disposal::kLeave, "", "not on disk"};
  return std::nullopt;
}

}  // namespace

Disposal PlanDisposal(const char* FullPath, const char* FileName) {
  if (std::optional<Disposal> planned = PlannedByTheListings(FullPath, FileName)) return *planned;
  return MoveFile ? PlanMove(FullPath) : PlanDelete(FullPath);
}

Disposal PlanForRun(const char* FullPath, const char* FileName) {
  if (std::optional<Disposal> planned = PlannedByTheListings(FullPath, FileName)) return *planned;
  return MoveFile ? PlanMove(FullPath) : Disposal{Disposal::kDelete, "", ""};
}

const std::string& WhyNotCarriedOut() { return lastFailure; }

Disposed CarryOut(const Disposal& Plan, const char* FullPath) {
  if (Plan.kind == Disposal::kDelete) return DeleteListedFile(FullPath);
  if (Plan.kind == Disposal::kMove) return MoveToStorage(FullPath, Plan);
  return Disposed::kDone;
}

// A run disposes of a directory's files once its listing is placed, after every entry of it was
// judged: what a preview promises of them holds from the next directory on.
void Promise(const Disposal& Plan, const char* FullPath) {
  if (Plan.kind != Disposal::kDelete && Plan.kind != Disposal::kMove) return;
  promised.pendingGone.Insert(FullPath);
  if (Plan.kind == Disposal::kMove && !Plan.target.empty())
    promised.pendingMade.Insert(Plan.target);
  if (Plan.kind != Disposal::kMove || !Plan.copies) return;
  const std::int64_t needed = RoomNeeded(FullPath);
  if (needed > 0) promised.room += static_cast<std::uint64_t>(needed);
}

void PromiseDirectoryToCome(const std::string& Path) {
  ++promised.toCome[KeyOf(InFolder(Path, "")).folder];
}

void PromiseDirectoryDone(const std::string& Path) {
  promised.gone.TakeIn(promised.pendingGone);
  promised.made.TakeIn(promised.pendingMade);
  const auto done = promised.toCome.find(KeyOf(InFolder(Path, "")).folder);
  if (done != promised.toCome.end() && --done->second == 0) promised.toCome.erase(done);
  promised.gone.ForgetUnless(StillAsked);
  promised.made.ForgetUnless(StillAsked);
}

bool PromisedOnDisk(const char* FullPath, bool OnDiskNow) {
  return PromisedMade(FullPath) || (OnDiskNow && !PromisedGone(FullPath));
}
