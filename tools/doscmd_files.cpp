// The host's side of COPY on POSIX: reading a directory, and copying one file through a
// temporary file beside its target that is renamed over it only when complete.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "doscmd.h"

namespace doscmd {
namespace {

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on an error.
ssize_t ReadFull(int fd, char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

constexpr std::size_t kChunk = std::size_t{64} * 1024;

bool CopyBytes(int from, int to) {
  static char buffer[kChunk];
  for (;;) {
    const ssize_t n = ReadFull(from, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!WriteAll(to, buffer, static_cast<std::size_t>(n))) return false;
  }
}

// Reads both files from their start and compares them byte for byte.
bool SameContents(int a, int b) {
  static char bufferA[kChunk], bufferB[kChunk];
  if (lseek(a, 0, SEEK_SET) != 0 || lseek(b, 0, SEEK_SET) != 0) return false;
  for (;;) {
    const ssize_t n = ReadFull(a, bufferA, sizeof bufferA);
    const ssize_t m = ReadFull(b, bufferB, sizeof bufferB);
    if (n < 0 || n != m) return false;
    if (n == 0) return true;
    if (std::memcmp(bufferA, bufferB, static_cast<std::size_t>(n)) != 0) return false;
  }
}

// A temporary file beside the target that becomes the target only when it is complete.
class PendingFile {
 public:
  explicit PendingFile(const std::string& targetDir) : path_(targetDir + "/~copy-XXXXXX") {
    fd_ = mkostemp(path_.data(), O_CLOEXEC);
  }
  ~PendingFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_) unlink(path_.c_str());
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  int fd() const { return fd_; }
  bool Commit(const std::string& target) {
    const int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 || rename(path_.c_str(), target.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool committed_ = false;
};

class SourceFile {
 public:
  explicit SourceFile(const std::string& path) : fd_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~SourceFile() {
    if (fd_ >= 0) close(fd_);
  }
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

void SyncDirectory(const std::string& hostDir) {
  const int fd = open(hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

std::string ParentOf(const std::string& hostPath) {
  const std::size_t slash = hostPath.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : hostPath.substr(0, slash);
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  return dir == "/" ? dir + name : dir + "/" + name;
}

bool ListDirectory(const std::string& hostDir, Words& names) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
  closedir(dir);
  return true;
}

// Copies one file onto `target`, keeping the source's modification time; with `verify` the
// written copy is read back and compared before it replaces the target. False with what went
// wrong, in DOS's words where it has some.
bool CopyOne(const std::string& source, const std::string& target, bool verify,
             std::string& error) {
  struct stat from {};
  struct stat existing {};
  const bool replacing = stat(target.c_str(), &existing) == 0;
  SourceFile input(source);
  if (input.fd() < 0 || fstat(input.fd(), &from) != 0) {
    error = Reason("Cannot read " + source);
    return false;
  }
  if (replacing && existing.st_dev == from.st_dev && existing.st_ino == from.st_ino) {
    error = "File cannot be copied onto itself - " + target;
    return false;
  }
  if (replacing && (!S_ISREG(existing.st_mode) || (existing.st_mode & S_IWUSR) == 0)) {
    error = "Access denied - " + target;
    return false;
  }
  PendingFile output(ParentOf(target));
  if (output.fd() < 0) {
    error = Reason("Cannot write into " + ParentOf(target));
    return false;
  }
  const struct timespec times[2] = {from.st_atim, from.st_mtim};
  const mode_t mode = replacing ? (existing.st_mode & 07777) : NewFileMode();
  if (!CopyBytes(input.fd(), output.fd()) || fchmod(output.fd(), mode) != 0 ||
      futimens(output.fd(), times) != 0 || fsync(output.fd()) != 0) {
    error = Reason("Cannot write " + target);
    return false;
  }
  if (verify && !SameContents(input.fd(), output.fd())) {
    error = "Verify error - " + target;
    return false;
  }
  if (!output.Commit(target)) {
    error = Reason("Cannot replace " + target);
    return false;
  }
  return true;
}

bool IsDirectory(const std::string& hostPath) {
  struct stat st {};
  return stat(hostPath.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& hostPath) {
  struct stat st {};
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace doscmd
