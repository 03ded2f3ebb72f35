// The backup archive CLR-BU.<type>: before the pass changes anything, the data files of every
// directory the pass will work on and DIRS.DAT are packed with the archiver of the table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

bool HasBlank(const std::string& text) {
  return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c <= ' '; });
}

// The command processor splits a command line at blanks and hands a word that starts with "-"
// to the program as an option, so the data directory must be a single plain word.
bool IsPlainWord(const std::string& text) {
  return !text.empty() && text.front() != '-' && !HasBlank(text);
}

bool HasFiles(const std::string& filePattern) {
  dos::FindData found;
  if (dos::FindFirst(filePattern.c_str(), 0, found) != 0) return false;
  dos::FindClose(found);
  return true;
}

// The table comes from ARCBUILD.EXE when it is missing; whether the tool wrote one is for
// CheckDAT to find out.
bool TableAvailable() {
  if (FileExist(kArchiverTable)) return true;
  if (!FileExist(kArchiverTool)) {
    Log("ERR: Could not find CLFILES.DAT -or- ARCBUILD.EXE!");
    return false;
  }
  return SystemExecute("%s", kArchiverTool) != 0;
}

bool FindBackupArchiver(const char* Extension, ArchiveCommands& archiver) {
  const ArchiverLookup lookup = FindArchiver(Extension);
  if (!lookup.opened) {
    Log("ERR: Unknown error opening CLFILES.DAT");
    return false;
  }
  Debug("Number of archivers (BU): %ld", lookup.archivers);
  if (!lookup.found) {
    Log("ERR: No match found for archive type.");
    return false;
  }
  archiver = lookup.record;
  return true;
}

// An archive left by an earlier run must go first, or its contents would mix with the new.
bool RemoveStaleArchive(const char* archive) {
  if (dos::Remove(archive) == 0 || dos::Exists(archive) != 0) return true;
  Log("ERR: Could not delete the old %s!", archive);
  return false;
}

// Adds the files matching `filePattern` to the archive. A failure of the archiver counts
// only when there were files to add: a name that matches nothing is the archiver's business.
bool AddToArchive(const ArchiveCommands& archiver, const std::string& filePattern) {
  if (!SystemExecute("%s %s CLR-BU %s", archiver.AddFileName, archiver.AddCommand,
                     filePattern.c_str())) {
    return false;
  }
  const int status = SystemStatus();
  if (status == 0 || !HasFiles(filePattern)) return true;
  Log("ERR: %s failed with status %d adding %s!", archiver.AddFileName, status,
      filePattern.c_str());
  return false;
}

// What the last backup handed the archiver, for its verification.
std::vector<std::string> handedOver;

// The file patterns for the archiver, in order: the data files of exactly the directories the
// pass will work on, /Z or not, then DIRS.DAT.
std::vector<std::string> BackupPatterns() {
  std::vector<std::string> patterns;
  for (const std::string& name : SelectedDirectories()) patterns.push_back(DataDir + name + ".*");
  patterns.push_back(std::string(DataDir) + "DIRS.DAT");
  return patterns;
}

}  // namespace

const std::vector<std::string>& BackupContents() { return handedOver; }

unsigned char ArcUp(const char* Extension) {
  if (!TableAvailable() || !CheckDAT()) return 0;
  ArchiveCommands archiver;
  if (!FindBackupArchiver(Extension, archiver)) return 0;

  char archive[kPathSize];
  std::snprintf(archive, sizeof archive, "CLR-BU.%s", Extension);
  if (!RemoveStaleArchive(archive)) return 0;
  Log("Backing-up using %s", archiver.AddFileName);

  if (!IsPlainWord(DataDir)) {
    Log("ERR: DATA directory %s cannot be handed to the archiver!", DataDir);
    return 0;
  }
  handedOver.clear();
  std::vector<std::string> patterns = BackupPatterns();
  for (const std::string& pattern : patterns) {
    if (!AddToArchive(archiver, pattern)) return 0;
  }
  handedOver = std::move(patterns);

  if (!FileExist(archive)) {
    Log("ERR: Unknown error creating backup archive!");
    return 0;
  }
  return 1;
}
