// The directory index: a host directory that a lookup has to search for a name in another letter
// case is read once into a table of its names, so that every later lookup in it costs a hash probe
// instead of a scan. DOS emulators keep their drives the same way.
//
// An index must never hide a change, whoever made it. Where the kernel can watch the directory
// (inotify, on a local file system) every entry created, removed or renamed in it since it was
// read is applied to its table before the table is used: that covers this program's own changes,
// the BBS adding uploads during a /2 run, and a sysop creating DEBUG.XXX. Elsewhere (a network
// share, no watches left) an index is used only while the directory's time stamps, size and
// identity are what they were when it was read, and only when those time stamps were already
// older than the file system's clock tick at that moment; otherwise it is read again, because a
// change within the same tick would leave the time stamps as they were.
//
// Such an index would be read again after every change the program makes itself, which is a
// read per deleted file. The layer's own changes are therefore applied to it instead (OwnChange):
// when the directory's time stamps just before the change are the ones the index holds, nobody
// else has changed it since, and the stamps just after it are the ones of the index with the
// change applied. Anyone else's change still moves the stamps away from those and has the
// directory read again. Only a change made by someone else in the very moment between the
// program's change and its look at the stamps right after, within one tick of the clock, could
// leave them as the program's change left them; an index that lives on the program's own
// changes is therefore read again once it is about a second old, which bounds how long that
// could stay unseen.
//
// A watched directory is also known by its path without asking the kernel where that path leads,
// while every directory above it is watched too: a rename or removal anywhere on the way shows up
// as an event in the directory that held the name. The kernel raises SIGIO whenever it queues an
// event, so while none was raised there is nothing to read, and a lookup through known paths
// costs no system call at all.
//
// Each event the kernel queues raises that signal, the program's own changes' events too. A
// folder the program deletes many files from, one after another (the files of a listing that go),
// would so have a signal for every file. Its watch therefore leaves removals out once the
// program has made a few there in a row: its own removals then queue nothing, and its table,
// still told of every name added, may hold names that others have removed since. Each name such
// a table would answer with is looked at first, relative to the folder, kept open for it (the
// look the caller needs anyway, where it removes the file), and taken out when it is gone.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "hostfs.h"

namespace dos::detail {
namespace {

// FAT keeps modification times in steps of two seconds, the coarsest of the file systems a BBS
// tree is found on; a share may hold any of them. A local Linux file system stamps changes from
// the kernel's clock tick, at most a hundredth of a second (twice that for the margin).
constexpr std::int64_t kCoarsestTick = 2'000'000'000;  // nanoseconds
constexpr std::int64_t kLocalTick = 20'000'000;
// An index kept true by the program's own changes alone is read again after this long, or after
// sixteen times what its last reading took where that is longer, so that reading costs a small
// share of the time spent in the directory whatever its size.
constexpr std::int64_t kOwnChangesTrusted = 1'000'000'000;
constexpr std::int64_t kReadingsShare = 16;
// A pass works through its directories one after another; a few dozen indexes cover the ones it
// keeps coming back to (the data directory, the work drive), and the names they hold are bounded
// so that memory stays small on any tree. A single larger directory is still indexed whole.
constexpr std::size_t kMostIndexes = 64;
constexpr std::size_t kNameBudget = 300'000;
// Paths that cannot be known without asking (links, directories that cannot be watched) are
// remembered, so that they are not tried again on every lookup.
constexpr std::size_t kMostUnknowable = 1024;
// A watch keeps a table true of every change of its folder's entries, and of the folder's own
// permissions: a folder that can no longer be searched must not go on being known by path.
constexpr std::uint32_t kEntryChanges =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
// The same without the names removed or renamed away, once the program removes files from the
// folder one after another: so many own removals in a row.
constexpr std::uint32_t kWithoutRemovals = kEntryChanges & ~(IN_DELETE | IN_MOVED_FROM);
constexpr unsigned kRemovalsInARow = 8;

constexpr std::uint32_t kFoldedHashSeed = 2166136261u;  // FNV-1a
constexpr std::uint32_t kFoldedHashPrime = 16777619u;

std::uint32_t FoldedHash(std::string_view name) {
  std::uint32_t hash = kFoldedHashSeed;
  for (const char c : name)
    hash = (hash ^ static_cast<unsigned char>(AsciiUpper(c))) * kFoldedHashPrime;
  return hash;
}

// The names of one directory in one block of text, found by a hash of the upper-cased name:
// about 20 bytes a name.
class NameTable {
 public:
  // Adds `name`; a name that is there already stays once.
  void Add(std::string_view name) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Rebuild();
    std::size_t free = kNone;
    for (std::size_t i = Start(name);; i = Next(i)) {
      if (slots_[i] == kEmpty) {
        if (free == kNone) {
          free = i;
          ++used_;
        }
        break;
      }
      if (slots_[i] == kErased) {
        if (free == kNone) free = i;
      } else if (NameAt(slots_[i]) == name) {
        return;
      }
    }
    slots_[free] = Append(name);
    ++live_;
  }

  void Erase(std::string_view name) {
    if (slots_.empty()) return;
    for (std::size_t i = Start(name); slots_[i] != kEmpty; i = Next(i)) {
      if (slots_[i] != kErased && NameAt(slots_[i]) == name) {
        slots_[i] = kErased;
        --live_;
        return;
      }
    }
  }

  // Calls `visit` with every name that equals `name` but for letter case, `name` itself included.
  template <typename Visit>
  void ForEachVariant(std::string_view name, Visit visit) const {
    if (slots_.empty()) return;
    for (std::size_t i = Start(name); slots_[i] != kEmpty; i = Next(i)) {
      if (slots_[i] != kErased && SameLetters(NameAt(slots_[i]), name)) visit(NameAt(slots_[i]));
    }
  }

  std::size_t size() const { return live_; }

 private:
  static constexpr std::uint32_t kEmpty = 0;
  static constexpr std::uint32_t kErased = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  std::size_t Start(std::string_view name) const { return FoldedHash(name) & (slots_.size() - 1); }
  std::size_t Next(std::size_t i) const { return (i + 1) & (slots_.size() - 1); }

  // A slot holds one more than the offset of its name in `pool_`, where each name ends in a NUL.
  std::string_view NameAt(std::uint32_t slot) const { return pool_.data() + (slot - 1); }
  std::uint32_t Append(std::string_view name) {
    const auto slot = static_cast<std::uint32_t>(pool_.size() + 1);
    pool_.append(name);
    pool_.push_back('\0');
    return slot;
  }

  // Makes room for more names, dropping erased ones from the slots and the text.
  void Rebuild() {
    NameTable rebuilt;
    std::size_t capacity = 16;
    while (capacity < (live_ + 1) * 2) capacity *= 2;  // about half full afterwards
    rebuilt.slots_.assign(capacity, kEmpty);
    rebuilt.pool_.reserve(pool_.size());
    for (const std::uint32_t slot : slots_) {
      if (slot != kEmpty && slot != kErased) rebuilt.Add(NameAt(slot));
    }
    *this = std::move(rebuilt);
  }

  std::string pool_;
  std::vector<std::uint32_t> slots_;
  std::size_t live_ = 0;
  std::size_t used_ = 0;  // slots not empty: live and erased
};

// The parts of a directory's status that change with its entries.
struct Stamp {
  timespec modified{};
  timespec changed{};
  off_t size = 0;

  static Stamp Of(const struct stat& st) { return {st.st_mtim, st.st_ctim, st.st_size}; }
  bool operator==(const Stamp& other) const {
    return Same(modified, other.modified) && Same(changed, other.changed) && size == other.size;
  }
  static bool Same(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  }
};

std::int64_t Nanoseconds(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

std::int64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

struct Index {
  dev_t device = 0;
  ino_t inode = 0;
  int watch = -1;  // the inotify watch that keeps the table true, or -1
  // Without a watch: the directory as it was read, or as the program's own changes left it;
  // `settled` when no change can hide behind `stamp`, else `ownChanges` when the table is the
  // reading with the program's own changes applied, true until `rereadAt` (nanoseconds).
  Stamp stamp;
  bool settled = false;
  bool ownChanges = false;
  std::int64_t rereadAt = 0;
  std::int64_t readingTook = 0;
  // Neither settled nor living on own changes: the time spent reading the directory over and over
  // since its first such reading, each one too soon after a change to be trusted.
  std::int64_t unsettledFor = 0;
  std::string readAs;  // without a watch: the path it was read by, its key in the hints
  std::uint64_t lastUse = 0;
  // A watched directory above the ones looked in is watched for the changes on the way to them,
  // and its names are read only when a lookup asks for one.
  bool named = false;
  NameTable names;
  // While known by its path: that path, and the index of the directory that holds it (nullptr for
  // the root). Only a watched index whose parent is known so is.
  std::string path;
  Index* parent = nullptr;
  // Watched without removals (kWithoutRemovals): its table may hold names removed since, and each
  // name it answers with is looked at relative to `folder`, the folder kept open. `ownRemovals`
  // counts the program's own removals there since its last addition.
  bool removalsUnseen = false;
  int folder = -1;
  unsigned ownRemovals = 0;
  // The folders the program made here itself whose events are queued still: applied to the table
  // when they were made, their events, once read, must not make a folder unknown that has been
  // known by its path since.
  std::vector<std::string> ownFoldersQueued;
};

// Raised by the kernel (SIGIO) whenever it queues an event for the watches, so that a lookup finds
// out whether there is anything to read without asking.
volatile std::sig_atomic_t eventsQueued = 1;

extern "C" void NoteEventsQueued(int) { eventsQueued = 1; }

// Set in a child forked from the program once the queue is open: the child shares the queue and
// its watches with its parent.
volatile std::sig_atomic_t forked = 0;

extern "C" void NoteForked() { forked = 1; }

// Where the kernel can be asked to, it raises a real-time signal instead, one for every event it
// queues (real-time signals are queued, not merged), and they are counted: while the count is
// the number of events the program's own changes queued, those changes are all there is, they
// are in the tables already, and nothing needs reading. Should the kernel fail to queue one, it
// raises SIGIO, which has everything read.
const int kEventSignal = SIGRTMAX - 1;
volatile std::sig_atomic_t eventsSignalled = 0;

extern "C" void CountEventQueued(int) { eventsSignalled = eventsSignalled + 1; }

}  // namespace

void AddIndexSignals(sigset_t& set) {
  sigaddset(&set, SIGIO);
  sigaddset(&set, kEventSignal);
}

// A signal whose action becomes "ignore" loses every instance of it still pending, however many
// were queued: two calls, not one for each.
void TakeHeldIndexSignals() {
  sigset_t pending;
  if (sigpending(&pending) != 0 || sigismember(&pending, kEventSignal) != 1) return;
  struct sigaction counter {};
  // Only the index's own signal: one the program uses otherwise is left to it.
  if (sigaction(kEventSignal, nullptr, &counter) != 0 || counter.sa_handler != CountEventQueued) {
    return;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(kEventSignal, &ignore, nullptr);
  sigaction(kEventSignal, &counter, nullptr);
  eventsQueued = 1;  // the count of queued events is no longer whole: everything is read
}

namespace {

// File systems whose entries other machines change without the kernel here seeing it.
bool ChangedElsewhere(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, virtiofs, ...)
    case 0x01021997:  // 9P (WSL and virtual machine shares)
    case 0x786F4256:  // VirtualBox shared folders
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
      return true;
    default:
      return false;
  }
}

// Whether `path` is absolute and spelt the one way the walk spells host paths: no empty, "." or
// ".." component and no trailing slash.
bool PlainAbsolute(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  if (path == "/") return true;
  if (path.back() == '/') return false;
  return path.find("//") == std::string::npos && path.find("/./") == std::string::npos &&
         path.find("/../") == std::string::npos && !path.ends_with("/.") && !path.ends_with("/..");
}

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Local file systems whose time stamps come from the kernel's clock tick.
bool StampsEachTick(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
      return true;
    default:
      return false;
  }
}

// What the layer needs to know of a file system, asked once a run for each.
struct FileSystem {
  bool changedElsewhere = true;
  std::int64_t tick = kCoarsestTick;
};

// A folder opened to be read: its descriptor, and its status and the clock taken at once after.
class Folder {
 public:
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  ~Folder() { Close(); }

  // Opens `dir` without following a link where it can (a link to a folder is then opened
  // through the link, as itself it cannot be). False with errno, and the error kept.
  bool Open(const std::string& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    noLink_ = fd_ >= 0;
    // A link is refused as not a folder (ENOTDIR), or as a link (ELOOP) elsewhere.
    if (fd_ < 0 && (errno == ENOTDIR || errno == ELOOP)) return OpenThroughLinks(dir);
    return Settle();
  }
  bool OpenThroughLinks(const std::string& dir) {
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    noLink_ = false;
    return Settle();
  }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  bool Opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Opened by a path whose last name is no link.
  bool NoLink() const { return noLink_; }
  // The open failed otherwise than for a folder that is not there (or is no folder).
  bool CannotBeOpened() const { return error_ != ENOENT && error_ != ENOTDIR; }

  struct stat st {};
  timespec openedAt{};

 private:
  bool Settle() {
    if (fd_ >= 0 && fstat(fd_, &st) == 0 && clock_gettime(CLOCK_REALTIME, &openedAt) == 0) {
      return true;
    }
    error_ = errno;
    ErrnoGuard keep;
    Close();
    return false;
  }

  int fd_ = -1;
  bool noLink_ = false;
  int error_ = 0;
};

// Reads the names of the folder open as `fd` from its start into `names`: false with errno where
// that fails.
bool ReadNames(int fd, NameTable& names) {
  alignas(dirent64) char entries[32 * 1024];
  for (;;) {
    const ssize_t got = getdents64(fd, entries, sizeof entries);
    if (got < 0) return false;
    if (got == 0) return true;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      const std::string_view name = entry->d_name;
      if (name != "." && name != "..") names.Add(name);
      at += entry->d_reclen;
    }
  }
}

// The directory an own change is made in, as BeforeOwnChange found it.
struct Held {
  dev_t device;
  ino_t inode;
  int folder;  // kept open for the changes (AT_FDCWD where it is not)
};

class Indexes {
 public:
  ~Indexes() {
    if (inotify_ >= 0) close(inotify_);
  }

  // The index of the host directory `dir`, true as of now; nullptr when it cannot be read. With
  // `named` false its names may be unread: it is wanted for its watch alone. `folderError` gets
  // the error where `dir` itself could not be opened or looked at.
  Index* Current(const std::string& dir, bool named = true, int* folderError = nullptr) {
    if (Index* known = Known(dir)) return !named || Named(*known, dir) ? known : nullptr;
    const bool knowable =
        watchesWanted_ && !watchesSpent_ && PlainAbsolute(dir) && !unknowable_.contains(dir);
    // So that this one can be known by path.
    if (knowable && dir != "/") Current(ParentOf(dir), false);
    // A folder that may come to be known by its path is opened at once, not looked at first: the
    // descriptor is the folder that is read and watched, and, opened without following a link,
    // shows that the path itself leads there. Elsewhere one look finds an index kept already.
    Folder folder;
    if (knowable) {
      if (!folder.Open(dir) && !folder.CannotBeOpened()) {
        if (folderError != nullptr) *folderError = errno;
        return nullptr;
      }
    }
    if (!folder.Opened() && stat(dir.c_str(), &folder.st) != 0) {
      if (folderError != nullptr) *folderError = errno;
      return nullptr;
    }
    ApplyChanges();  // after the look: a directory removed before it has left no index behind
    Index* index = Find(folder.st.st_dev, folder.st.st_ino);
    bool ownChanges = false;
    std::int64_t unsettledFor = 0;
    if (index != nullptr && index->watch < 0 && !Trusted(*index, folder.st)) {
      // Due to be read again with nothing changed but by the program itself, the reading may go
      // on living on its changes.
      ownChanges = index->ownChanges && index->stamp == Stamp::Of(folder.st);
      if (!index->settled && !index->ownChanges) unsettledFor = index->unsettledFor;
      Drop(index);
      index = nullptr;
    }
    if (index == nullptr) index = Read(dir, named, folder, ownChanges, unsettledFor);
    if (index == nullptr || (named && !Named(*index, dir))) return nullptr;
    Use(*index);
    if (index->watch < 0) {
      Hint(*index, dir);
      if (index->settled || index->ownChanges) verified_ = index;
    }
    if (knowable && !KnowByPath(*index, dir, folder) && unknowable_.size() < kMostUnknowable) {
      unknowable_.insert(dir);  // not asked again: a link, or a parent that cannot be watched
    }
    return index;
  }

  // The index of `dir` when one kept by time stamps was read by that very path and one stat of
  // `dir` shows it still true; nullptr otherwise, with no system call made when there is none.
  Index* Hinted(const std::string& dir) {
    const auto hint = hints_.find(dir);
    if (hint == hints_.end()) return nullptr;
    Index& index = *hint->second;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || st.st_dev != index.device || st.st_ino != index.inode ||
        !Trusted(index, st)) {
      return nullptr;
    }
    Use(index);
    verified_ = &index;
    return &index;
  }

  // Before the layer itself changes an entry of the host directory `dir`: the index the change
  // can be applied to afterwards, one kept by time stamps that holds the directory as it is
  // (nullptr, with no system call made, when there is none).
  std::optional<Held> BeforeOwnChange(const std::string& dir) {
    if (const Index* known = Known(dir)) {
      return Held{known->device, known->inode, known->removalsUnseen ? known->folder : AT_FDCWD};
    }
    const auto hint = hints_.find(dir);
    if (hint == hints_.end()) return std::nullopt;
    const Index* index = hint->second == verified_ ? verified_ : Hinted(dir);
    if (index == nullptr) return std::nullopt;
    return Held{index->device, index->inode, AT_FDCWD};
  }

  // After that change succeeded: the entry `name` of `dir` is there (`added`) or gone.
  // `oneEvent`: the change queued exactly one event where the directory is watched.
  void AfterOwnChange(const std::string& dir, const Held& held, std::string_view name, bool added,
                      bool oneEvent, bool folder) {
    Index* index = Find(held.device, held.inode);
    if (index == nullptr) return;
    if (index->watch >= 0) {
      AppliedOwnChange(*index, name, added, oneEvent, folder);
      return;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || st.st_dev != index->device || st.st_ino != index->inode) {
      Drop(index);
      return;
    }
    if (added) {
      index->names.Add(name);
    } else {
      index->names.Erase(name);
    }
    index->stamp = Stamp::Of(st);
    if (index->settled) {
      index->settled = false;
      index->ownChanges = true;
    }
  }

  // The index of `dir` with its names when `dir` is a path known to lead to it, as of now: the
  // names are read the first time, and later calls ask the kernel nothing. nullptr, with no
  // system call made, when `dir` is not known so.
  Index* KnownNamed(const std::string& dir) {
    Index* index = Known(dir);
    return index != nullptr && Named(*index, dir) ? index : nullptr;
  }

  // The index of `dir` when `dir` is a path known to lead to it, as of now; nullptr, with no
  // system call made, when it is not.
  Index* Known(const std::string& dir) {
    if (known_.empty()) return nullptr;
    ApplyChanges();
    const auto it = known_.find(dir);
    if (it == known_.end()) return nullptr;
    Use(*it->second);
    return it->second;
  }

  // A walk begins: an index found true by an earlier one must be looked at again.
  void NewWalk() { verified_ = nullptr; }

  void IndexWatched(const std::string& dir) {
    if (!watchesWanted_ || watchesSpent_ || !PlainAbsolute(dir) || unknowable_.contains(dir) ||
        Known(dir) != nullptr) {
      return;
    }
    Index* index = Current(dir);
    if (index != nullptr && index->watch >= 0) return;
    if (index != nullptr) Drop(index);  // kept by time stamps it would cost a look of its own
    if (unknowable_.size() < kMostUnknowable) unknowable_.insert(dir);
  }

  // The folder `dir` was just made by the program, empty. Where it can be watched, it is read and
  // known by its path at once (a lookup in it then asks the kernel nothing); elsewhere its index
  // is the empty table, kept by its time stamps as they are now, as after any change of the
  // program's own (see AfterOwnChange): a change another program makes in it in the very moment
  // between its making and this look, within one tick of the clock, is the one this could leave
  // unseen, and for a second at most.
  void FolderMade(const std::string& dir) {
    if (!PlainAbsolute(dir) || dir == "/" || known_.contains(dir)) return;
    if (watchesWanted_ && !watchesSpent_ && !WatchesRefused()) {
      // Where the folder above is known by its path, so will this one be; elsewhere it is left
      // to its first lookup.
      if (inotify_ >= 0 && !unknowable_.contains(dir) && Known(ParentOf(dir)) != nullptr) {
        Current(dir);
      }
      return;
    }
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    if (Find(st.st_dev, st.st_ino) != nullptr) return;
    MakeRoom();
    auto index = std::make_unique<Index>();
    index->device = st.st_dev;
    index->inode = st.st_ino;
    index->stamp = Stamp::Of(st);
    index->ownChanges = true;
    index->named = true;
    index->rereadAt = Now() + kOwnChangesTrusted;
    all_.push_back(std::move(index));
    Use(*all_.back());
    Hint(*all_.back(), dir);
  }

  void UseWatches(bool use) {
    DropAll();
    watchesWanted_ = use;
  }

  void ForgetAll() { DropAll(); }

 private:
  // The program's own change of the entry `name` of the watched `index`, applied to its table at
  // once. Its event, counted where it is the one event the change queued, needs no reading then;
  // read all the same, it changes nothing more.
  void AppliedOwnChange(Index& index, std::string_view name, bool added, bool oneEvent,
                        bool folder) {
    if (index.named) {
      if (added) {
        index.names.Add(name);
      } else {
        index.names.Erase(name);
      }
    }
    UnknowEntry(index, name);
    if (added && folder && oneEvent) index.ownFoldersQueued.emplace_back(name);
    if (!added && index.removalsUnseen) oneEvent = false;  // it queued none
    if (oneEvent && counting_ && signalled_ == std::this_thread::get_id()) ++ownEvents_;
    index.ownRemovals = added ? 0 : index.ownRemovals + 1;
    if (index.ownRemovals >= kRemovalsInARow) WatchWithoutRemovals(index);
  }

  // Has the watch of `index`, a folder known by its path whose table is read, leave removals out
  // from now on, the folder kept open to look at names before they are answered. The folders
  // known by a path through it are no longer known so (a rename of one of them away is not
  // seen), and none will be while it stays watched so. Nothing changes where any step fails.
  void WatchWithoutRemovals(Index& index) {
    if (index.removalsUnseen || !index.named || index.watch < 0 || index.path.empty()) return;
    const int folder = open(index.path.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    struct stat st;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", folder);
    if (fstat(folder, &st) != 0 || st.st_dev != index.device || st.st_ino != index.inode ||
        inotify_add_watch(inotify_, self, kWithoutRemovals) != index.watch) {
      close(folder);
      return;
    }
    index.removalsUnseen = true;
    index.folder = folder;
    for (const auto& other : all_) {
      if (other->parent == &index) Unknow(*other);
    }
  }

  // Whether the table of `index`, kept by time stamps, is true of the directory whose status is
  // `st`.
  static bool Trusted(const Index& index, const struct stat& st) {
    return index.stamp == Stamp::Of(st) &&
           (index.settled || (index.ownChanges && Now() < index.rereadAt));
  }

  // Makes `dir` the path by which `index`, kept by time stamps, is found before its directory is
  // asked about.
  void Hint(Index& index, const std::string& dir) {
    if (index.readAs == dir) return;
    Unhint(index);
    if (hints_.size() >= kMostUnknowable) return;
    index.readAs = dir;
    hints_[dir] = &index;
  }

  void Unhint(Index& index) {
    const auto hint = hints_.find(index.readAs);
    if (hint != hints_.end() && hint->second == &index) hints_.erase(hint);
    index.readAs.clear();
  }

  // The file system of the directory open as `fd` on `device`, asked about once.
  const FileSystem& FileSystemOf(int fd, dev_t device) {
    const auto known = fileSystems_.find(device);
    if (known != fileSystems_.end()) return known->second;
    FileSystem facts;
    struct statfs fs;
    if (fstatfs(fd, &fs) == 0) {
      facts.changedElsewhere = ChangedElsewhere(fs);
      if (!facts.changedElsewhere && StampsEachTick(fs)) facts.tick = kLocalTick;
    }
    return fileSystems_.emplace(device, facts).first->second;
  }

  // Marks `index` and the directories above it as just used.
  void Use(Index& index) {
    const std::uint64_t now = ++uses_;
    for (Index* at = &index; at != nullptr; at = at->parent) at->lastUse = now;
  }

  // Lets `index`, the one just read or found for `dir`, be found by that path from now on: when it
  // is watched, its parent is known by path, `dir` itself is that directory and not a link to it,
  // and it can be searched (a name in it then exists exactly when its index holds it). Any later
  // change on the way is an event that makes it unknown again.
  //
  // `folder`, where it is open, was opened by `dir` after the parent's watch was there, and is
  // the folder of `index`: opened without following a link, it shows that `dir` is no link
  // without a look of its own.
  bool KnowByPath(Index& index, const std::string& dir, const Folder& folder) {
    if (index.watch < 0 || !index.path.empty()) return !index.path.empty();
    Index* parent = nullptr;
    if (dir != "/") {
      const auto it = known_.find(ParentOf(dir));
      if (it == known_.end() || it->second->removalsUnseen) return false;
      parent = it->second;
    }
    if (folder.Opened()) {
      if (!folder.NoLink() || !Searchable(folder.fd(), dir)) return false;
    } else {
      struct stat st;
      if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_dev != index.device ||
          st.st_ino != index.inode || faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) != 0) {
        return false;
      }
    }
    index.path = dir;
    index.parent = parent;
    known_[dir] = &index;
    return true;
  }

  // Whether the folder open as `fd` (by the path `dir`) can be searched, as asked once it is
  // watched: a later change of its permissions is an event of its own.
  static bool Searchable(int fd, const std::string& dir) {
    if (faccessat(fd, "", X_OK, AT_EACCESS | AT_EMPTY_PATH) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    return faccessat(AT_FDCWD, dir.c_str(), X_OK, AT_EACCESS) == 0;  // a kernel before 5.8
  }

  // Makes `index` and every directory known by a path through it unknown by path.
  void Unknow(Index& index) {
    if (index.path.empty()) return;
    known_.erase(index.path);
    index.path.clear();
    index.parent = nullptr;
    for (const auto& other : all_) {
      if (other->parent == &index) Unknow(*other);
    }
  }

  // After a change of the entry `name` of `index`: a directory known by a path through that entry
  // may now be elsewhere, or gone.
  void UnknowEntry(const Index& index, std::string_view name) {
    if (index.path.empty()) return;
    for (const auto& other : all_) {
      if (other->parent == &index &&
          std::string_view(other->path).substr(other->path.rfind('/') + 1) == name) {
        Unknow(*other);
      }
    }
  }

  Index* Find(dev_t device, ino_t inode) {
    for (const auto& index : all_) {
      if (index->inode == inode && index->device == device) return index.get();
    }
    return nullptr;
  }

  // Reads the names of a watched index that was made for its watch alone. The watch is older
  // than the reading, so every change not yet applied is applied after it, in order, as for an
  // index read whole: the last change of a name tells whether it is there, and a name no change
  // touched is as read. False when the directory cannot be read, or `dir` no longer leads to it.
  bool Named(Index& index, const std::string& dir) {
    if (index.named) return true;
    Folder folder;
    const bool complete = folder.OpenThroughLinks(dir) && folder.st.st_dev == index.device &&
                          folder.st.st_ino == index.inode && ReadNames(folder.fd(), index.names);
    index.named = complete;
    if (!complete) index.names = NameTable();
    return complete;
  }

  // Reads `dir` into a new index. `ownChanges`: the index it replaces lived on the program's own
  // changes, and nothing else has changed the directory since; if the reading cannot be settled,
  // it may live on them too. `unsettledFor`: the time already spent reading it again and again,
  // each reading too soon after a change to be trusted.
  //
  // A reading made within a tick of the clock after the directory's last change is true of that
  // moment only: a change in the same tick may leave the time stamps as they were, so the
  // directory is read again at every lookup until its stamps are a tick old. Where the program
  // keeps changing the directory itself meanwhile (deleting its files one after another), that
  // moment never comes and every lookup would read the whole directory again. So once the
  // readings have taken as long as the rest of the tick, the rest of the tick is waited out and
  // the directory read once more: that reading can be trusted, and the program's own changes
  // are then applied to it. Waiting costs at most as much again as reading would have.
  Index* Read(const std::string& dir, bool named, Folder& folder, bool ownChanges = false,
              std::int64_t unsettledFor = 0) {
    MakeRoom();
    if (!folder.Opened() && !folder.OpenThroughLinks(dir)) return nullptr;
    const struct stat& st = folder.st;
    auto index = std::make_unique<Index>();
    index->device = st.st_dev;
    index->inode = st.st_ino;
    const FileSystem& fileSystem = FileSystemOf(folder.fd(), st.st_dev);
    // Watched before it is read: what changes while it is read is applied afterwards.
    index->watch = Watch(folder.fd(), fileSystem);
    index->stamp = Stamp::Of(st);
    const std::int64_t tickBefore = Nanoseconds(folder.openedAt) - fileSystem.tick;
    index->settled = Nanoseconds(st.st_mtim) < tickBefore && Nanoseconds(st.st_ctim) < tickBefore;
    index->ownChanges = !index->settled && ownChanges;
    // Only a watch keeps the table true from now on, so only a watched index may wait for names.
    index->named = named || index->watch < 0;
    if (index->named && !ReadNames(folder.fd(), index->names)) {
      ErrnoGuard keep;
      Forget(*index);
      return nullptr;
    }
    const std::int64_t done = Now();
    index->readingTook = done - Nanoseconds(folder.openedAt);
    index->rereadAt = done + std::max(kOwnChangesTrusted, kReadingsShare * index->readingTook);
    if (index->watch < 0 && !index->settled && !index->ownChanges) {
      index->unsettledFor = unsettledFor + index->readingTook;
      const std::int64_t lastChange = std::max(Nanoseconds(st.st_mtim), Nanoseconds(st.st_ctim));
      const std::int64_t rest = lastChange + fileSystem.tick - done;
      if (rest > 0 && index->unsettledFor >= rest) {
        index.reset();
        folder.Close();
        std::this_thread::sleep_for(std::chrono::nanoseconds(rest + kLocalTick / 4));
        Folder again;
        return Read(dir, named, again);
      }
    }
    all_.push_back(std::move(index));
    return all_.back().get();
  }

  // A watch on the directory open as `fd`, the very one being read; -1 where there can be none.
  int Watch(int fd, const FileSystem& fileSystem) {
    if (!watchesWanted_ || watchesSpent_ || fileSystem.changedElsewhere) return -1;
    if (inotify_ == kUnopened) Open();
    if (inotify_ < 0) return -1;
    char self[64];
    std::snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
    const int watch = inotify_add_watch(inotify_, self, kEntryChanges);
    // None left for this user: not asked for again until the program gives one back.
    if (watch < 0 && errno == ENOSPC) watchesSpent_ = true;
    return watch;
  }

  // Opens the watches' queue, and has the kernel raise SIGIO on this thread whenever it queues an
  // event there, unless the program has a use of its own for that signal.
  void Open() {
    inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return;
    static const bool heard = pthread_atfork(nullptr, nullptr, NoteForked) == 0;
    if (!heard) watchesWanted_ = false;
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    struct sigaction handler {};
    handler.sa_handler = NoteEventsQueued;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    const f_owner_ex owner{F_OWNER_TID, gettid()};
    if (sigaction(SIGIO, &handler, nullptr) != 0 || fcntl(inotify_, F_SETOWN_EX, &owner) != 0 ||
        fcntl(inotify_, F_SETFL, O_NONBLOCK | O_ASYNC) != 0) {
      return;
    }
    signalled_ = std::this_thread::get_id();
    struct sigaction counter {};
    if (sigaction(kEventSignal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return;
    counter.sa_handler = CountEventQueued;
    counter.sa_flags = SA_RESTART;
    sigemptyset(&counter.sa_mask);
    if (sigaction(kEventSignal, &counter, nullptr) != 0) return;
    if (fcntl(inotify_, F_SETSIG, kEventSignal) != 0) {
      sigaction(kEventSignal, &current, nullptr);
      return;
    }
    counting_ = true;
  }

  // Brings every watched table up to date with the changes the kernel has queued.
  void ApplyChanges() {
    if (forked != 0) LeaveTheParentsQueue();
    if (inotify_ < 0) return;
    // The signal reaches only the thread that opened the queue; any other one reads.
    if (signalled_ == std::this_thread::get_id()) {
      const bool ownAlone =
          !counting_ || (eventsSignalled == ownEvents_ && ownEvents_ < kMostUnread);
      if (eventsQueued == 0 && ownAlone) return;
      // Before reading: an event queued from here on raises the signal again.
      eventsQueued = 0;
      eventsSignalled = 0;
      ownEvents_ = 0;
    }
    constexpr std::size_t kLargestEvent = sizeof(inotify_event) + NAME_MAX + 1;
    alignas(inotify_event) char events[64 * 1024];
    for (;;) {
      const ssize_t got = read(inotify_, events, sizeof events);
      if (got <= 0) return;  // EAGAIN: nothing more is queued
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        Apply(*event);
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
      if (static_cast<std::size_t>(got) + kLargestEvent <= sizeof events) return;  // all read
    }
  }

  void Apply(const inotify_event& event) {
    if ((event.mask & IN_Q_OVERFLOW) != 0) {
      DropAll();  // changes were lost: every table must be read again
      return;
    }
    Index* index = ByWatch(event.wd);
    if (index == nullptr) return;
    if ((event.mask & IN_IGNORED) != 0) {
      index->watch = -1;  // the directory is gone, or its file system
      Drop(index);
      return;
    }
    if ((event.mask & IN_ATTRIB) != 0) {
      if (event.len == 0) Unknow(*index);  // the directory's own status, not an entry's
      return;
    }
    if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
      if (index->named) index->names.Add(event.name);
      // The first creation of a name queued after the program made a folder of that name is that
      // folder's: any later change of the name queues one of its own.
      if ((event.mask & IN_CREATE) != 0 && OwnFolderRead(*index, event.name)) return;
    } else if ((event.mask & (IN_DELETE | IN_MOVED_FROM)) != 0) {
      if (index->named) index->names.Erase(event.name);
    } else {
      return;
    }
    UnknowEntry(*index, event.name);
  }

  static bool OwnFolderRead(Index& index, std::string_view name) {
    auto& queued = index.ownFoldersQueued;
    const auto it = std::find(queued.begin(), queued.end(), name);
    if (it == queued.end()) return false;
    queued.erase(it);
    return true;
  }

  Index* ByWatch(int watch) {
    for (const auto& index : all_) {
      if (index->watch == watch) return index.get();
    }
    return nullptr;
  }

  // Drops the least recently used indexes until there is room for one more.
  void MakeRoom() {
    for (;;) {
      std::size_t names = 0;
      Index* oldest = nullptr;
      for (const auto& index : all_) {
        names += index->names.size();
        if (oldest == nullptr || index->lastUse < oldest->lastUse) oldest = index.get();
      }
      if (oldest == nullptr || (all_.size() < kMostIndexes && names < kNameBudget)) return;
      Drop(oldest);
    }
  }

  // A forked child must neither read its parent's events nor take its watches away: it lets go of
  // its copy of the queue and starts knowing nothing, as a program that has just begun.
  void LeaveTheParentsQueue() {
    forked = 0;
    if (inotify_ >= 0) close(inotify_);
    inotify_ = kUnopened;
    for (const auto& index : all_) index->watch = -1;
    DropAll();
    eventsQueued = 1;
    signalled_ = {};
    counting_ = false;
    ownEvents_ = 0;
  }

  void Forget(Index& index) {
    if (forked != 0) index.watch = -1;  // the parent's: left to it
    if (index.watch >= 0 && inotify_rm_watch(inotify_, index.watch) == 0) watchesSpent_ = false;
    index.watch = -1;
    if (index.folder >= 0) close(index.folder);
    index.folder = -1;
    index.removalsUnseen = false;
  }

  void Drop(Index* index) {
    if (verified_ == index) verified_ = nullptr;
    Forget(*index);
    Unknow(*index);
    Unhint(*index);
    for (auto it = all_.begin(); it != all_.end(); ++it) {
      if (it->get() == index) {
        all_.erase(it);
        return;
      }
    }
  }

  void DropAll() {
    for (const auto& index : all_) Forget(*index);
    all_.clear();
    verified_ = nullptr;
    known_.clear();
    unknowable_.clear();
    hints_.clear();
  }

  static constexpr int kUnopened = -2;
  int inotify_ = kUnopened;
  // The kernel would not open the watches' queue (none on this system).
  bool WatchesRefused() const { return inotify_ < 0 && inotify_ != kUnopened; }
  bool watchesWanted_ = true;
  bool watchesSpent_ = false;  // the kernel refused a watch for want of them
  std::uint64_t uses_ = 0;
  std::vector<std::unique_ptr<Index>> all_;
  std::unordered_map<std::string, Index*> known_;  // the indexes known by path, by that path
  std::unordered_set<std::string> unknowable_;     // paths that could not be known so
  std::unordered_map<std::string, Index*> hints_;  // the indexes kept by time stamps, by path
  std::unordered_map<dev_t, FileSystem> fileSystems_;
  Index* verified_ = nullptr;        // kept by time stamps and found true by the walk going on
  std::thread::id signalled_;        // the thread SIGIO reaches, if any
  bool counting_ = false;            // events are counted as they are queued (kEventSignal)
  std::sig_atomic_t ownEvents_ = 0;  // the events queued by own changes since the last reading
  // Own events are read now and then all the same, a queue's worth at a time, before the kernel's
  // queue could fill.
  static constexpr std::sig_atomic_t kMostUnread = 1024;
};

Indexes& TheIndexes() {
  static Indexes indexes;
  return indexes;
}

}  // namespace

namespace {

Lookup FromTable(const Index& index, std::string_view name, std::string& hostName) {
  int variants = 0;
  bool exact = false;
  index.names.ForEachVariant(name, [&](std::string_view found) {
    if (exact) return;
    exact = found == name;
    hostName = found;
    ++variants;
  });
  if (exact || variants == 1) return Lookup::kFound;
  if (variants == 0) hostName = name;
  return variants == 0 ? Lookup::kMissing : Lookup::kAmbiguous;
}

// Whether the entry `name` of the folder `index` keeps open is gone: looked at, its lstat in
// `seen`. An entry that cannot be looked at is taken as there.
bool Gone(const Index& index, const std::string& name, Seen& seen) {
  seen.looked = fstatat(index.folder, name.c_str(), &seen.st, AT_SYMLINK_NOFOLLOW) == 0;
  return !seen.looked && errno == ENOENT;
}

// What `index` answers for `name`. A table that may hold names removed since looks at the names
// it would answer with, and takes out the ones that are gone, until those left are all there.
// With `lookAtFound` false a single name found is answered unlooked (and `seen` told so).
Lookup Probe(Index& index, std::string_view name, std::string& hostName, Seen* seen = nullptr,
             bool lookAtFound = true) {
  Seen look;
  for (;;) {
    const Lookup lookup = FromTable(index, name, hostName);
    if (!index.removalsUnseen || lookup == Lookup::kMissing) return lookup;
    if (lookup == Lookup::kFound && !lookAtFound) {
      if (seen != nullptr) seen->unlooked = true;
      return lookup;
    }
    if (lookup == Lookup::kFound) {
      if (!Gone(index, hostName, look)) {
        if (seen != nullptr) *seen = look;
        return lookup;
      }
      index.names.Erase(hostName);
      continue;
    }
    std::vector<std::string> variants;
    index.names.ForEachVariant(name, [&](std::string_view found) { variants.emplace_back(found); });
    bool anyGone = false;
    for (const std::string& variant : variants) {
      if (Gone(index, variant, look)) {
        index.names.Erase(variant);
        anyGone = true;
      }
    }
    if (!anyGone) return lookup;
  }
}

}  // namespace

Lookup FindVariant(const std::string& dir, std::string_view name, std::string& hostName,
                   int* folderError) {
  ErrnoGuard keepErrno;  // a name that is missing leaves the error of the exact lookup
  Index* index = TheIndexes().Current(dir, true, folderError);
  if (index == nullptr) {
    hostName = name;
    return Lookup::kMissing;
  }
  return Probe(*index, name, hostName);
}

bool FindKnown(const std::string& dir, std::string_view name, std::string& hostName, Lookup& lookup,
               Seen* seen, bool lookAtFound) {
  ErrnoGuard keepErrno;
  Index* index = TheIndexes().KnownNamed(dir);
  if (index == nullptr) return false;
  lookup = Probe(*index, name, hostName, seen, lookAtFound);
  return true;
}

bool FindByStamps(const std::string& dir, std::string_view name, std::string& hostName,
                  Lookup& lookup) {
  ErrnoGuard keepErrno;
  hostName = name;
  Index* index = TheIndexes().Hinted(dir);
  if (index == nullptr) return false;
  lookup = Probe(*index, name, hostName);
  return true;
}

OwnChange::OwnChange(const std::string& hostPath) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return;
  ErrnoGuard keepErrno;
  dir_ = slash == 0 ? "/" : hostPath.substr(0, slash);
  name_ = hostPath.substr(slash + 1);
  const std::optional<Held> held = TheIndexes().BeforeOwnChange(dir_);
  if (!held) return;
  held_ = true;
  device_ = held->device;
  inode_ = held->inode;
  folder_ = held->folder;
}

void OwnChange::Made(bool added, bool oneEvent) { Told(added, oneEvent, false); }

void OwnChange::FolderMade() { Told(true, true, true); }

void OwnChange::Told(bool added, bool oneEvent, bool folder) {
  if (!held_) return;
  ErrnoGuard keepErrno;
  TheIndexes().AfterOwnChange(dir_, Held{device_, inode_, folder_}, name_, added, oneEvent, folder);
  held_ = false;
}

void NewWalk() { TheIndexes().NewWalk(); }

void IndexWatched(const std::string& dir) {
  ErrnoGuard keepErrno;
  TheIndexes().IndexWatched(dir);
}

void IndexFolderMade(const std::string& dir) {
  ErrnoGuard keepErrno;
  TheIndexes().FolderMade(dir);
}

void WatchDirectories(bool watch) { TheIndexes().UseWatches(watch); }

void ForgetIndexes() { TheIndexes().ForgetAll(); }

}  // namespace dos::detail
