// bye: the one way the program ends, with the shutdown report and the copy-back of a run.
#include <cstdarg>
#include <cstdlib>
#include <ctime>

#include "culler.h"
#include "dos.h"

namespace {

void LogShutdownTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char clock[80];
  std::strftime(clock, sizeof clock, "%H:%M.%S", &local);
  Log(">>> Shutting down %s at %s", kTitle, clock);
}

void LogTotals() {
  Log("\xAF\xAF\xAF Total number of files removed %ld (%ldk).", static_cast<long>(TotalFiles),
      static_cast<long>(TotalBytes >> 10));
  Log("    Total number of remaining files %ld (%ldk)", static_cast<long>(TotalRemaining),
      static_cast<long>(TotalRbytes >> 10));
}

// A recovery that failed leaves the listings as the interrupted run left them, and the archive
// holds the only good copy. Without the marker the next start would be a normal run whose backup
// replaces that archive, so the marker stays and the next start tries the recovery again.
constexpr unsigned char kRecoveryFailed = 14;

// A run was in progress (or a crash recovery just ended): settle its work files, report its
// totals and remove the crash marker.
void FinishRun(unsigned char ErrorNumber) {
  con::Clear();
  FinalMove(ErrorNumber == 0 ? 0 : 1);
  if (ErrorNumber != 30) LogTotals();
  if (ErrorNumber == kRecoveryFailed) {
    Log("ERR: %s is kept: the next start tries the recovery again (delete it to run normally).",
        kCrashMarker);
    return;
  }
  dos::Remove(kCrashMarker);
}

}  // namespace

void bye(unsigned char ErrorNumber, const char* ErrorText, ...) {
  char reason[kMessageSize];
  va_list args;
  va_start(args, ErrorText);
  std::vsnprintf(reason, sizeof reason, ErrorText, args);
  va_end(args);

  LogShutdownTime();
  Log("    Reason: %s", reason);
  if (ErrorNumber != 0) Log("    Code: %d", static_cast<int>(ErrorNumber));
  if (FileExist(kCrashMarker)) FinishRun(ErrorNumber);

  con::ShowCursor(true);
  // A line of its own, so that the shell's prompt starts on the next.
  std::printf("%s finished run%s\n", kTitle,
              ErrorNumber == 0 ? "." : " -- check CULLER.LOG for further information!");
  DebugMemory("end");

  std::fflush(nullptr);
  if (LogFile != nullptr) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  std::exit(ErrorNumber);
}
