// The log file CULLER.LOG and the trace lines that appear while DEBUG.XXX exists.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <ctime>

#include "culler.h"
#include "dos.h"

void OpenLog() { LogFile = dos::OpenStream(kLogName, "at"); }

void LogOpened() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char opened[80];
  std::strftime(opened, sizeof opened, "\n[Culler log file opened: %B %d, %Y at %H:%M.%S]", &local);
  Log("%s", opened);
}

void DebugMemory(const char* Moment) {
  const std::uint64_t free = dos::FreeMemory();
  Debug("Memory left @ %s: %ldk (FCL) %ldk (CL)", Moment, static_cast<long>(free >> 10),
        static_cast<long>(free / 1024));
}

namespace {
bool paused = false;
}  // namespace

void PauseLog(bool Paused) { paused = Paused; }

// One entry and its line end; /L (OkLogEntry 0), a pause or a log that could not be opened
// silence it. Each entry reaches the file before the action it reports is taken: a run killed at
// any moment leaves in the log every file it deleted.
void Log(const char* Entry, ...) {
  char line[kMessageSize];
  va_list args;
  va_start(args, Entry);
  std::vsnprintf(line, sizeof line, Entry, args);
  va_end(args);
  if (OkLogEntry == 1 && !paused && LogFile != nullptr) {
    std::fputs(line, LogFile);
    std::fputc('\n', LogFile);
    std::fflush(LogFile);
  }
}

namespace {

// Whether the debug marker is in the current directory. It is looked for again whenever an entry
// of that directory has changed since the last look, so a marker created or deleted during a run
// counts from the next trace call on, and a run without one costs no lookup per call. Testing for
// the marker must not disturb an error number the caller is about to read.
bool Tracing() {
  static std::uint64_t lookedAt = 0;
  static bool present = false;
  const int callersError = errno;
  const std::uint64_t version = dos::DirectoryVersion(".");
  if (version == 0 || version != lookedAt) {
    present = dos::Exists(kDebugMarker) == 0;
    lookedAt = version;
  }
  errno = callersError;
  return present;
}

}  // namespace

// Trace lines bypass /L: the gate is opened for this one line and closed again.
void Debug(const char* String, ...) {
  if (!Tracing()) return;
  char message[kMessageSize];
  va_list args;
  va_start(args, String);
  std::vsnprintf(message, sizeof message, String, args);
  va_end(args);
  const bool reopened = OkLogEntry == 0;
  if (reopened) OkLogEntry = 1;
  Log("DEBUG: %s", message);
  if (reopened) OkLogEntry = 0;
}
