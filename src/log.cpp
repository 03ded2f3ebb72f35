// The log file CULLER.LOG and the trace lines that appear while DEBUG.XXX exists.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

#include "culler.h"
#include "dos.h"

namespace {

// Room on the disk is kept set aside for the log, so that however full the disk gets, the
// shutdown report fits: when no more can be set aside, the ordinary lines stop and the room left
// is the report's.
constexpr std::int64_t kReportRoom = 2048;
// Room is set aside for the lines to come too, an eighth of what the log holds, up to 256 KiB:
// a long run asks for room once every many lines, not once every 2 KiB of them.
constexpr std::int64_t kMostAhead = 256 * 1024;
int roomHandle = -1;          // the log, opened apart to set room aside for it
std::int64_t reservedTo = 0;  // the length the log can grow to in the room set aside
// The log's length when it was last asked, and at most how many bytes were written since: the
// length is asked again only when it could have come near the room's end.
std::int64_t knownLength = 0;
std::int64_t writtenSince = 0;
bool keepingRoom = false;  // ordinary lines are not written: the room left is the report's
bool reportBegun = false;

// Sets room aside ahead of the log when what is left comes near the report's size, once at most
// `written` more bytes have been written to it.
void KeepRoomForReport(std::int64_t written) {
  if (roomHandle < 0 || keepingRoom) return;
  writtenSince += written;
  if (knownLength + writtenSince + kReportRoom <= reservedTo) return;
  const std::int64_t length = dos::FileLength(roomHandle);
  knownLength = length < 0 ? 0 : length;
  writtenSince = 0;
  if (length < 0 || length + kReportRoom <= reservedTo) return;
  const int callersError = errno;
  const std::int64_t ahead = std::min(length / 8, kMostAhead);
  // Where the disk has not that much room left, the report's room alone is asked for.
  if (ahead > 0 && dos::Reserve(roomHandle, length + 2 * kReportRoom + ahead) == 0) {
    reservedTo = length + 2 * kReportRoom + ahead;
  } else if (dos::Reserve(roomHandle, length + 2 * kReportRoom) == 0) {
    reservedTo = length + 2 * kReportRoom;
  } else if (errno == ENOSPC) {
    keepingRoom = true;
  } else {  // a file system that cannot set room aside: the log writes as it can
    dos::Close(roomHandle);
    roomHandle = -1;
  }
  errno = callersError;
}

// At most how many bytes `line` and its line end take in the log: a text stream writes each line
// end as CR LF.
std::int64_t MostBytesWritten(const char* line) {
  std::int64_t bytes = 2;
  for (const char* c = line; *c != '\0'; ++c) bytes += *c == '\n' ? 2 : 1;
  return bytes;
}

bool markerDue = true;
bool markerPresent = false;
// Where the debug marker is looked for: the main directory, which is current as the log is
// opened, named in full there, so that a look asks the host nothing about the current directory.
std::string markerPath = kDebugMarker;

}  // namespace

void NameDebugMarker() {
  char here[kHostPathSize];
  markerPath = kDebugMarker;
  if (!dos::GetCurrentDir(here, sizeof here)) return;
  std::string folder = here;
  const bool dosForm = folder.find('\\') != std::string::npos || folder.find(':') == 1;
  const char separator = dosForm ? '\\' : '/';
  if (!folder.empty() && folder.back() != separator) folder += separator;
  markerPath = folder + kDebugMarker;
}

void OpenLog() {
  NameDebugMarker();
  LogFile = dos::OpenStream(kLogName, "at");
  if (LogFile != nullptr) roomHandle = dos::Open(kLogName, dos::kWrite);
  reservedTo = 0;  // asks the log's length at once
  KeepRoomForReport(0);
}

void LogShutdownReport() { reportBegun = true; }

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
  if (OkLogEntry == 1 && !paused && LogFile != nullptr && (reportBegun || !keepingRoom)) {
    std::fputs(line, LogFile);
    std::fputc('\n', LogFile);
    std::fflush(LogFile);
    KeepRoomForReport(MostBytesWritten(line));
  }
}

namespace {

// Whether the debug marker is in the main directory. It is looked for at the first trace call
// of a run and again at the first one after each directory of the pass has begun, so that a
// marker created or deleted during a run counts from the next directory on, while a trace call
// in between costs no system call. Looking for the marker must not disturb an error number the
// caller is about to read.
bool Tracing() {
  if (markerDue) {
    const int callersError = errno;
    markerPresent = dos::Exists(markerPath.c_str()) == 0;
    markerDue = false;
    errno = callersError;
  }
  return markerPresent;
}

}  // namespace

void LookForDebugMarker() { markerDue = true; }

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
