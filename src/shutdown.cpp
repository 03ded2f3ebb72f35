// bye: the one way the program ends, with the shutdown report and the settling of a run's work.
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
constexpr unsigned char kPreviewMade = 33;

// Who may settle and remove the crash marker: only the run that wrote it, or the recovery that
// acts on it. A marker found by any other end is left for the recovery.
enum class MarkerOwner { kNone, kRun, kRecovery };
MarkerOwner owner = MarkerOwner::kNone;

std::string programName = "culler";

// Cron mails what a job writes on the standard error, and systemd keeps it in the journal: a
// run that did not end well says so there in one line, with where its log is.
// The ends that did what was asked: the help screens shown, the archiver table or the inclusion
// file written.
constexpr unsigned char kHelpShown = 24;
constexpr unsigned char kTableMade = 29;
constexpr unsigned char kInclusionMade = 255;

bool OrdinaryEnd(unsigned char ErrorNumber) {
  return ErrorNumber == 0 || ErrorNumber == kPreviewMade || ErrorNumber == kHelpShown ||
         ErrorNumber == kTableMade || ErrorNumber == kInclusionMade;
}

void TellFailure(unsigned char ErrorNumber, const char* reason) {
  if (OrdinaryEnd(ErrorNumber)) return;
  std::fflush(stdout);
  std::fprintf(stderr, "%s: %s (exit code %d", programName.c_str(), reason,
               static_cast<int>(ErrorNumber));
  std::string log;
  if (LogFile != nullptr && !dos::HostPath(kLogName, log)) log = kLogName;
  if (LogFile != nullptr) std::fprintf(stderr, "; log %s", log.c_str());
  std::fputs(")\n", stderr);
}

// What the closing line adds to "finished run": where to look next. A start that wrote no log
// points at none.
const char* ClosingNote(unsigned char ErrorNumber) {
  if (ErrorNumber == 0) return ".";
  if (ErrorNumber == kPreviewMade && ReportFileWritten()) return " -- the report is in CULLER.RPT.";
  if (LogFile != nullptr) return " -- check CULLER.LOG for further information!";
  return OrdinaryEnd(ErrorNumber) ? "." : " -- the lines above say why.";
}

// The run's work files: each listing was placed as its directory was done, and the work drive is
// cleared. A complete run, or one stopped on request, whose listings did not all reach the data
// directory, that left a directory it was asked to process alone because of a fault, or whose
// files could not all go, ends as completed with errors, naming them.
void SettleWorkFiles(unsigned char& ErrorNumber, char (&reason)[kMessageSize]) {
  const bool complete = ErrorNumber == 0 || ErrorNumber == kStopped;
  const std::string notCopied = FinalMove();
  if (!complete) return;
  const std::string leftAlone = ErrorNumber == 0 ? DirectoriesLeftAlone() : std::string();
  const std::string stayed = FilesThatCannotGo();
  if (notCopied.empty() && leftAlone.empty() && stayed.empty()) return;
  std::string why = ErrorNumber == kStopped ? "Stopped on request, and" : "Completed with errors";
  if (!notCopied.empty()) why += " -- new listings not in place: " + notCopied;
  if (!leftAlone.empty()) why += " -- left alone: " + leftAlone;
  if (!stayed.empty()) why += " -- files that could not go: " + stayed;
  ErrorNumber = kCompletedWithErrors;
  CopyText(reason, why.c_str());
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
  if (owner == MarkerOwner::kRun && PlacementInFlight()) {
    Log("ERR: %s is kept: a listing is in place whose files have not all gone; the next start "
        "finishes that.",
        kCrashMarker);
    return;
  }
  dos::Remove(kCrashMarker);
}

}  // namespace

void NameProgram(const char* Argv0) {
  if (Argv0 == nullptr || Argv0[0] == '\0') return;
  programName = Argv0;
  const std::size_t slash = programName.find_last_of("/\\");
  if (slash != std::string::npos) programName.erase(0, slash + 1);
}

void CrashMarkerWritten() { owner = MarkerOwner::kRun; }

void CrashMarkerRecovering() { owner = MarkerOwner::kRecovery; }

void bye(unsigned char ErrorNumber, const char* ErrorText, ...) {
  PauseLog(false);  // however the run ends, its log says so
  char reason[kMessageSize];
  va_list args;
  va_start(args, ErrorText);
  std::vsnprintf(reason, sizeof reason, ErrorText, args);
  va_end(args);

  // A run settles its work files even when its marker has gone: a run whose listings are not in
  // place never ends as complete.
  const bool markerThere = FileExist(kCrashMarker) != 0;
  const bool runEnds =
      owner == MarkerOwner::kRun || (owner == MarkerOwner::kRecovery && markerThere);
  if (runEnds) con::Clear();
  if (owner == MarkerOwner::kRun && !markerThere) {
    Log("ERR: %s was removed while the run was in progress.", kCrashMarker);
  }
  // The recovery clears the interrupted run's work drive itself.
  if (runEnds && owner == MarkerOwner::kRun) SettleWorkFiles(ErrorNumber, reason);

  LogShutdownReport();
  LogShutdownTime();
  Log("    Reason: %s", reason);
  if (ErrorNumber != 0) Log("    Code: %d", static_cast<int>(ErrorNumber));
  if (runEnds) EndRun(ErrorNumber);

  con::ShowCursor(true);
  ShowRunSummary();
  // A line of its own, so that the shell's prompt starts on the next.
  std::printf("%s finished run%s\n", kTitle, ClosingNote(ErrorNumber));
  DebugMemory("end");

  TellFailure(ErrorNumber, reason);

  std::fflush(nullptr);
  if (LogFile != nullptr) {
    std::fclose(LogFile);
    LogFile = nullptr;
  }
  dos::ReleaseRunLocks();  // the last file closed
  std::exit(ErrorNumber);
}
