// What the POSIX parts of the platform layer share among themselves; the program never includes
// it.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dosrules.h"

namespace dos::detail {

enum class Lookup { kFound, kMissing, kAmbiguous };

// Looks `name` up without regard to letter case in the host directory `dir`, through the
// directory's index (dirindex.cpp): the exact name when it is there, otherwise the one name that
// differs from it only in case; several such names are ambiguous. `hostName` gets the name found,
// or `name` itself when there is none. errno is left as it was. `folderError`, where given, gets
// the error of the look at `dir` itself where it failed (missing, not a directory, no access):
// the lookup then tells nothing.
Lookup FindVariant(const std::string& dir, std::string_view name, std::string& hostName,
                   int* folderError = nullptr);

// What a lookup saw of the entry it found, where it looked at it: its lstat. `unlooked`: the
// name was answered without the look it would have had (see HostPathToActOn).
struct Seen {
  bool looked = false;
  struct stat st {};
  bool unlooked = false;
};

// FindVariant where it needs no system call: `dir` is a path already known to lead to a watched
// directory whose index is kept. False, with nothing looked up, otherwise. Where the index had to
// look at the name it found (a folder the program removes many files from), `seen` gets that look.
// With `lookAtFound` false a single name found is answered without that look.
bool FindKnown(const std::string& dir, std::string_view name, std::string& hostName, Lookup& lookup,
               Seen* seen = nullptr, bool lookAtFound = true);

// HostPath for a service that acts on the entry at once and finds out itself when it is gone (a
// rename): in a folder whose table may hold names others removed, the name found is not looked
// at first. A name found so that still exists is the one HostPath would give. `unlooked` says
// that it was found so: should it turn out gone, another spelling may be meant, and the service
// walks again with HostPath.
bool HostPathToActOn(const char* dosPath, std::string& hostPath, bool& unlooked);

// FindVariant through an index kept by time stamps alone (no watch) that was read by the path
// `dir`, where one stat of `dir` shows it still true. False, with nothing looked up, otherwise
// (with no system call made when there is no such index).
bool FindByStamps(const std::string& dir, std::string_view name, std::string& hostName,
                  Lookup& lookup);

// A new walk of a path begins: what the last one found true of an index may have changed since.
void NewWalk();

// Has the host directory `dir`, whose names lookups keep finding as spelt, read into an index
// kept true by a watch and known by its path, so that later lookups in it ask the kernel nothing.
// Nothing where it cannot be watched (and it is not tried again then).
void IndexWatched(const std::string& dir);

// A change the layer makes itself to the entry of a host directory that `hostPath` names,
// applied to that directory's index where it is kept by time stamps alone, so that the change
// does not have the directory read again: made before the change, told after it succeeded what
// it did. The directory's time stamps are looked at just before the change, unless the walk of
// the same call has just found its index true. A change that failed is not told; the index then
// goes by the time stamps as ever. Costs no system call where there is no such index. errno is left
// as it was.
class OwnChange {
 public:
  explicit OwnChange(const std::string& hostPath);
  // The entry is there now (created, renamed to) or gone. `oneEvent`: the change queued exactly
  // one event where its directory is watched (a name removed, renamed away or to, or made where
  // there was none), so that the event need not be read; a change that may have queued none or
  // several (a file opened to be created or emptied) says false.
  void Made(bool added, bool oneEvent = true);
  void Added() { Made(true); }
  void Removed() { Made(false); }
  // A folder made where there was none (its one event).
  void FolderMade();
  // Where the change is made: relative to the descriptor of the folder where the layer keeps it
  // open, by the entry's name, else AT_FDCWD and `hostPath` itself (the path this was made with).
  int Folder() const { return folder_; }
  const char* Target(const std::string& hostPath) const {
    return folder_ == AT_FDCWD ? hostPath.c_str() : name_.c_str();
  }

 private:
  void Told(bool added, bool oneEvent, bool folder);

  std::string dir_;
  std::string name_;
  bool held_ = false;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  int folder_ = AT_FDCWD;
};

// What the last HostPath learnt about the entry it resolved `hostPath` to, for the service that
// calls it next: the entry's lstat, or that it is missing. The answer is as fresh as a call made
// just before: it saves that call, it changes no outcome.
enum class Known { kNothing, kStat, kMissing };
Known LastLookup(const std::string& hostPath, struct stat& st);
// Whether the last HostPath found the entry it resolved `hostPath` to in the table of an index
// kept true as of that lookup (by its watch, or its time stamps just looked at), without a look
// at the entry itself: the name is there, of what kind the table does not say.
bool LastListed(const std::string& hostPath);

// The host directory `dir` was just made by the layer, empty: its index is made at once, so that
// lookups in it do not read it (where it is kept by time stamps alone, every lookup would read it
// again while the program keeps changing it).
void IndexFolderMade(const std::string& dir);

// Whether indexes may be kept true by watching their directories (the default), or only by their
// time stamps, as on a network share. Drops every index; for the tests of both ways.
void WatchDirectories(bool watch);

// Gives every index up, and its watch: each folder is read afresh when it is next looked up.
void ForgetIndexes();

// The signals by which the kernel tells the directory index that it queued changes: a process
// waiting for a child holds them, since a child that makes thousands of files in a watched
// directory would wake it for each.
void AddIndexSignals(sigset_t& set);
// After such a wait, with them still held: those queued meanwhile are taken, and the index reads
// everything queued at its next lookup, as once for all of them.
void TakeHeldIndexSignals();

// The host directory of drive `letter` ('A'..'Z', either case) as DOS_DRIVE_X gives it now,
// without trailing slashes. False with ENOENT when the drive is not mapped to an absolute path.
bool DriveRoot(char letter, std::string& root);

// `dir` + '/' + `name`, without doubling the slash of the host root.
std::string JoinHost(const std::string& dir, std::string_view name);

// Opens the file a DOS path names the way DOS does: never a directory, never a read-only file
// for writing, and never inherited by a child process. `truncate` empties the file, but only once
// it is known to be writable. A handle, or -1 with errno (EACCES for a directory or read-only).
int OpenFile(const char* dosPath, int flags, bool truncate);

// What the layer remembers of the status of the handle it looked at last is forgotten: called by
// every service that opens, changes or closes a handle.
void ForgetHandleSeen();
// The status of `handle` as its open saw it, asked right after the open (once, with nothing done
// with the handle since); false when the layer does not know it.
bool SeenAsOpened(int handle, struct stat& st);

// The read-only and directory bits alone, which the mode `st` gives.
unsigned ModeAttributes(const struct stat& st);
// The DOS attributes of the host file `hostPath`, whose status is `st`.
unsigned HostAttributes(const std::string& hostPath, const struct stat& st);

// True once CatchStopRequests has taken over the signals that ask for a stop: children are then
// started with those signals held, so that a stop the run is carrying out does not cut an
// archiver or a copy short.
bool StopsCaught();
// The signals that ask for a stop, added to `set`.
void AddStopSignals(sigset_t& set);

}  // namespace dos::detail
