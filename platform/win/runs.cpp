// One run at a time and stops asked for, on Windows: a lock file held with LockFileEx, and a
// console control handler that notes Ctrl-C, Ctrl-Break and the closing of the console, a
// log-off or a shutdown.
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "dos.h"
#include "winhost.h"

namespace dos {
namespace {

struct HeldLock {
  std::string host;
  HANDLE file;
};
std::vector<HeldLock>& HeldLocks() {
  static std::vector<HeldLock> locks;
  return locks;
}

// The lock covers one byte far past the process id written at the file's start, so that the
// holder's id stays readable to the one refused.
constexpr DWORD kLockedOffset = 0x7FFFFFFF;

long HolderOf(HANDLE file) {
  char text[32] = {};
  DWORD got = 0;
  OVERLAPPED at{};
  if (!ReadFile(file, text, sizeof text - 1, &got, &at)) return 0;
  return std::strtol(text, nullptr, 10);
}

std::atomic<const char*> stopRequest{nullptr};
// Set with the first stop request, for waits that a stop must end (a key awaited at a prompt).
HANDLE stopEvent = nullptr;

// After a close, a log-off or a shutdown Windows ends the process as soon as the handler returns,
// or once its time is up (5 seconds after a close, WaitToKillAppTimeout at a shutdown). Held
// here, the handler lets the run reach its next safe point and end there, as after Ctrl-C; the
// bound only keeps a host that never ends the process from holding the handler for good.
constexpr DWORD kClosingGrace = 30000;

BOOL WINAPI NoteStop(DWORD event) {
  const char* what = nullptr;
  bool closing = false;
  switch (event) {
    case CTRL_C_EVENT:
      what = "Ctrl-C, an interrupt";
      break;
    case CTRL_BREAK_EVENT:
      what = "Ctrl-Break, an interrupt";
      break;
    case CTRL_CLOSE_EVENT:
      what = "the console closed, a hang-up";
      closing = true;
      break;
    case CTRL_LOGOFF_EVENT:
      what = "a log-off, a hang-up";
      closing = true;
      break;
    case CTRL_SHUTDOWN_EVENT:
      what = "a shutdown, a hang-up";
      closing = true;
      break;
    default:
      return FALSE;
  }
  const char* none = nullptr;
  stopRequest.compare_exchange_strong(none, what);
  SetEvent(stopEvent);
  // The run ends the process from its own thread when it stops: this wait ends with it.
  if (closing) Sleep(kClosingGrace);
  return TRUE;
}

}  // namespace

namespace detail {

HANDLE StopEvent() { return stopEvent; }

BOOL StopHandler(DWORD event) { return NoteStop(event); }

}  // namespace detail

int LockRun(const char* path, long& holder) {
  holder = 0;
  std::string host;
  if (!HostPath(path, host)) return -1;
  const HANDLE file = CreateFileW(detail::ApiPath(host).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return detail::Failed();
  OVERLAPPED at{};
  at.Offset = kLockedOffset;
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    holder = error == ERROR_LOCK_VIOLATION ? HolderOf(file) : 0;
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      errno = EAGAIN;
    } else if (error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION) {
      errno = ENOLCK;
    } else {
      detail::SetErrno(error);
    }
    return -1;
  }
  const std::string id = std::to_string(GetCurrentProcessId()) + "\r\n";
  DWORD written = 0;
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  SetEndOfFile(file);
  WriteFile(file, id.data(), DWORD(id.size()), &written, nullptr);
  FlushFileBuffers(file);
  HeldLocks().push_back({host, file});
  return 0;
}

void ReleaseRunLocks() {
  for (const HeldLock& lock : HeldLocks()) {
    DeleteFileW(detail::ApiPath(lock.host).c_str());  // shared for deleting: gone at the close
    CloseHandle(lock.file);
  }
  HeldLocks().clear();
}

void CatchStopRequests() {
  if (stopEvent == nullptr) stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(NoteStop, TRUE);
}

const char* StopRequested() { return stopRequest.load(); }

}  // namespace dos
