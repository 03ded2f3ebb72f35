// faultinject: a preloaded library (LD_PRELOAD) that makes one system call of culler fail, so that
// a test can show what a run leaves when the disk fails it at any point. The call is chosen by
// the environment:
//
//   FAULT_CALL   write, rename, renameat2, unlink (also relative to a folder kept open), linkat
//                or fsync
//   FAULT_AT     which call of that kind fails, counted from 1 (only calls that match FAULT_PATH)
//   FAULT_PATH   a text the call's path holds (for write and fsync: the path of the open file;
//                for rename and link: "FROM TO"); ending in $, the text the path ends with;
//                empty: every call counts
//   FAULT_ERRNO  the error it fails with (a number; EIO when not given)
//   FAULT_SHARE  a text a path holds: the files whose path holds it lie on a network share that
//                grants no lease (NFS without a delegation, SMB without an oplock): F_SETLEASE
//                fails on them with EAGAIN, as for a writer, and fstatfs says NFS
//   FAULT_FUSE   a text a path holds: the files whose path holds it lie on a file system in user
//                space (fstatfs says FUSE), whose leases the kernel here grants as on a local disk
//   FAULT_TRACE  a file to which every write-side call of these kinds is appended as it is made,
//                a line each ("fsync PATH", "rename FROM TO", "renameat2 FROM TO", "unlink
//                PATH", "linkat FROM TO"), so that a test can check the order of syncs and
//                renames; no call fails unless FAULT_CALL is set too, and the one that fails
//                is written as "fail CALL PATH"
//
// Only the program named culler (or culler144) is touched: the command processor and the
// archivers it starts run as they are.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Fault {
  std::string call;
  std::string path;
  long at = 0;
  int error = EIO;
  bool armed = false;
  std::string trace;
  std::string share;
  std::string fuse;
};

const Fault& TheFault() {
  static const Fault fault = [] {
    Fault f;
    const char* call = std::getenv("FAULT_CALL");
    const char* at = std::getenv("FAULT_AT");
    const char* path = std::getenv("FAULT_PATH");
    const char* error = std::getenv("FAULT_ERRNO");
    const char* program = program_invocation_short_name;
    const bool culler = program != nullptr && std::strncmp(program, "culler", 6) == 0;
    const char* trace = std::getenv("FAULT_TRACE");
    if (culler && trace != nullptr) f.trace = trace;
    const char* share = std::getenv("FAULT_SHARE");
    if (culler && share != nullptr) f.share = share;
    const char* fuse = std::getenv("FAULT_FUSE");
    if (culler && fuse != nullptr) f.fuse = fuse;
    f.armed = call != nullptr && at != nullptr && culler;
    if (!f.armed) return f;
    f.call = call;
    f.at = std::atol(at);
    if (path != nullptr) f.path = path;
    if (error != nullptr) f.error = std::atoi(error);
    return f;
  }();
  return fault;
}

std::string PathOf(int handle) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  const ssize_t length = readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

std::atomic<long> seen{0};

// Appends one line of the trace, with the real write so that it does not trace itself.
void Trace(const char* call, const std::string& what) {
  const Fault& fault = TheFault();
  if (fault.trace.empty()) return;
  static const auto next =
      reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
  const int handle = open(fault.trace.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (handle < 0) return;
  const std::string line = std::string(call) + " " + what + "\n";
  next(handle, line.data(), line.size());
  close(handle);
}

// True when this call is the one to fail; errno is then set.
bool Fails(const char* call, const std::string& path) {
  const Fault& fault = TheFault();
  if (!fault.armed || fault.call != call) return false;
  if (fault.path.ends_with('$')) {
    if (!path.ends_with(fault.path.substr(0, fault.path.size() - 1))) return false;
  } else if (!fault.path.empty() && path.find(fault.path) == std::string::npos) {
    return false;
  }
  if (++seen != fault.at) return false;
  Trace("fail", std::string(call) + " " + path);
  errno = fault.error;
  return true;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool Holds(int handle, const std::string& text) {
  return !text.empty() && PathOf(handle).find(text) != std::string::npos;
}

bool OnShare(int handle) { return Holds(handle, TheFault().share); }

}  // namespace

extern "C" {

ssize_t write(int handle, const void* bytes, size_t count) {
  static const auto next = Next<ssize_t (*)(int, const void*, size_t)>("write");
  if (TheFault().armed && TheFault().call == "write" && Fails("write", PathOf(handle))) return -1;
  return next(handle, bytes, count);
}

int rename(const char* from, const char* to) {
  static const auto next = Next<int (*)(const char*, const char*)>("rename");
  if (Fails("rename", std::string(from) + " " + to)) return -1;
  Trace("rename", std::string(from) + " " + to);
  return next(from, to);
}

int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  if (Fails("renameat2", std::string(from) + " " + to)) return -1;
  Trace("renameat2", std::string(from) + " " + to);
  return next(fromDir, from, toDir, to, flags);
}

int unlink(const char* path) {
  static const auto next = Next<int (*)(const char*)>("unlink");
  if (Fails("unlink", path)) return -1;
  Trace("unlink", path);
  return next(path);
}

// The layer removes the files of a folder it keeps open (a descriptor opened with O_PATH)
// relative to it: such a removal is an unlink of the whole path. Other removals relative to a
// descriptor (a tree removed) are left as they are.
int unlinkat(int dir, const char* name, int flags) {
  static const auto next = Next<int (*)(int, const char*, int)>("unlinkat");
  const int status = dir == AT_FDCWD || flags != 0 ? -1 : fcntl(dir, F_GETFL);
  if (status < 0 || (status & O_PATH) == 0) return next(dir, name, flags);
  const std::string path = PathOf(dir) + "/" + name;
  if (Fails("unlink", path)) return -1;
  Trace("unlink", path);
  return next(dir, name, flags);
}

int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const auto next = Next<int (*)(int, const char*, int, const char*, int)>("linkat");
  if (Fails("linkat", std::string(from) + " " + to)) return -1;
  Trace("linkat", std::string(from) + " " + to);
  return next(fromDir, from, toDir, to, flags);
}

int fsync(int handle) {
  static const auto next = Next<int (*)(int)>("fsync");
  const std::string path = TheFault().armed || !TheFault().trace.empty() ? PathOf(handle) : "";
  if (TheFault().armed && TheFault().call == "fsync" && Fails("fsync", path)) return -1;
  Trace("fsync", path);
  return next(handle);
}

// Every command of fcntl takes one argument at most, an int or a pointer, passed on as it came.
int fcntl(int handle, int command, ...) {
  static const auto next = Next<int (*)(int, int, ...)>("fcntl");
  va_list rest;
  va_start(rest, command);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if (command == F_SETLEASE && OnShare(handle)) {
    errno = EAGAIN;
    return -1;
  }
  return next(handle, command, argument);
}

int fstatfs(int handle, struct statfs* fs) {
  static const auto next = Next<int (*)(int, struct statfs*)>("fstatfs");
  const int result = next(handle, fs);
  if (result == 0 && OnShare(handle)) fs->f_type = 0x6969;                     // NFS
  if (result == 0 && Holds(handle, TheFault().fuse)) fs->f_type = 0x65735546;  // FUSE
  return result;
}

}  // extern "C"
