// Beside a live BBS: the stop a run was asked for, and one run at a time.
//
// A start holds the run lock of the BBS main directory and of the data directory from before it
// looks at the crash marker until it ends, so that no second start takes a run's marker for a
// crash, or works on the listings and files a run is working on. Two main directories, or
// several nodes, may share one data directory: its lock keeps them apart.
#include <cerrno>
#include <cstring>
#include <string>

#include "culler.h"
#include "dos.h"

namespace {

constexpr unsigned char kAnotherRun = 34;

// Takes the lock of one directory (`directory` ends in a separator, or is empty for the current
// one). A lock that is held by another run, or cannot be taken at all, ends this start, which has
// changed nothing.
void LockDirectory(const char* directory, const char* what) {
  char path[kHostPathSize];
  if (!FormatPath(path, "%s%s", directory, kRunLock)) return;  // the start ends on its own
  long holder = 0;
  if (dos::LockRun(path, holder) == 0) return;
  if (errno == EAGAIN) {
    if (holder > 0) {
      bye(kAnotherRun,
          "Another run is in progress (process %ld holds the %s) -- nothing was changed.", holder,
          what);
    }
    bye(kAnotherRun, "Another run is in progress (it holds the %s) -- nothing was changed.", what);
  }
  const int error = errno;
  // A data directory that is not there is reported by the steps that need it.
  if (error == ENOENT || error == ENOTDIR) return;
  // Where no lock file can be made (a read-only disk or folder), no run can change anything
  // either: a preview, or a run that leaves such a directory alone, goes on.
  if ((error == EROFS || error == EACCES) && dos::Exists(path) != 0) {
    Log("ERR: %s cannot be made (%s): another run at the same time would not be kept out.", path,
        std::strerror(error));
    return;
  }
  // Without the lock another run could work on the same listings at the same time: a lock file
  // this user may not open (one left by a run under another user) stops the start.
  const char* why = std::strerror(error);
  Tell("%s cannot be locked (%s). Remove it, or run Culler as the user that owns it.", path, why);
  bye(kAnotherRun, "Cannot lock %s (%s) -- nothing was changed.", path, why);
}

}  // namespace

void StopIfAsked(const char* Done) {
  const char* request = dos::StopRequested();
  if (request != nullptr) bye(kStopped, "Stopped on request (%s) -- %s.", request, Done);
}

void KeepOtherRunsOut() {
  LockDirectory("", "main directory's lock");
  LockDirectory(DataDir, "data directory's lock");
}
