// The final copy-back: the rebuilt listings on the work drive replace the BBS's own.
#include <string>

#include "culler.h"
#include "dos.h"

namespace {

bool WorkCopiesExist(const char* kind) {
  const std::string pattern = std::string(WorkDrive) + "*." + kind;
  dos::FindData found{};
  if (dos::FindFirst(pattern.c_str(), 0, found) != 0) return false;
  dos::FindClose(found);
  return true;
}

// Copies the work copies of one kind ("DIR" or "EXT") into the data directory. False when the
// copy did not start, or started and failed while there was something to copy: the work copies
// must then stay for the sysop. COPY also fails when it finds nothing to copy, which is no loss.
bool CopyBack(const char* kind, const std::string& dataDir) {
  const bool started = SystemExecute("COPY %s*.%s %s /V", WorkDrive, kind, dataDir.c_str());
  const bool copied = started && (SystemStatus() == 0 || !WorkCopiesExist(kind));
  if (!copied) Log("Make certain to manually copy the new *.%s files to your DATA dir!", kind);
  return copied;
}

// The work copies live in WorkDrive, or in the current directory while WorkDrive is still empty
// (an end before or during crash recovery). When that is the data directory itself, its *.DIR
// and *.EXT files are the BBS's own listings, perhaps just restored, and must not be deleted.
bool WorkDriveIsDataDir() {
  if (DataDir[0] == '\0') return false;
  const char* work = WorkDrive[0] == '\0' ? "." : WorkDrive;
  return dos::SameFile(work, StripNewline(DataDir).c_str());
}

}  // namespace

void FinalMove(unsigned char Mode) {
  bool deleteDir = true;
  bool deleteExt = true;
  if (Mode == 0) {
    const std::string dataDir = StripNewline(DataDir);
    deleteDir = CopyBack("DIR", dataDir);
    deleteExt = CopyBack("EXT", dataDir);
  }
  if (WorkDriveIsDataDir()) {
    Log("ERR: The work drive is the DATA directory, its *.DIR and *.EXT files are left alone.");
    return;
  }
  if (deleteDir) DeleteFiles(WorkDrive, "*.DIR");
  if (deleteExt) DeleteFiles(WorkDrive, "*.EXT");
}
