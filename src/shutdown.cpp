// bye: the one way the program ends, with the shutdown report and the copy-back of a run.
#include <cstdarg>
#include <cstdlib>
#include <ctime>
#include <string>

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
constexpr unsigned char kCompletedWithErrors = 32;

// Who may settle and remove the crash marker: only the run that wrote it, or the recovery that
// acts on it. A marker found by any other end is left for the recovery.
enum class MarkerOwner { kNone, kRun, kRecovery };
MarkerOwner owner = MarkerOwner::kNone;

// The run's work files: after a complete run its listings are copied back. A complete run whose
// listings did not all reach the data directory ends as completed with errors, naming them.
void SettleWorkFiles(unsigned char& ErrorNumber, char (&reason)[kMessageSize]) {
  const std::string notCopied = FinalMove(ErrorNumber == 0 ? 0 : 1);
  if (ErrorNumber != 0 || notCopied.empty()) return;
  ErrorNumber = kCompletedWithErrors;
  std::snprintf(reason, sizeof reason, "Completed with errors -- new listings not in place: %s",
                notCopied.c_str());
}

// A run was in progress (or a crash recovery just ended): report its totals and remove the
// crash marker.
void EndRun(unsigned char ErrorNumber) {
  if (ErrorNumber != 30) LogTotals();
  if (ErrorNumber == kRecoveryFailed) {
    Log("ERR: %s is kept: the next start tries the recovery again (delete it to run normally).",
        kCrashMarker);
    return;
  }
  dos::Remove(kCrashMarker);
}

}  // namespace

void CrashMarkerWritten() { owner = MarkerOwner::kRun; }

void CrashMarkerRecovering() { owner = MarkerOwner::kRecovery; }

void bye(unsigned char ErrorNumber, const char* ErrorText, ...) {
  PauseLog(false);  // however the run ends, its log says so
  char reason[kMessageSize];
  va_list args;
  va_start(args, ErrorText);
  std::vsnprintf(reason, sizeof reason, ErrorText, args);
  va_end(args);

  const bool runEnds = owner != MarkerOwner::kNone && FileExist(kCrashMarker);
  if (runEnds) con::Clear();
  // The recovery clears the interrupted run's work drive itself.
  if (runEnds && owner == MarkerOwner::kRun) SettleWorkFiles(ErrorNumber, reason);

  LogShutdownReport();
  LogShutdownTime();
  Log("    Reason: %s", reason);
  if (ErrorNumber != 0) Log("    Code: %d", static_cast<int>(ErrorNumber));
  if (runEnds) EndRun(ErrorNumber);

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
