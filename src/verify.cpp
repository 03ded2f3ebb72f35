// The verified backup: a backup archive is trusted only once it has been restored. Right after it
// is made, it is extracted with the table's extract command into a scratch directory on the work
// drive, and every file the backup was to hold is compared with the data directory's, byte for
// byte. The scratch directory goes again whatever the outcome.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// Ours alone: left by a verification cut short, it is removed before the next one.
constexpr char kScratchName[] = "CLR-VFY.TMP";

// The directory part of a file pattern, its separator included ("" for none).
std::string DirectoryOf(const std::string& pattern) {
  const std::size_t end = pattern.find_last_of("\\/:");
  return end == std::string::npos ? std::string() : pattern.substr(0, end + 1);
}

enum class Restored { kExactly, kMissing, kDiffering };

Restored Compare(const std::string& source, const std::string& copy) {
  const int copyHandle = dos::Open(copy.c_str(), dos::kRead);
  if (copyHandle < 0) return Restored::kMissing;
  const int sourceHandle = dos::Open(source.c_str(), dos::kRead, dos::kShareDenyNone);
  const bool same = sourceHandle >= 0 && SameBytes(sourceHandle, copyHandle);
  if (sourceHandle >= 0) dos::Close(sourceHandle);
  dos::Close(copyHandle);
  return same ? Restored::kExactly : Restored::kDiffering;
}

std::string BareName(const std::string& path) { return path.substr(DirectoryOf(path).size()); }

// Copies `source` to `target` whole; false with `error` the errno of what failed.
bool CopyWhole(const char* source, const char* target, int& error) {
  const int in = dos::Open(source, dos::kRead);
  if (in < 0) {
    error = errno;
    return false;
  }
  const int out = dos::Create(target);
  bool copied = out >= 0 && CopyBytes(in, out);
  error = errno;
  dos::Close(in);
  if (out >= 0 && dos::Close(out) != 0 && copied) {
    error = errno;
    copied = false;
  }
  return copied;
}

void SayWorkDriveFull(const char* archive) {
  Log("ERR: The work drive %s is full: %s cannot be extracted there to be tested!", WorkDrive,
      archive);
}

// Extracts the archive inside `scratch` as the recovery extracts it inside the data directory:
// the archive's copy under its own name, then the table's extract command on it.
bool ExtractInto(const std::string& scratch, const ArchiveCommands& archiver, const char* archive) {
  const std::string copy = scratch + "\\" + archive;
  if (int error = 0; !CopyWhole(archive, copy.c_str(), error)) {
    if (OutOfRoom(error)) {
      SayWorkDriveFull(archive);
    } else {
      Log("ERR: Could not copy %s into %s to test it!", archive, scratch.c_str());
    }
    return false;
  }
  char startDir[kHostPathSize];
  if (!dos::GetCurrentDir(startDir, sizeof startDir)) bye(9, "Error reading current directory.");
  if (dos::ChangeDir(scratch.c_str()) != 0) {
    Log("ERR: Could not enter %s to test the backup!", scratch.c_str());
    return false;
  }
  const bool started =
      SystemExecuteQuietly("%s %s %s", archiver.ExtFileName, archiver.OverWrite, archive) != 0;
  const int status = SystemStatus();
  // Everything after this works in the BBS main directory; it must not go on elsewhere.
  if (dos::ChangeDir(startDir) != 0) bye(9, "Error reading current directory.");
  dos::Remove(copy.c_str());
  if (started && status != 0) {
    Log("ERR: %s failed with status %d extracting %s!", archiver.ExtFileName, status, archive);
    TellIfProgramMissing(archiver.ExtFileName, "extracts the backup to test it");
  }
  return started && status == 0;
}

struct Unrestored {
  std::string file;
  Restored how;
};

// The files that did not come back exactly from their extracted copies.
std::vector<Unrestored> CompareAll(const std::vector<std::string>& files,
                                   const std::string& scratch) {
  std::vector<Unrestored> unrestored;
  for (const std::string& file : files) {
    const Restored how = Compare(file, scratch + "\\" + BareName(file));
    if (how != Restored::kExactly) unrestored.push_back({file, how});
  }
  return unrestored;
}

// Names what the check found wrong: a work drive without room for the files that did not come
// back, or each file missing from the archive or differing from its copy.
void ReportUnrestored(const std::vector<Unrestored>& unrestored, bool extracted,
                      const std::string& scratch, const char* archive) {
  if (extracted && unrestored.empty()) return;
  std::uint64_t bytes = 0;
  for (const Unrestored& u : unrestored) bytes += FileBytes(u.file.c_str());
  if (bytes > 0 && NoRoomFor(scratch + "\\", bytes)) {
    SayWorkDriveFull(archive);
    return;
  }
  for (const Unrestored& u : unrestored) {
    if (u.how == Restored::kMissing) {
      Log("ERR: %s is missing from %s!", u.file.c_str(), archive);
    } else {
      Log("ERR: %s differs from its copy in %s!", u.file.c_str(), archive);
    }
  }
}

bool FindExtractor(const char* Extension, ArchiveCommands& archiver) {
  const ArchiverLookup lookup = FindArchiver(Extension);
  if (!lookup.opened || !lookup.found) {
    Log("ERR: No extract command for %s to test the backup with!", Extension);
    return false;
  }
  archiver = lookup.record;
  return true;
}

std::string ScratchDirectory() { return std::string(WorkDrive) + kScratchName; }

}  // namespace

void RemoveBackupCheck() {
  const std::string scratch = ScratchDirectory();
  if (dos::Exists(scratch.c_str()) != 0) return;
  Log("Removing %s, left by a run that was cut short.", scratch.c_str());
  if (dos::RemoveTree(scratch.c_str()) != 0) Log("ERR: Could not remove %s!", scratch.c_str());
}

unsigned char ArcVerify(const char* Extension) {
  ArchiveCommands archiver;
  if (!FindExtractor(Extension, archiver)) return 0;
  const std::vector<std::string>& files = BackupContents();

  // As spelt on disk: the name the log gives is the file the sysop finds.
  char archive[kPathSize];
  CopyText(archive, BackupArchiveName(Extension).c_str());
  const std::string scratch = ScratchDirectory();
  if (dos::RemoveTree(scratch.c_str()) != 0 || dos::MakeDir(scratch.c_str()) != 0) {
    Log("ERR: Could not make %s to test the backup!", scratch.c_str());
    return 0;
  }
  const bool extracted = ExtractInto(scratch, archiver, archive);
  const std::vector<Unrestored> unrestored = CompareAll(files, scratch);
  ReportUnrestored(unrestored, extracted, scratch, archive);
  if (dos::RemoveTree(scratch.c_str()) != 0) {
    Log("ERR: Could not remove %s!", scratch.c_str());
  }
  if (!extracted || !unrestored.empty()) return 0;
  Log("Verified %s: it restores all %ld backed-up files byte for byte.", archive,
      static_cast<long>(files.size()));
  return 1;
}
