// One run at a time, and what may change beside it: the run lock files, the signals that ask a
// run to stop, and the stamps that tell whether a file was changed meanwhile.
//
// The lock is an fcntl lock on a file of its own: the kernel drops it when the process ends,
// however it ends (kill -9 leaves no lock behind), and NFS (through its lock manager) and SMB
// mounts carry fcntl locks to the server, so that runs on several machines keep apart too.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos.h"
#include "hostfs.h"

namespace dos {
namespace {

struct HeldLock {
  std::string hostPath;
  int handle;
};
std::vector<HeldLock> held;

// The process id the holder wrote into the lock file; 0 when it cannot be read.
long WrittenHolder(int handle) {
  char text[32] = "";
  const ssize_t got = pread(handle, text, sizeof text - 1, 0);
  if (got <= 0) return 0;
  text[got] = '\0';
  return std::strtol(text, nullptr, 10);
}

// Who holds the lock on the file open as `handle`: the kernel's answer where it knows one (on a
// network file system it may not), else the id the holder wrote.
long Holder(int handle) {
  struct flock probe {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  if (fcntl(handle, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0) {
    return probe.l_pid;
  }
  return WrittenHolder(handle);
}

// True while `handle` is still the file of that name: a holder removes its lock file on the way
// out, and a lock taken on the removed file keeps nobody out.
bool StillNamed(int handle, const std::string& hostPath) {
  struct stat open {};
  struct stat named {};
  return fstat(handle, &open) == 0 && stat(hostPath.c_str(), &named) == 0 &&
         open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void WriteHolder(int handle) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(handle, 0) == 0) {
    [[maybe_unused]] const ssize_t written = pwrite(handle, text, static_cast<size_t>(length), 0);
  }
}

volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NoteStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Opens the host file a stamp or a look at its writers is read through: not held up by a file
// that is no plain file (a FIFO waits for a writer). -1 with errno.
int OpenToLookAt(const std::string& host) {
  return open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

// Network file systems that grant a lease only where the server lends the client the file (NFS
// a delegation, SMB an oplock), and refuse it otherwise as for a writer.
bool LeasesLentByTheServer(const struct statfs& fs) {
  switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
      return true;
    default:
      return false;
  }
}

// A lease refused where the server did not lend the file says nothing of writers. Elsewhere (a
// local disk, and file systems in user space or shared into a virtual machine, whose leases the
// kernel here grants as on a local disk) a refusal is a writer's.
Writers WritersOfRefusedLease(int handle) {
  struct statfs fs;
  if (fstatfs(handle, &fs) == 0 && LeasesLentByTheServer(fs)) return Writers::kCannotTell;
  return Writers::kSome;
}

// A read lease is granted only while no handle on the file is open for writing, anywhere on the
// host; it is given back at once, so that nobody ever waits on it. A writer that opens the file
// while it is held breaks it, and the kernel tells this process so by SIGIO, whose default
// action ends a process: where nothing here handles that signal, it is ignored meanwhile.
Writers WritersOf(int handle) {
  struct sigaction unhandled {};
  const bool quieted = sigaction(SIGIO, nullptr, &unhandled) == 0 &&
                       (unhandled.sa_flags & SA_SIGINFO) == 0 && unhandled.sa_handler == SIG_DFL &&
                       signal(SIGIO, SIG_IGN) != SIG_ERR;
  Writers writers = Writers::kCannotTell;
  if (fcntl(handle, F_SETLEASE, F_RDLCK) == 0) {
    fcntl(handle, F_SETLEASE, F_UNLCK);
    writers = Writers::kNone;
  } else if (errno == EAGAIN) {
    writers = WritersOfRefusedLease(handle);
  }
  if (quieted) sigaction(SIGIO, &unhandled, nullptr);
  return writers;
}

}  // namespace

namespace {

// The stamp of a file whose status `st` gives.
void StampFromStatus(const struct stat& st, FileStamp& stamp) {
  constexpr std::int64_t kNano = 1000000000;
  stamp.exists = true;
  stamp.volume = static_cast<std::uint64_t>(st.st_dev);
  stamp.file = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.modified = static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNano + st.st_mtim.tv_nsec;
  stamp.changed = static_cast<std::int64_t>(st.st_ctim.tv_sec) * kNano + st.st_ctim.tv_nsec;
  stamp.readOnly = (detail::ModeAttributes(st) & kReadOnly) != 0;
}

// The stamp of the file this layer's own look opened as `handle`.
bool StampOfLook(int handle, FileStamp& stamp) {
  struct stat st {};
  if (fstat(handle, &st) != 0) return false;
  StampFromStatus(st, stamp);
  return true;
}

}  // namespace

// A handle the layer has just opened is as its open saw it: its status is not asked again.
bool StampOfHandle(int handle, FileStamp& stamp) {
  struct stat st {};
  if (!detail::SeenAsOpened(handle, st) && fstat(handle, &st) != 0) return false;
  StampFromStatus(st, stamp);
  return true;
}

bool StampOf(const char* path, FileStamp& stamp) {
  stamp = FileStamp{};
  std::string host;
  if (!HostPath(path, host)) return errno == ENOENT;
  const int handle = OpenToLookAt(host);
  if (handle < 0) return errno == ENOENT;
  const bool read = StampOfLook(handle, stamp);
  close(handle);
  return read;
}

bool StampOf(const char* path, FileStamp& stamp, Writers& writers) {
  stamp = FileStamp{};
  writers = Writers::kCannotTell;
  std::string host;
  if (!HostPath(path, host)) return errno == ENOENT;
  const int handle = OpenToLookAt(host);
  if (handle < 0) {
    writers = errno == ENOENT ? Writers::kNone : Writers::kCannotTell;
    return errno == ENOENT;
  }
  writers = WritersOf(handle);
  // After the look at the writers: the stamp tells what the file holds once none is left.
  const bool read = StampOfLook(handle, stamp);
  close(handle);
  return read;
}

int LockRun(const char* path, long& holder) {
  holder = 0;
  std::string host;
  if (!HostPath(path, host)) return -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const int handle = open(host.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0) return -1;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(handle, F_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) holder = Holder(handle);
      close(handle);
      errno = (error == EACCES) ? EAGAIN : error;
      return -1;
    }
    if (!StillNamed(handle, host)) {
      close(handle);  // taken on a file its holder had just removed: try the new one
      continue;
    }
    WriteHolder(handle);
    held.push_back({host, handle});
    return 0;
  }
  errno = EAGAIN;
  return -1;
}

void ReleaseRunLocks() {
  // Each file is removed while it is still locked, so that no other run takes a lock on it in
  // between and keeps it as its own after it is gone.
  for (const HeldLock& lock : held) unlink(lock.hostPath.c_str());
  for (const HeldLock& lock : held) close(lock.handle);
  held.clear();
}

void CatchStopRequests() {
  // A closed standard output (a pipe whose reader has gone) must not end a run half done: the
  // write fails instead, and the run goes on to its own end.
  std::signal(SIGPIPE, SIG_IGN);
  for (const int signal : kStopSignals) {
    struct sigaction handler {};
    handler.sa_handler = NoteStop;
    handler.sa_flags = SA_RESTART;
    sigemptyset(&handler.sa_mask);
    sigaction(signal, &handler, nullptr);
  }
}

namespace detail {

bool StopsCaught() {
  struct sigaction current {};
  return sigaction(SIGTERM, nullptr, &current) == 0 && current.sa_handler == NoteStop;
}

void AddStopSignals(sigset_t& set) {
  for (const int signal : kStopSignals) sigaddset(&set, signal);
}

}  // namespace detail

const char* StopRequested() {
  switch (stopSignal) {
    case 0:
      return nullptr;
    case SIGINT:
      return "SIGINT, an interrupt";
    case SIGTERM:
      return "SIGTERM, a termination request";
    case SIGQUIT:
      return "SIGQUIT, a quit request";
    default:
      return "SIGHUP, the terminal hung up";
  }
}

}  // namespace dos
