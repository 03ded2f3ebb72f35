// Crash recovery after a run of an earlier version: a start that finds its crash marker puts the
// data files of the interrupted run back from the backup archive, extracting it inside the data
// directory. (A run of this version is finished instead, by the roll-forward.)
#include <cstdio>
#include <string>

#include "culler.h"
#include "dos.h"

namespace {

// The screen that greets the start after a run cut short: what happened, then what is done now
// (two lines), and a key to go on.
void ShowCutShortScreen(const char* whatNow, const char* andThen) {
  char firstLine[kMessageSize];
  std::snprintf(firstLine, sizeof firstLine,
                "%s has determined that during the last processing session, it either\n", kTitle);
  con::Clear();
  con::Puts(firstLine);
  con::Puts("lost power or rebooted the computer before this program had a chance to finish.\n");
  con::Puts(whatNow);
  con::Puts(andThen);
  con::Puts("\n\rPRESS ANY KEY!\r\n");
  con::Flush();
  con::GetKey(false);
}

void ShowRecoveryScreen() {
  ShowCutShortScreen(
      "Culler will now restore all your *.DIR & *.EXT files to their original status.\n",
      "If you used the /M switch, you can restore the files themselves, too!\n");
}

}  // namespace

void ShowFinishingScreen() {
  ShowCutShortScreen(
      "Culler will now finish that work: the listings it replaced stay, and the files\n",
      "they no longer name are deleted or moved as that run would have done.\n");
}

namespace {

bool FindRecoveryArchiver(const char* Extension, ArchiveCommands& archiver) {
  const ArchiverLookup lookup = FindArchiver(Extension);
  if (!lookup.opened) {
    Log("Could not open CLFILES.DAT for crash recovery");
    return false;
  }
  Debug("There are %ld archivers supported", lookup.archivers);
  if (!lookup.found) {
    Log("No known archive type found for CLR-BU.*");
    return false;
  }
  archiver = lookup.record;
  return true;
}

// Runs one command of the recovery. A command that starts but fails (an archive that is not
// there or is damaged, an extract program the command processor cannot find) must fail the
// recovery: the BBS would otherwise come up on listings that were never put back.
bool RunRecoveryCommand(const std::string& commandLine) {
  if (!SystemExecute("%s", commandLine.c_str())) return false;
  const int status = SystemStatus();
  if (status == 0) return true;
  Log("ERR: %s failed with status %d!", commandLine.c_str(), status);
  return false;
}

// The copy of the archive in the data directory goes again; the data directory is the current
// one here, so it is named by its bare name whether or not DataDir is given relatively.
void DeleteArchiveCopy(const char* Extension) {
  char copy[kPathSize];
  std::snprintf(copy, sizeof copy, "CLR-BU.%s", Extension);
  Debug("Deleting: %s%s", DataDir, copy);
  dos::Remove(copy);
}

// Extracts the archive inside the data directory. Started from the data directory itself, the
// archive is already there: nothing is copied, and nothing deleted afterwards.
bool RestoreInDataDirectory(const ArchiveCommands& archiver, const char* Extension,
                            const std::string& dataDirectory) {
  const bool archiveThere = dos::SameFile(".", dataDirectory.c_str());
  const std::optional<std::string> target =
      CommandWord(CommandPath(DirectoryForm(DataDirForCommands().c_str())));
  if (!archiveThere && !target) {
    Log("ERR: DATA directory %s cannot be handed to the command processor!", DataDir);
    return false;
  }
  if (!archiveThere &&
      !RunRecoveryCommand(std::string("COPY CLR-BU.") + Extension + " " + *target + " /V")) {
    return false;
  }
  if (dos::ChangeDir(dataDirectory.c_str()) != 0) {
    Log("Could not locate DATA directory! (%s)", DataDir);
    return false;
  }
  const bool extracted = RunRecoveryCommand(std::string(archiver.ExtFileName) + " " +
                                            archiver.OverWrite + " CLR-BU." + Extension);
  if (!archiveThere) DeleteArchiveCopy(Extension);
  return extracted;
}

}  // namespace

unsigned char ArcOut(const char* Extension) {
  ShowRecoveryScreen();
  Debug("Extracting out CLR-BU.%s for crash recovery", Extension);
  ArchiveCommands archiver;
  if (!FindRecoveryArchiver(Extension, archiver)) return 0;

  char startDir[kHostPathSize];
  if (!dos::GetCurrentDir(startDir, sizeof startDir)) bye(9, "Error reading current directory.");

  // Nothing is written where CHAIN.TXT points before it is known to be a directory: a file of
  // that name would be overwritten by the archive, a missing one made.
  const std::string dataDirectory = DirectoryForm(DataDir);
  if (!IsDirectory(DataDir)) {
    Log("Could not locate DATA directory! (%s)", DataDir);
    return 0;
  }
  const bool extracted = RestoreInDataDirectory(archiver, Extension, dataDirectory);
  // The exit that follows discards *.DIR and *.EXT in the current directory: it must be the
  // starting one again, never the data directory.
  if (dos::ChangeDir(startDir) != 0) {
    Log("ERR: Could not return to %s!", startDir);
    return 0;
  }
  return extracted;
}
