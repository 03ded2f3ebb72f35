// Culler's entry: the start-up sequence, from the defaults to the directory pass.
//
// Start-up checks the environment, finds the BBS data directory through CHAIN.TXT (or WWIV 5's
// config.json, or the config.dat of WWIV 4 and 5.5), recovers from an interrupted run when the
// crash marker is there, reads the switches, validates the inclusion file, writes the crash marker,
// makes the backup, settles the work drive, opens DIRS.DAT and hands it to the pass. Every check
// that fails ends the program through bye with its own code.
#include "culler.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "dos.h"

namespace {

// The longest name the program appends to a directory: eight characters, a dot, three more.
constexpr std::size_t kLongestFileName = 12;

bool IsBlank(const char* text) { return text == nullptr || text[0] == '\0'; }

bool EndsWithBackslash(const char* path) {
  const std::size_t length = std::strlen(path);
  return length > 0 && path[length - 1] == '\\';
}

// True when a file name of 8.3 characters still fits behind `directory` in a path buffer of
// `size` bytes, so that no path built from it is ever cut short.
bool LeavesRoomForNames(const char* directory, std::size_t size) {
  return std::strlen(directory) + kLongestFileName < size;
}

// The same host directory, however the two paths spell it (case, a second drive letter mapped
// to the same folder, "." components).
bool SameDirectory(const char* pathA, const char* pathB) {
  return dos::SameFile(DirectoryForm(pathA).c_str(), DirectoryForm(pathB).c_str());
}

template <std::size_t N>
void AppendSeparator(char (&path)[N], char separator) {
  if (EndsWithBackslash(path)) return;
  const std::size_t length = std::strlen(path);
  if (length + 1 < N) {
    path[length] = separator;
    path[length + 1] = '\0';
  }
}

void AppendBackslash(char (&path)[kPathSize]) { AppendSeparator(path, '\\'); }

// ---- Is there a BBS here? -----------------------------------------------------------------------

// The files one of which every BBS main directory holds: CHAIN.TXT of a DOS WWIV (and of a node
// while a door runs), config.json of WWIV 5, config.dat of WWIV 4 and of WWIV 5 up to 5.5. Only
// their presence is asked for here; reading them comes later.
constexpr const char* kBbsFiles[] = {kChainFile, kWwiv5Config, kWwiv4Config};

bool HoldsABbs() {
  return std::any_of(std::begin(kBbsFiles), std::end(kBbsFiles),
                     [](const char* name) { return dos::Exists(name) == 0; });
}

// A folder that holds no BBS gets nothing written into it, not even a log: the sysop is told
// what was looked for and where, and how to start the program where the BBS is.
[[noreturn]] void NoBbsHere() {
  char here[kHostPathSize] = "this directory";
  std::string host;
  if (dos::GetCurrentDir(here, sizeof here) && dos::HostPath(here, host) && host != here) {
    host = std::string(here) + " (" + host + ")";
  } else {
    host = here;
  }
  Tell("No BBS here: %s holds no CHAIN.TXT, config.json or config.dat.", host.c_str());
  Tell("Start Culler in the BBS main directory (cd to it first); nothing was changed.");
  bye(1, "Cannot find CHAIN.TXT -- run from main BBS directory!");
}

// ---- The environment and the sysop's intent -----------------------------------------------------

void CheckComspec() {
  // DOS's SET with an empty value removes a variable, so an empty COMSPEC is no COMSPEC.
  const char* processor = std::getenv("COMSPEC");
  if (IsBlank(processor)) bye(22, "COMSPEC enviroment variable not set!");
  // Every outside command would fail, and only the backup would tell, in its own words.
  if (!dos::ProgramExists(processor)) {
    Tell("COMSPEC names %s, which does not exist.", processor);
    bye(22, "COMSPEC names a command processor that does not exist!");
  }
}

// The question states the rule the run will use, in the words of the help screen, so that the
// sysop agrees to what happens.
void ConfirmIntent() {
  con::Clear();
  Log("No command lines used, checking user's intent!");
  dcrlt(DIRECT, 12, 1, 1,
        "WARNING:  You're running Culler without any command line switches.  This");
  dcrlt(DIRECT, 12, 1, 2,
        "means that ALL files in the directories listed in the inclusion file(s)");
  dcrlt(DIRECT, 12, 1, 3,
        "that are %lld days old and older and with fewer than %d downloads will be",
        static_cast<long long>(DaysOld), static_cast<int>(DownLoads));
  dcrlt(DIRECT, 12, 1, 4,
        "***DELETED***.  Are you _certain_ you want to proceed with this action? (y/N)");
  const int key = con::GetKey(false);
  con::Clear();
  StopIfAsked("nothing was changed");
  if (key != 'Y' && key != 'y') bye(30, "User has decided to abort process!");
  Log("User has consented to DELETE files %lld days old and older, with fewer than %d downloads",
      static_cast<long long>(DaysOld), static_cast<int>(DownLoads));
}

// ---- The data directory: CHAIN.TXT, WWIV 5's config.json, or config.dat -----------------------

// How a start ends when the file that names the data directory does not name a usable one.
struct DataDirSource {
  const char* description;  // for the log: where the data directory came from
  unsigned char exitCode;
  const char* reason;
  bool hostFile;  // written by WWIV 5, whose paths are host paths where they hold no backslash
};
constexpr DataDirSource kFromChain = {"line 18 of CHAIN.TXT", 2, "Unknown error reading CHAIN.TXT",
                                      false};
constexpr DataDirSource kFromConfig = {"the datadir of config.json", 36,
                                       "Cannot read the data directory from config.json!", true};
constexpr DataDirSource kFromConfigDat = {"the datadir of config.dat", 36,
                                          "Cannot read the data directory from config.dat!", true};

// The separator that ends a data directory given without one, in the path's own style: a host
// path ("/srv/bbs/data", as WWIV 5 writes it) gets a slash.
char TrailingSeparator(const std::string& dataDir, const DataDirSource& source) {
  if (dataDir.find('\\') != std::string::npos || (dataDir.size() > 1 && dataDir[1] == ':')) {
    return '\\';
  }
  return source.hostFile || dataDir.find('/') != std::string::npos ? '/' : '\\';
}

// A drive letter that names no host folder would only show as a missing DIRS.DAT.
void CheckDataDrive(const DataDirSource& source) {
  std::string root;
  const char drive[] = {DataDir[0], ':', '\\', '\0'};
  if (DataDir[0] == '\0' || DataDir[1] != ':' || dos::HostPath(drive, root)) return;
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(DataDir[0])));
  Tell("The data directory %s is on drive %c:, which names no host folder (no DOS_DRIVE_%c).",
       DataDir, DataDir[0], letter);
  // The reason of the shutdown report says it too, not an error reading the file that named it.
  bye(source.exitCode, "The data directory is on drive %c:, which names no host folder!", letter);
}

void SetDataDirectory(const std::string& dataDir, const DataDirSource& source) {
  CopyText(DataDir, dataDir.c_str());
  // File names are appended to the data directory as they are: "C:\BBS\DATA" names the same
  // directory as "C:\BBS\DATA\", not files beside it.
  if (DataDir[0] != '\0' && !dataDir.ends_with('/')) {
    AppendSeparator(DataDir, TrailingSeparator(dataDir, source));
  }
  CheckDataDrive(source);
  if (dataDir.size() >= sizeof DataDir || !LeavesRoomForNames(DataDir, sizeof DataDir)) {
    Log("ERR: Data directory %s is too long for its file names!", DataDir);
    bye(source.exitCode, "%s", source.reason);
  }
  std::snprintf(DataFile, sizeof DataFile, "%sDIRS.DAT", DataDir);
  Log("Using %s as the data directory, from %s.", DataDir, source.description);
  Debug("Using %s as database file.", DataFile);
}

// WWIV 5 keeps no CHAIN.TXT in its main directory; its config.json names the data directory,
// relative to the main directory (the current one) unless the path is absolute.
bool IsWwiv5MainDirectory() {
  return dos::Exists(kChainFile) != 0 && dos::Exists(kWwiv5Config) == 0;
}

void ReadWwiv5DataDirectory() {
  std::string problem = "it cannot be read";
  const std::optional<std::string> text = ReadWholeFile(kWwiv5Config);
  const std::optional<std::string> dataDir = text ? Wwiv5DataDir(*text, problem) : std::nullopt;
  if (!dataDir) {
    Tell("%s names no data directory: %s.", kWwiv5Config, problem.c_str());
    bye(kFromConfig.exitCode, "%s", kFromConfig.reason);
  }
  SetDataDirectory(*dataDir, kFromConfig);
}

// WWIV 4, and WWIV 5 up to 5.5, keep config.dat where later versions keep config.json. One whose
// datadir cannot be read leaves the sysop a way that needs no guess: a CHAIN.TXT comes first.
void ReadWwiv4DataDirectory(const ConfigDat& config) {
  if (config.kind != ConfigDat::kFound) {
    Tell("%s names no data directory: %s.", kWwiv4Config, config.problem.c_str());
    Tell(
        "Write a CHAIN.TXT into the main directory whose line 18 names the data directory, "
        "and start Culler again.");
    bye(kFromConfigDat.exitCode, "%s", kFromConfigDat.reason);
  }
  SetDataDirectory(config.dataDir, kFromConfigDat);
}

void ReadDataDirectory() {
  if (IsWwiv5MainDirectory()) {
    ReadWwiv5DataDirectory();
    return;
  }
  if (dos::Exists(kChainFile) != 0) {
    const ConfigDat config = ReadConfigDat();
    if (config.kind != ConfigDat::kNotFound) {
      ReadWwiv4DataDirectory(config);
      return;
    }
  }
  if (!FileExist(kChainFile)) bye(1, "Cannot find CHAIN.TXT -- run from main BBS directory!");
  std::FILE* chain = dos::OpenStream(kChainFile, "rt");
  if (chain == nullptr) bye(2, "Unknown error reading CHAIN.TXT");
  const std::optional<std::string> dataDir = ReadChainDataDir(chain);
  std::fclose(chain);
  // An empty or unreadable file names no data directory at all.
  if (!dataDir) bye(2, "Unknown error reading CHAIN.TXT");
  SetDataDirectory(*dataDir, kFromChain);
}

// ---- Crash recovery -----------------------------------------------------------------------------

// The interrupted run's rebuilt listings are half written: they go from the work drive the marker
// names (an earlier version's marker names none: its work drive was the current directory).
void ClearInterruptedWorkDrive(const CrashMarker& marker) {
  if (marker.WorkDriveCut || marker.WorkDrive.size() >= sizeof WorkDrive) {
    Log("ERR: %s names no work drive that can be cleared.", kCrashMarker);
    return;
  }
  CopyText(WorkDrive, marker.WorkDrive.c_str());
  // Only names that run could have given its work files are removed: nothing else of the drive.
  const std::optional<std::vector<std::string>> names = DirectoryNames();
  if (names) {
    ClearInterruptedWorkFiles(*names);
  } else {
    Log("ERR: %s cannot be read: the work files of the run cut short stay on %s.", DataFile,
        WorkDrive[0] == '\0' ? "the current directory" : WorkDrive);
  }
  RemoveBackupCheck();
}

[[noreturn]] void RecoverFromCrash() {
  CrashMarkerRecovering();
  std::FILE* stream = dos::OpenStream(kCrashMarker, "rt");
  if (stream == nullptr) bye(25, "Cannot open CULLER.BUP for reading!");
  const std::optional<CrashMarker> marker = ReadCrashMarker(stream);
  std::fclose(stream);
  if (!marker) bye(25, "Cannot open CULLER.BUP for reading!");
  ClearInterruptedWorkDrive(*marker);
  // A run of this version placed each listing before its files went: what it left is finished
  // from what the disk holds, and nothing is put back over the listings.
  const bool placesListings = !marker->Staging.empty();
  const FinishedRun finished = placesListings ? FinishInterruptedRun(*marker) : FinishedRun{};
  RemoveStrayTemporaries();
  SettlePreviousArchives(marker->ArcName);
  if (!marker->Storage.empty()) RemoveStrayMoveCopies(marker->Storage.c_str());
  if (!finished.allGone) {
    bye(26, "Interrupted run finished -- files that could not go stay on disk, unlisted.");
  }
  if (finished.inFlight || (placesListings && marker->ArcName[0] != '\0')) {
    bye(26, "Interrupted run finished -- every listing names only files on disk.");
  }

  char archive[kPathSize];
  std::snprintf(archive, sizeof archive, "CLR-BU.%s", marker->ArcName);
  const bool archiveThere = FileExist(archive) != 0;
  // A marker that names no archive was left by a run without a backup, or by one cut short
  // before its backup was complete, when it had changed nothing yet: nothing is restored.
  if (marker->ArcName[0] == '\0') {
    Log("%s names no backup archive: the listings are left as they are.", kCrashMarker);
    bye(17, "Could not find %s for crash recovery!", archive);
  }
  if (!archiveThere) bye(17, "Could not find %s for crash recovery!", archive);
  if (ArcOut(marker->ArcName)) bye(26, "Backup archive extraction successful!");
  bye(14, "Could NOT dearchive backup data files!");
}

// ---- The current directory, the crash marker, the backup ----------------------------------------

// Sets `directory` to the current directory. One longer than a DOS path holds (a host folder deep
// in its tree) is named "." instead, so that no path built on it is ever cut; one that cannot be
// read ends the run.
void TakeCurrentDirectory(char (&directory)[kPathSize]) {
  if (dos::GetCurrentDir(directory, kPathSize - 1)) return;
  char here[kHostPathSize];
  if (dos::GetCurrentDir(here, sizeof here)) {
    CopyText(directory, ".");
    return;
  }
  Log("ERR: The current directory cannot be read!");
  bye(9, "Error reading current directory.");
}

// The crash marker naming the archive of type `ArcName`; false when it did not reach the disk
// whole.
bool WriteMarkerFile(const char* path, const char* ArcName) {
  std::FILE* marker = dos::OpenStream(path, "wt");
  if (marker == nullptr) return false;
  const bool disposes = NoRemove == 0 && RemoveNA == 0;
  const bool written = WriteCrashMarker(marker, ArcName, WorkDrive, MoveFile ? MovePath : "",
                                        StagingName().c_str(), disposes);
  return std::fclose(marker) == 0 && written;
}

// The marker names no archive until the backup is made and verified: a run cut short before then
// has changed nothing, and the next start must not restore from a half-made archive.
void MarkRunStarted() {
  CrashMarkerWritten();
  if (!WriteMarkerFile(kCrashMarker, "")) bye(15, "Could not create CULLER.BUP");
}

// Names the verified archive in the marker in one step: a kill leaves the marker that names none
// or the one that names it, never one half written.
void MarkBackupComplete(const char* ArcName) {
  if (WriteMarkerFile(kStagedMarker, ArcName) && dos::Replace(kStagedMarker, kCrashMarker) == 0) {
    return;
  }
  dos::Remove(kStagedMarker);
  bye(15, "Could not create CULLER.BUP");
}

// A backup that fails leaves no partial archive; the last good one stays.
[[noreturn]] void FailBackup(const char* ArcName) {
  BackupFailed(ArcName);
  bye(23, "Could not make *.DIR/*.EXT backups!");
}

// A stop asked for during the backup or its check ends the run before the pass, nothing changed:
// the last good archive stays, as after a backup that failed.
void StopIfAskedInBackup(const char* ArcName, const char* Done) {
  if (dos::StopRequested() == nullptr) return;
  BackupFailed(ArcName);
  StopIfAsked(Done);
}

void MakeBackup(const char* ArcName) {
  const bool made = ArcUp(ArcName) != 0;
  StopIfAskedInBackup(ArcName, "during the backup, nothing was changed");
  if (!made) FailBackup(ArcName);
  // Named as spelt on disk, so that the sysop finds the file the log names.
  Log("Creating %s as backup file for *.DIR/*.EXT", BackupArchiveName(ArcName).c_str());
  // An archive that cannot be restored is no backup: the pass must not start on its word.
  const bool restores = ArcVerify(ArcName) != 0;
  StopIfAskedInBackup(ArcName, "during the check of the backup, nothing was changed");
  if (!restores) FailBackup(ArcName);
  MarkBackupComplete(ArcName);
  BackupKept(ArcName);
}

// ---- The work drive, never the data directory ---------------------------------------------------

void ResetWorkDrive() {
  TakeCurrentDirectory(WorkDrive);
  AppendBackslash(WorkDrive);
  Debug("--> Working drive is %s", WorkDrive);
}

// The pass writes its rebuilt listings on the work drive and places them over the
// data directory's own, so the two must be different directories on the host: a work drive
// that is the data directory would have the pass write into the listing it is reading.
void CompleteWorkDrive() {
  AppendBackslash(WorkDrive);
  if (!LeavesRoomForNames(WorkDrive, sizeof WorkDrive)) {
    Log("ERR: Work drive %s is too long for its file names, resetting!", WorkDrive);
    ResetWorkDrive();
  } else if (!IsDirectory(WorkDrive)) {
    Log("ERR: Work drive %s is not an existing directory, resetting!", WorkDrive);
    ResetWorkDrive();
  }
  if (SameDirectory(DataDir, WorkDrive)) {
    Log("ERR: Work drive and DATA directory may not be the same, resetting!");
    ResetWorkDrive();
  }
  if (!LeavesRoomForNames(WorkDrive, sizeof WorkDrive)) {
    bye(13, "Work drive %s is too long for its file names -- cannot proceed!", WorkDrive);
  }
  if (SameDirectory(DataDir, WorkDrive)) {
    bye(13, "Work drive and DATA directory are the same -- cannot proceed!");
  }
}

// ---- The inclusion file, the /M directory, DIRS.DAT ---------------------------------------------

void CheckInclusionStillThere() {
  if (!InclusionThere()) bye(7, "Could not open inclusion file: %s", InclusionFile);
}

void CheckMovePath() {
  char current[kHostPathSize];
  if (!dos::GetCurrentDir(current, sizeof current)) bye(9, "Error reading current directory.");
  if (dos::ChangeDir(MovePath) != 0) {
    bye(10, "Path specified in /M command is not correct. (%s)", MovePath);
  }
  // Everything the run keeps in the main directory is found by relative names.
  if (dos::ChangeDir(current) != 0) bye(9, "Error reading current directory.");
}

// ---- The banner ---------------------------------------------------------------------------------

// Off a terminal (cron, a pipe) nobody watches the status display: it is not drawn.
void DrawBanner() {
  if (!con::IsTerminal()) return;
  con::Clear();
  con::ShowCursor(false);
  dcrlt(DIRECT, 12, 1, 1, "%s is now processing your directories", kTitle);
  dcrlt(DIRECT, 14, 1, 2, "%s, for the sysops of WWIV file areas", kCredit);
  dcrlt(DIRECT, 15, 1, 3, "Directory:          File:");
  if (RemoveNA) {
    dcrlt(DIRECT, 13, 1, 4, "[Removing all N/A entries from WWIV.]");
  } else if (NoFileOldEnough()) {
    dcrlt(DIRECT, 13, 1, 4, "[No file is old enough: none is removed.]");
  } else {
    dcrlt(DIRECT, 13, 1, 4, "[Removing files older than %lld days, less than %d downloads.]",
          static_cast<long long>(DaysOld), static_cast<int>(DownLoads));
  }
  con::Flush();  // on the screen before the first directory's work begins
}

}  // namespace

int main(int NumberParameters, char** Switch) {
  // Asked anywhere on the command line, the usage and the version come before anything else
  // and touch neither the log nor the BBS, whatever the environment.
  for (int i = 1; i < NumberParameters; ++i) {
    if (std::strcmp(Switch[i], "--help") == 0 || std::strcmp(Switch[i], "-h") == 0) {
      ShowUsage();
      return 0;
    }
    if (std::strcmp(Switch[i], "--version") == 0) {
      ShowVersion();
      return 0;
    }
  }
  // A stop asked for from here on ends the program through bye, at the next point where it can
  // end with nothing half done.
  dos::CatchStopRequests();
  dos::PreferProgramsBesideThisOne();
  NameProgram(Switch[0]);
  char ArcName[kArcNameSize];
  SetDefaults(ArcName);
  // The BBS is looked for before anything is written: a folder that holds none keeps no log.
  const bool bbsHere = HoldsABbs();
  if (bbsHere) {
    OpenLog();
    LogOpened();
    DebugMemory("start");
  }
  CheckArguments(NumberParameters, Switch);
  // The help screens need neither a BBS nor a command processor.
  if (HelpAsked(NumberParameters, Switch)) ShowHelpScreens();
  if (!bbsHere) NoBbsHere();
  CheckComspec();
  if (NumberParameters < 2) ConfirmIntent();
  // A preview changes nothing, so it needs no agreement and leaves no first-run marker.
  // The first-run marker is missing until the agreement writes it: no error to log.
  if (!PreviewAsked(NumberParameters, Switch) && dos::Exists(kFirstRunMarker) != 0) StartUp();
  StopIfAsked("nothing was changed");
  ReadDataDirectory();
  KeepOtherRunsOut();
  StopIfAsked("nothing was changed");
  if (FileExist(kCrashMarker)) RecoverFromCrash();

  TakeCurrentDirectory(WorkDrive);
  // Known before any switch acts, so that a /A before the /P writes nothing either.
  Preview = PreviewAsked(NumberParameters, Switch) ? 1 : 0;
  ReadSwitches(NumberParameters, Switch, ArcName);
  ValidateInclusion();
  // Without DIRS.DAT there is nothing to back up or to cull: said so before the backup is tried.
  if (!FileExist(DataFile)) bye(3, "Could not find %s!", DataFile);
  // Once the crash marker exists, every exit has bye delete the work files on the work drive,
  // so the work drive is settled before the marker is written.
  CompleteWorkDrive();
  StopIfAsked("nothing was changed");
  if (!Preview) {
    RemoveStrayTemporaries();
    MarkRunStarted();
    if (ArcName[0] != '\0') MakeBackup(ArcName);
  }
  SettingsReport();
  if (Preview && ArcName[0] != '\0') WarnIfArchiverMissing(ArcName);

  CheckInclusionStillThere();
  if (MoveFile) CheckMovePath();
  const int directoryList = OpenDirectoryList();
  const long directories = CountDirectories(directoryList);
  StopIfAsked("nothing was changed");
  if (!Preview) DrawBanner();
  DirectoryPass(directoryList, directories);
}
