// The built-in COPY: every file a source pattern matches, into a directory (or onto one named
// file), each written to a temporary file beside its target and renamed over it only when
// complete, so a copy cut short never leaves a half-written target.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <unordered_map>

#include "dos.h"
#include "doscmd.h"

namespace doscmd {
namespace {

struct CopyRequest {
  std::string source;       // as given: a DOS path, wildcards allowed in its name
  std::string destination;  // a DOS directory, or the target file for a single source
  bool verify = false;
};

void Report(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// Reads the words after COPY. False (after saying why) when they do not make a copy.
bool ParseCopy(const Words& arguments, CopyRequest& request) {
  Words names;
  for (const std::string& word : arguments) {
    const bool isSwitch = word.size() == 2 && word[0] == '/';
    if (!isSwitch) {
      names.push_back(word);
    } else if (SameName(word, "/V")) {
      request.verify = true;
    } else if (!SameName(word, "/B") && !SameName(word, "/Y")) {  // binary, no prompt: always so
      Report("Invalid switch - " + word);
      return false;
    }
  }
  if (names.empty()) {
    Report("Required parameter missing");
    return false;
  }
  if (names.size() > 2) {
    Report("Too many parameters - " + names[2]);
    return false;
  }
  request.source = names[0];
  request.destination = names.size() == 2 ? names[1] : ".";
  return true;
}

// The names of a host directory, found by their upper-case form.
using NamesByLetters = std::unordered_multimap<std::string, std::string>;

std::string Letters(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool ReadNames(const std::string& hostDir, NamesByLetters& names) {
  DIR* dir = opendir(hostDir.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = readdir(dir)) names.emplace(Letters(entry->d_name), entry->d_name);
  closedir(dir);
  return true;
}

// The name under which `name` goes into a directory holding `existing`: a file there whose name
// differs only in case is replaced under its own name; without one the new file takes `name`.
// Several such files and none of them spelt exactly alike leave the target unclear, and nothing
// is copied.
bool TargetName(const NamesByLetters& existing, const std::string& name, std::string& target) {
  const auto [first, last] = existing.equal_range(Letters(name));
  const bool exact =
      std::any_of(first, last, [&](const auto& variant) { return variant.second == name; });
  if (exact || first == last) {
    target = name;
    return true;
  }
  if (std::next(first) != last) return false;
  target = first->second;
  return true;
}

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

// Copies one file onto `target`, keeping the source's modification time; with `verify` the
// written copy is read back and compared before it replaces the target. False with what went
// wrong, in DOS's words where it has some.
bool CopyFile(const std::string& source, const std::string& target, bool verify,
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

// Where each source goes: into the destination directory, or onto the one file it names. A
// pattern may land on a file only when that file exists, so that a missing destination
// directory is never taken for a new file's name. An empty target is a name that cannot be told
// apart among the destination's files.
bool PlanTargets(const CopyRequest& request, const Words& names, Words& targets) {
  std::string destination;
  if (!dos::HostPath(request.destination.c_str(), destination)) {
    Report("Invalid directory - " + request.destination);
    return false;
  }
  if (!IsDirectory(destination)) {
    const bool oneFile =
        names.size() == 1 && (!HasWildcards(request.source) || IsRegularFile(destination));
    if (!oneFile || !IsDirectory(ParentOf(destination))) {
      Report("Invalid directory - " + request.destination);
      return false;
    }
    targets.push_back(destination);
    return true;
  }
  NamesByLetters existing;
  const bool readable = ReadNames(destination, existing);
  for (const std::string& name : names) {
    std::string targetName;
    const bool clear = readable && TargetName(existing, name, targetName);
    targets.push_back(clear ? destination + "/" + targetName : std::string());
  }
  return true;
}

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

}  // namespace

int Copy(const Words& arguments) {
  CopyRequest request;
  if (!ParseCopy(arguments, request)) return 1;
  std::string sourceDir;
  const Words names = MatchingNames(request.source);
  if (names.empty() || !HostDirectory(request.source, sourceDir)) {
    Report("File not found - " + request.source);
    return 1;
  }
  Words targets;
  if (!PlanTargets(request, names, targets)) return 1;

  const std::string shownDir = DirectoryPart(request.source);
  // Two sources differing only in case would land on one target: the second is refused.
  std::set<std::string, CaseInsensitiveLess> written;
  int copied = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string error;
    if (targets[i].empty()) {
      error = "Ambiguous target name - " + names[i];
    } else if (!written.insert(targets[i]).second) {
      error = "Would replace a file just copied - " + targets[i];
    } else if (CopyFile(sourceDir + "/" + names[i], targets[i], request.verify, error)) {
      std::printf("%s%s\n", shownDir.c_str(), names[i].c_str());
      ++copied;
      continue;
    }
    Report(error);
  }
  // The copies' new names reach the disk before COPY ends: one sync of each directory written.
  std::set<std::string> writtenDirs;
  for (const std::string& target : written) writtenDirs.insert(ParentOf(target));
  for (const std::string& dir : writtenDirs) SyncDirectory(dir);
  std::printf("%9d file(s) copied\n", copied);
  return copied == static_cast<int>(names.size()) ? 0 : 1;
}

}  // namespace doscmd
