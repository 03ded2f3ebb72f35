// Disks, memory, the DOS version and SHARE stand-ins, and child processes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos.h"
#include "hostfs.h"

extern char** environ;

namespace dos {
namespace {

// A program named by a host path ("/usr/bin/unzip", as COMSPEC or a PATH search gives it) is
// started as named; any other name is a DOS path.
bool ProgramHostPath(const char* program, std::string& host) {
  if (program[0] == '/' && std::strchr(program, '\\') == nullptr) {
    host = program;
    return true;
  }
  return HostPath(program, host);
}

// Nothing here looks a name up while a child runs, so the signals that tell of directory changes
// queued for the directory index are held until the child has ended, and then come as one.
int WaitFor(pid_t child) {
  sigset_t held;
  sigset_t previous;
  sigemptyset(&held);
  detail::AddIndexSignals(held);
  pthread_sigmask(SIG_BLOCK, &held, &previous);
  int status = 0;
  pid_t waited = 0;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  detail::TakeHeldIndexSignals();
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (waited < 0) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

bool DiskFree(char driveLetter, std::uint64_t& freeBytes) {
  std::string directory = ".";
  if (driveLetter != 0 && !detail::DriveRoot(driveLetter, directory)) return false;
  struct statvfs fileSystem;
  if (statvfs(directory.c_str(), &fileSystem) != 0) return false;
  freeBytes = std::uint64_t(fileSystem.f_bavail) * std::uint64_t(fileSystem.f_frsize);
  return true;
}

bool FreeSpaceAt(const char* path, std::uint64_t& freeBytes) {
  std::string host;
  struct statvfs fileSystem;
  if (!HostPath(path, host) || statvfs(host.c_str(), &fileSystem) != 0) return false;
  freeBytes = std::uint64_t(fileSystem.f_bavail) * std::uint64_t(fileSystem.f_frsize);
  return true;
}

std::uint64_t FreeMemory() {
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  if (pages < 0 || pageSize < 0) return 0;
  return std::uint64_t(pages) * std::uint64_t(pageSize);
}

int Spawn(const char* program, const char* const argv[], bool quietOutput) {
  if (program == nullptr || program[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  std::string host;
  if (!ProgramHostPath(program, host)) return -1;
  const char* const lone[] = {program, nullptr};
  const char* const* arguments = (argv != nullptr && argv[0] != nullptr) ? argv : lone;
  std::fflush(nullptr);  // the child writes to the same console and files after what we wrote
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quietOutput) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // While the program carries out stops itself, its children finish what they do: a stop asked
  // for from the terminal or by systemd reaches the whole group, and would cut them short.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (detail::StopsCaught()) {
    sigset_t childMask;
    pthread_sigmask(SIG_SETMASK, nullptr, &childMask);
    detail::AddStopSignals(childMask);
    posix_spawnattr_setsigmask(&attributes, &childMask);
    // The program's own ignored SIGPIPE is no business of the commands it starts.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  // A folder watched here makes every change the child makes in it cost the child an event queued
  // for this process: the archiver filling the backup's check folder would pay for thousands.
  // The indexes are given up instead, and read afresh once they are needed again.
  detail::ForgetIndexes();
  pid_t child = 0;
  const int failure = posix_spawn(&child, host.c_str(), &actions, &attributes,
                                  const_cast<char* const*>(arguments), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failure != 0) {
    errno = failure;
    return -1;
  }
  return WaitFor(child);
}

bool ProgramExists(const char* program) {
  std::string host;
  struct stat st;
  return program != nullptr && program[0] != '\0' && ProgramHostPath(program, host) &&
         stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void PreferProgramsBesideThisOne() {}

}  // namespace dos
