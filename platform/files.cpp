// Handles, names and time stamps: DOS file services on host files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "dos.h"
#include "hostfs.h"

namespace dos {
namespace detail {

namespace {

// The status of one handle as the layer has just seen it, for the next call on the same handle
// that asks only its length or where it lies: the look of an open (or a creation) answers the
// length asked right after it, and a length asked answers the room reserved right after that.
// Any other call on a handle (a write above all) and every open make it unknown again, so that
// it is never older than the calls that asked it in a row: as fresh as a look of their own.
struct HandleSeen {
  int handle = -1;
  struct stat st {};
  // Seen as it was opened (or created): the length it answers is the one a look would give.
  bool opened = false;
};
thread_local HandleSeen handleSeen;

}  // namespace

void ForgetHandleSeen() { handleSeen.handle = -1; }

bool SeenAsOpened(int handle, struct stat& st) {
  if (handleSeen.handle != handle || !handleSeen.opened) return false;
  handleSeen.opened = false;  // once, as FileLength: a status asked again is looked at again
  st = handleSeen.st;
  return true;
}

namespace {

void SawHandle(int handle, const struct stat& st, bool opened) {
  handleSeen = {handle, st, opened};
}

// The status of the file OpenFile opened last, as it handed it out.
thread_local struct stat lastOpened {};

// Why an open handle must not be handed out: 0 when it may, else the error number. A directory
// is not a file, and a read-only file is refused for writing, even to a root process. `created`:
// the file was just made, empty, by this open.
int Refusal(int handle, int flags, bool truncate, bool created) {
  struct stat st;
  if (fstat(handle, &st) != 0) return errno;
  const bool forWriting = (flags & O_ACCMODE) != O_RDONLY;
  if (S_ISDIR(st.st_mode) || (forWriting && (st.st_mode & S_IWUSR) == 0)) return EACCES;
  if (truncate && !created && ftruncate(handle, 0) != 0) return errno;
  if (truncate) st.st_size = 0;
  lastOpened = st;
  return 0;
}

// Opens the host file `host` to be emptied: a new one is made where there is none, so that its
// creation is known to be the one event it queues, and an existing one is opened as it is.
int OpenToEmpty(const std::string& host, int flags, bool& created) {
  const int handle = open(host.c_str(), flags | O_EXCL | O_CLOEXEC, 0666);
  created = handle >= 0;
  if (handle >= 0 || errno != EEXIST) return handle;
  return open(host.c_str(), flags | O_CLOEXEC, 0666);
}

}  // namespace

int OpenFile(const char* dosPath, int flags, bool truncate) {
  ForgetHandleSeen();
  std::string host;
  if (!HostPath(dosPath, host)) return -1;
  std::optional<OwnChange> creation;
  if ((flags & O_CREAT) != 0) creation.emplace(host);
  // Opened without O_TRUNC so that a read-only file is refused before it could be emptied.
  bool created = false;
  const int handle = (flags & O_CREAT) != 0 && truncate
                         ? OpenToEmpty(host, flags, created)
                         : open(host.c_str(), flags | O_CLOEXEC, 0666);
  if (handle < 0) {
    if (errno == EISDIR) errno = EACCES;
    return -1;
  }
  if (creation) creation->Made(true, created);  // created, or an existing file opened
  const int refusal = Refusal(handle, flags, truncate, created);
  if (refusal == 0) return handle;
  ForgetHandleSeen();
  close(handle);
  errno = refusal;
  return -1;
}

}  // namespace detail

namespace {

int AccessFlags(Access access) {
  switch (access) {
    case kRead:
      return O_RDONLY;
    case kWrite:
      return O_WRONLY;
    case kReadWrite:
      return O_RDWR;
  }
  return -1;
}

// The status of what `dosPath` names, a link followed. The walk's own look at the entry answers
// where it was no link.
bool HostStat(const char* dosPath, struct stat& st) {
  std::string host;
  if (!HostPath(dosPath, host)) return false;
  switch (detail::LastLookup(host, st)) {
    case detail::Known::kMissing:
      errno = ENOENT;
      return false;
    case detail::Known::kStat:
      if (!S_ISLNK(st.st_mode)) return true;
      break;
    case detail::Known::kNothing:
      break;
  }
  return stat(host.c_str(), &st) == 0;
}

}  // namespace

int Open(const char* path, Access access, Sharing /*sharing: POSIX opens do not lock*/) {
  const int flags = AccessFlags(access);
  if (flags < 0) {
    errno = EINVAL;
    return -1;
  }
  const int handle = detail::OpenFile(path, flags, false);
  if (handle >= 0) detail::SawHandle(handle, detail::lastOpened, true);
  return handle;
}

int OpenOrCreate(const char* path, Access access) {
  const int flags = AccessFlags(access);
  if (flags < 0) {
    errno = EINVAL;
    return -1;
  }
  return detail::OpenFile(path, flags | O_CREAT, false);
}

int Create(const char* path) {
  const int handle = detail::OpenFile(path, O_WRONLY | O_CREAT, true);
  if (handle >= 0) detail::SawHandle(handle, detail::lastOpened, true);
  return handle;
}

long Read(int handle, void* buffer, std::size_t count) {
  detail::ForgetHandleSeen();
  return detail::ReadAll(static_cast<char*>(buffer), count,
                         [handle](char* at, std::size_t n) { return read(handle, at, n); });
}

// A short count tells the caller that the disk is full, as on DOS.
long Write(int handle, const void* buffer, std::size_t count) {
  detail::ForgetHandleSeen();
  return detail::WriteAll(static_cast<const char*>(buffer), count,
                          [handle](const char* at, std::size_t n) { return write(handle, at, n); });
}

std::int64_t Seek(int handle, std::int64_t offset, int whence) {
  detail::ForgetHandleSeen();
  return lseek(handle, off_t(offset), whence);
}

std::int64_t FileLength(int handle) {
  struct stat st;
  if (detail::SeenAsOpened(handle, st)) return st.st_size;
  if (fstat(handle, &st) != 0) {
    detail::ForgetHandleSeen();
    return -1;
  }
  detail::SawHandle(handle, st, false);
  return st.st_size;
}

int Commit(int handle) {
  detail::ForgetHandleSeen();
  return fsync(handle);
}

namespace {

// File systems on a local disk that hold room set aside for a file until it is written: a share
// or a file system of its own accounting may say yes and find the disk full all the same.
bool HoldsRoomSetAside(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x01021994:  // tmpfs
      return true;
    default:
      return false;
  }
}

// Whether the file system of the file open as `handle` on `device` keeps room set aside, asked
// of each file system once: a run reserves room for every listing it rebuilds and, every few
// lines, for its log.
bool KeepsRoomSetAside(int handle, dev_t device) {
  static std::mutex guard;
  static std::vector<std::pair<dev_t, bool>> known;
  const std::lock_guard<std::mutex> lock(guard);
  for (const auto& [onDevice, keeps] : known) {
    if (onDevice == device) return keeps;
  }
  struct statfs fs;
  if (fstatfs(handle, &fs) != 0) return false;
  known.emplace_back(device, HoldsRoomSetAside(fs));
  return known.back().second;
}

}  // namespace

int Reserve(int handle, std::int64_t bytes) {
  struct stat st {};
  if (detail::handleSeen.handle == handle) {
    st = detail::handleSeen.st;
  } else if (fstat(handle, &st) != 0) {
    return -1;
  }
  detail::ForgetHandleSeen();
  if (!KeepsRoomSetAside(handle, st.st_dev)) {
    errno = EOPNOTSUPP;
    return -1;
  }
  // Room set aside past the end of a file is not held against the size limit, writes are.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(bytes) > limit.rlim_cur) {
    errno = EFBIG;
    return -1;
  }
  // What the file holds already has its room: only the part past its end is asked for, so that
  // a file that keeps growing (the log) costs the same at each step, not more as it grows.
  if (bytes <= st.st_size) return 0;
  if (fallocate(handle, FALLOC_FL_KEEP_SIZE, st.st_size, bytes - st.st_size) == 0) return 0;
  if (errno == ENOSYS) errno = EOPNOTSUPP;
  return -1;
}

int Close(int handle) {
  detail::ForgetHandleSeen();
  return close(handle);
}

int Exists(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  struct stat st;
  switch (detail::LastLookup(host, st)) {
    case detail::Known::kMissing:
      errno = ENOENT;
      return -1;
    case detail::Known::kStat:
      if (!S_ISLNK(st.st_mode)) return 0;  // a link exists when what it names does
      break;
    case detail::Known::kNothing:
      break;
  }
  return access(host.c_str(), F_OK);
}

namespace {

// DOS refuses to delete or replace a directory or a read-only file; so do we, whoever runs us.
// `st` is the entry's lstat: a link is removed, never what it names.
bool RefusedAsTarget(const struct stat& st) {
  return S_ISDIR(st.st_mode) || (!S_ISLNK(st.st_mode) && (st.st_mode & S_IWUSR) == 0);
}

// A link is seen as the file it names, as Exists and GetAttributes see it: it is refused when
// that is a directory or read-only, and missing when it names nothing.
bool LinkRefused(const std::string& hostPath) {
  struct stat named;
  if (stat(hostPath.c_str(), &named) != 0) return true;
  if (!RefusedAsTarget(named)) return false;
  errno = EACCES;
  return true;
}

// Whether Remove may remove the host file `hostPath`: 0, or -1 with the error it refuses with.
int Removable(const std::string& hostPath) {
  struct stat st;
  const detail::Known known = detail::LastLookup(hostPath, st);
  if (known == detail::Known::kMissing) {
    errno = ENOENT;
    return -1;
  }
  if (known == detail::Known::kNothing && lstat(hostPath.c_str(), &st) != 0) return -1;
  if (RefusedAsTarget(st)) {
    errno = EACCES;
    return -1;
  }
  return S_ISLNK(st.st_mode) && LinkRefused(hostPath) ? -1 : 0;
}

}  // namespace

int Remove(const char* path) {
  std::string host;
  if (!HostPath(path, host) || Removable(host) != 0) return -1;
  detail::OwnChange removal(host);
  const int removed = removal.Folder() == AT_FDCWD
                          ? unlink(host.c_str())
                          : unlinkat(removal.Folder(), removal.Target(host), 0);
  if (removed != 0) return -1;
  removal.Removed();
  return 0;
}

int CanCreateIn(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  return access(host.c_str(), W_OK | X_OK);
}

int CanRemove(const char* path) {
  std::string host;
  return HostPath(path, host) ? Removable(host) : -1;
}

namespace {

// Renames `hostFrom` to `hostTo`, which the walk found missing, where it is still missing: the
// rename then moved a name, as exactly the one event of each folder says. 1 when done, 0 with
// nothing done where `hostTo` is taken by now or the file system cannot promise that, -1 with
// errno where the rename failed otherwise.
int RenameToNothing(const std::string& hostFrom, const std::string& hostTo) {
  detail::OwnChange removal(hostFrom);
  detail::OwnChange creation(hostTo);
  if (renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) != 0) {
    return errno == EEXIST || errno == EINVAL || errno == ENOSYS ? 0 : -1;
  }
  removal.Removed();
  creation.Added();
  return 1;
}

}  // namespace

int Replace(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  struct stat st;
  const detail::Known known = detail::LastLookup(hostTo, st);
  if (known == detail::Known::kMissing) {
    const int renamed = RenameToNothing(hostFrom, hostTo);
    if (renamed != 0) return renamed > 0 ? 0 : -1;
  }
  if ((known == detail::Known::kStat || lstat(hostTo.c_str(), &st) == 0) && RefusedAsTarget(st)) {
    errno = EACCES;
    return -1;
  }
  detail::OwnChange removal(hostFrom);
  detail::OwnChange creation(hostTo);
  if (std::rename(hostFrom.c_str(), hostTo.c_str()) != 0) return -1;
  // Two names of one file are left as they were, with no event queued.
  removal.Made(false, false);
  creation.Made(true, false);
  return 0;
}

int Link(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  detail::OwnChange creation(hostTo);
  if (linkat(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return -1;
  }
  creation.Added();
  return 0;
}

int MakeDir(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  detail::OwnChange creation(host);
  if (mkdir(host.c_str(), 0777) != 0) return -1;
  creation.FolderMade();
  detail::IndexFolderMade(host);
  return 0;
}

int RemoveDir(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  detail::OwnChange removal(host);
  if (rmdir(host.c_str()) != 0) return -1;
  removal.Removed();
  return 0;
}

namespace {

// Removes the files of the folder open as `folder` (the host folder `host`), each relative to it
// and told to the index as the layer's own change. False, with the folder perhaps part emptied,
// where it holds a folder of its own or any step fails: the whole tree is then removed as ever.
bool RemoveFilesOf(int folder, const std::string& host) {
  alignas(dirent64) char entries[16 * 1024];
  for (;;) {
    const ssize_t got = getdents64(folder, entries, sizeof entries);
    if (got <= 0) return got == 0;
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
      at += entry->d_reclen;
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (entry->d_type != DT_REG && entry->d_type != DT_LNK) return false;
      detail::OwnChange removal(detail::JoinHost(host, name));
      if (unlinkat(folder, entry->d_name, 0) != 0) return false;
      removal.Removed();
    }
  }
}

int RemoveTreeAsEver(const std::string& host) {
  struct stat st;
  if (lstat(host.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISDIR(st.st_mode)) {
    errno = ENOTDIR;
    return -1;
  }
  detail::OwnChange removal(host);
  std::error_code error;
  std::filesystem::remove_all(host, error);
  if (!error) {
    removal.Removed();
    return 0;
  }
  errno = error.value();
  return -1;
}

}  // namespace

// A folder of files alone (the folders the program sets old files aside in) is emptied through
// its own descriptor and removed, each removal applied to the index; anything else is removed
// as a tree.
int RemoveTree(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const int folder = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (folder < 0) return errno == ENOENT ? 0 : RemoveTreeAsEver(host);
  const bool emptied = RemoveFilesOf(folder, host);
  close(folder);
  if (emptied) {
    detail::OwnChange removal(host);
    if (rmdir(host.c_str()) == 0) {
      removal.Removed();
      return 0;
    }
  }
  return RemoveTreeAsEver(host);
}

std::int64_t FileTime(const char* path) {
  struct stat st;
  if (!HostStat(path, st)) return -1;
  return st.st_mtime;
}

std::int64_t HandleTime(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return -1;
  return st.st_mtime;
}

int SetHandleTime(int handle, std::int64_t seconds) {
  detail::ForgetHandleSeen();
  const timespec times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
  return futimens(handle, times);
}

}  // namespace dos
