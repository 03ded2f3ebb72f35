// Moving files between folders: renames that never replace, links moved as links, copies that
// keep their permission bits, and the identities that tell folders and file systems apart.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "dos.h"
#include "hostfs.h"

namespace dos {

namespace {

// The entry's own status (a link's, not what it names), saving the call when the lookup that
// resolved the path learnt it.
bool OwnStatus(const std::string& host, struct stat& st) {
  switch (detail::LastLookup(host, st)) {
    case detail::Known::kStat:
      return true;
    case detail::Known::kMissing:
      errno = ENOENT;
      return false;
    case detail::Known::kNothing:
      break;
  }
  return lstat(host.c_str(), &st) == 0;
}

// A rename that cannot replace, on a file system without renameat2's flag: a second name given
// and the first taken away. Where a file system keeps one name per file, the test for the target
// and the rename are two steps.
int RenameByLink(const std::string& from, const std::string& to) {
  if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return unlink(from.c_str());
  if (errno != EPERM && errno != EOPNOTSUPP) return -1;
  struct stat st;
  if (lstat(to.c_str(), &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return std::rename(from.c_str(), to.c_str());
}

}  // namespace

bool FileIdentity(const char* path, std::uint64_t& volume, std::uint64_t& index) {
  std::string host;
  struct stat st;
  if (!HostPath(path, host) || stat(host.c_str(), &st) != 0) return false;
  volume = st.st_dev;
  index = st.st_ino;
  return true;
}

bool NameTaken(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return false;
  struct stat st;
  switch (detail::LastLookup(host, st)) {
    case detail::Known::kStat:
      return true;
    case detail::Known::kMissing:
      return false;
    case detail::Known::kNothing:
      break;
  }
  return detail::LastListed(host) || lstat(host.c_str(), &st) == 0;
}

bool LookAt(const char* path, EntryFacts& facts) {
  std::string host;
  struct stat st;
  if (!HostPath(path, host) || !OwnStatus(host, st)) return false;
  facts.volume = st.st_dev;
  facts.link = S_ISLNK(st.st_mode);
  if (facts.link && stat(host.c_str(), &st) != 0) return false;  // a link judged as what it names
  facts.directory = S_ISDIR(st.st_mode);
  facts.readOnly = (st.st_mode & S_IWUSR) == 0;
  const std::size_t slash = host.find_last_of('/');
  facts.name = slash == std::string::npos ? host : host.substr(slash + 1);
  return true;
}

namespace {

// RenameNew of host paths: ENOENT where `from` is gone.
int RenameNewOnHost(const std::string& hostFrom, const std::string& hostTo) {
  detail::OwnChange removal(hostFrom);
  detail::OwnChange creation(hostTo);
  if (renameat2(AT_FDCWD, hostFrom.c_str(), AT_FDCWD, hostTo.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return -1;
    if (RenameByLink(hostFrom, hostTo) != 0) return -1;
  }
  removal.Removed();
  creation.Added();
  return 0;
}

}  // namespace

int RenameNew(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  bool unlooked = false;
  if (!detail::HostPathToActOn(from, hostFrom, unlooked) || !HostPath(to, hostTo)) return -1;
  if (RenameNewOnHost(hostFrom, hostTo) == 0) return 0;
  if (errno != ENOENT || !unlooked) return -1;
  // The name found was gone: the walk again, looking, finds the spelling meant, if any.
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  return RenameNewOnHost(hostFrom, hostTo);
}

int CopyLink(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  std::vector<char> text(256);
  for (;;) {
    const ssize_t length = readlink(hostFrom.c_str(), text.data(), text.size());
    if (length < 0) return -1;
    if (static_cast<std::size_t>(length) < text.size()) {
      return symlink(std::string(text.data(), static_cast<std::size_t>(length)).c_str(),
                     hostTo.c_str());
    }
    text.resize(text.size() * 2);
  }
}

int CreateLike(const char* path, int model) {
  detail::ForgetHandleSeen();
  struct stat st;
  if (fstat(model, &st) != 0) return -1;
  std::string host;
  if (!HostPath(path, host)) return -1;
  // Created for the owner alone, then given the model's bits: a umask may narrow a new file's
  // mode, never the copy's; set-id bits are not carried.
  const int handle = open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (handle < 0) return -1;
  if (fchmod(handle, st.st_mode & 0777) == 0) return handle;
  const detail::ErrnoGuard keep;
  close(handle);
  unlink(host.c_str());
  return -1;
}

int CommitDirectory(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const int handle = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) return -1;
  const int synced = fsync(handle);
  const detail::ErrnoGuard keep;
  close(handle);
  return synced;
}

}  // namespace dos
