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

bool HasFiles(const std::string& filePattern) {
  dos::FindData found;
  if (dos::FindFirst(filePattern.c_str(), 0, found) != 0) return false;
  dos::FindClose(found);
  return true;
}

// The table comes from ARCBUILD.EXE when it is missing; whether the tool wrote one is for
// CheckDAT to find out.
bool TableAvailable() {
  if (dos::Exists(kArchiverTable) == 0) return true;
  // A table ARCBUILD.EXE writes now is no error of the run.
  if (dos::Exists(kArchiverTool) == 0) {
    Log("%s is missing: %s writes it now.", kArchiverTable, kArchiverTool);
    return SystemExecute("%s", kArchiverTool) != 0;
  }
  FileExist(kArchiverTable);  // each logs why it cannot be found
  FileExist(kArchiverTool);
  Log("ERR: Could not find CLFILES.DAT -or- ARCBUILD.EXE!");
  AdviseArcbuild("missing");
  return false;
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

std::string PreviousArchive(const char* Extension) {
  return std::string(kPreviousArchive) + "." + Extension;
}

// The extension of an existing file as spelt on disk ("zip" for a zip's CLR-BU.zip), so that an
// archive set aside and put back keeps the name its archiver gave it.
std::string ExtensionOnDisk(const std::string& path, const char* Extension) {
  dos::EntryFacts facts;
  if (!dos::LookAt(path.c_str(), facts)) return Extension;
  const std::size_t dot = facts.name.rfind('.');
  return dot == std::string::npos ? Extension : facts.name.substr(dot + 1);
}

// An archive left by an earlier run must not be added to, or its contents would mix with the
// new; it is set aside under a name of its own until the new one is made and verified.
bool SetPreviousAside(const char* archive, const char* Extension) {
  dos::Remove(PreviousArchive(Extension).c_str());
  if (dos::Exists(archive) != 0) return true;
  const std::string previous = PreviousArchive(ExtensionOnDisk(archive, Extension).c_str());
  if (dos::Replace(archive, previous.c_str()) == 0) return true;
  Log("ERR: Could not set the old %s aside!", archive);
  return false;
}

// Adds the files matching `filePatterns` (separated by blanks) to the archive in one run. A
// failure of the archiver counts only when there were files to add: a name that matches nothing
// is the archiver's business.
bool AddToArchive(const ArchiveCommands& archiver, const std::vector<std::string>& batch) {
  std::string filePatterns;
  for (const std::string& pattern : batch)
    filePatterns += (filePatterns.empty() ? "" : " ") + pattern;
  if (!SystemExecute("%s %s CLR-BU %s", archiver.AddFileName, archiver.AddCommand,
                     filePatterns.c_str())) {
    return false;
  }
  const int status = SystemStatus();
  if (status == 0 || std::none_of(batch.begin(), batch.end(), HasFiles)) return true;
  Log("ERR: %s failed with status %d adding %s!", archiver.AddFileName, status,
      filePatterns.c_str());
  TellIfProgramMissing(archiver.AddFileName, "makes the backup");
  return false;
}

// Upper-cased base name and extension of a pattern's file name, split at the last dot.
std::pair<std::string, std::string> NameParts(const std::string& pattern) {
  const std::string name = UpperAscii(pattern.substr(pattern.find_last_of("\\/:") + 1));
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos) return {name, ""};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

// False only when no name can match both fields, each plain or a prefix ending in '*'.
bool FieldsMayMeet(const std::string& a, const std::string& b) {
  const bool prefixA = !a.empty() && a.back() == '*';
  const bool prefixB = !b.empty() && b.back() == '*';
  const std::string plainA = prefixA ? a.substr(0, a.size() - 1) : a;
  const std::string plainB = prefixB ? b.substr(0, b.size() - 1) : b;
  if (plainA.find_first_of("*?") != std::string::npos ||
      plainB.find_first_of("*?") != std::string::npos) {
    return true;
  }
  if (!prefixA && !prefixB) return plainA == plainB;
  if (prefixA && prefixB) return plainA.starts_with(plainB) || plainB.starts_with(plainA);
  return prefixA ? plainB.starts_with(plainA) : plainA.starts_with(plainB);
}

// Two patterns that may name the same file go into separate runs: some archivers refuse a file
// named twice in one command.
bool MayOverlap(const std::string& a, const std::string& b) {
  const auto [baseA, extensionA] = NameParts(a);
  const auto [baseB, extensionB] = NameParts(b);
  return FieldsMayMeet(baseA, baseB) && FieldsMayMeet(extensionA, extensionB);
}

// The file patterns in as few archiver runs as the command line allows, in their order.
std::vector<std::vector<std::string>> Batches(const ArchiveCommands& archiver,
                                              const std::vector<std::string>& patterns) {
  // "%s %s CLR-BU" before the first pattern, then a blank and each pattern.
  const std::size_t fixed =
      std::strlen(archiver.AddFileName) + 1 + std::strlen(archiver.AddCommand) + 7;
  std::vector<std::vector<std::string>> batches;
  std::size_t length = 0;
  for (const std::string& pattern : patterns) {
    const bool overlaps = !batches.empty() &&
                          std::any_of(batches.back().begin(), batches.back().end(),
                                      [&](const std::string& p) { return MayOverlap(p, pattern); });
    if (batches.empty() || overlaps ||
        length + 1 + pattern.size() > static_cast<std::size_t>(kLongestCommand)) {
      batches.emplace_back();
      length = fixed;
    }
    batches.back().push_back(pattern);
    length += 1 + pattern.size();
  }
  return batches;
}

// What the last backup handed the archiver, for its verification.
std::vector<std::string> handedOver;

// The file patterns for the archiver, in the data directory, in order: the data files of exactly
// the directories the pass will work on, /Z or not, then DIRS.DAT, and WWIV 5's upload-name list
// where there is one, which the run changes with the listings.
std::vector<std::string> BackupPatterns() {
  std::vector<std::string> patterns;
  for (const std::string& name : SelectedDirectories()) patterns.push_back(name + ".*");
  patterns.push_back("DIRS.DAT");
  if (dos::Exists((std::string(DataDir) + kAllowList).c_str()) == 0) patterns.push_back(kAllowList);
  return patterns;
}

std::vector<std::string> InDataDir(std::vector<std::string> names,
                                   const std::string& dataDir = DataDir) {
  for (std::string& name : names) name.insert(0, dataDir);
  return names;
}

// The same, each as one word of the archiver's command line; nullopt when one cannot be.
std::optional<std::vector<std::string>> ForCommand(std::vector<std::string> paths) {
  for (std::string& path : paths) {
    const std::optional<std::string> word = CommandWord(CommandPath(path));
    if (!word) return std::nullopt;
    path = *word;
  }
  return paths;
}

// An archiver that failed may have found no room for the archive in the main directory: it
// cannot be bigger than the files it packs, so a probe of their size tells.
void SayIfNoRoom(const std::vector<std::string>& files, const char* archive) {
  std::uint64_t bytes = 0;
  for (const std::string& file : files) bytes += FileBytes(file.c_str());
  if (bytes == 0 || !NoRoomFor("", bytes)) return;
  char here[kHostPathSize] = "";
  dos::GetCurrentDir(here, sizeof here);
  Log("ERR: The drive of %s is full: %s cannot be written there!", here, archive);
}

}  // namespace

const std::vector<std::string>& BackupContents() { return handedOver; }

void WarnIfArchiverMissing(const char* ArcName) {
  const ArchiverLookup lookup = FindArchiver(ArcName);
  if (!lookup.found) return;  // the run makes or renews the table first
  const bool adds = TellIfProgramMissing(lookup.record.AddFileName, "makes the backup");
  const bool extracts =
      TellIfProgramMissing(lookup.record.ExtFileName, "extracts the backup to test it");
  if (adds || extracts) Tell("The run with these switches would end before its pass (23).");
}

std::string BackupArchiveName(const char* Extension) {
  const std::string typed = std::string("CLR-BU.") + Extension;
  return "CLR-BU." + ExtensionOnDisk(typed, Extension);
}

unsigned char ArcUp(const char* Extension) {
  if (!TableAvailable() || !CheckDAT()) return 0;
  ArchiveCommands archiver;
  if (!FindBackupArchiver(Extension, archiver)) return 0;

  char archive[kPathSize];
  std::snprintf(archive, sizeof archive, "CLR-BU.%s", Extension);
  if (!SetPreviousAside(archive, Extension)) return 0;
  Log("Backing-up using %s", archiver.AddFileName);

  handedOver.clear();
  // One listing of the data directory both folds the patterns and says which files they name.
  const std::vector<std::string> files = OrdinaryFiles(DataDir);
  const std::vector<std::string> patterns = BackupPatterns();
  const std::optional<std::vector<std::string>> words =
      ForCommand(InDataDir(FoldPatterns(files, patterns), DataDirForCommands()));
  if (!words) {
    Log("ERR: DATA directory %s cannot be handed to the archiver!", DataDir);
    return 0;
  }
  for (const auto& batch : Batches(archiver, *words)) {
    if (!AddToArchive(archiver, batch)) {
      SayIfNoRoom(InDataDir(MatchingFiles(files, patterns)), archive);
      return 0;
    }
  }
  handedOver = InDataDir(MatchingFiles(files, patterns));

  if (!FileExist(archive)) {
    Log("ERR: Unknown error creating backup archive!");
    return 0;
  }
  return 1;
}

void BackupFailed(const char* Extension) {
  dos::Remove((std::string("CLR-BU.") + Extension).c_str());
  const std::string previous = PreviousArchive(Extension);
  if (dos::Exists(previous.c_str()) != 0) return;
  const std::string archive = "CLR-BU." + ExtensionOnDisk(previous, Extension);
  if (dos::Replace(previous.c_str(), archive.c_str()) == 0) {
    Log("The last good backup is %s again.", archive.c_str());
  }
}

void BackupKept(const char* Extension) { dos::Remove(PreviousArchive(Extension).c_str()); }

void SettlePreviousArchives(const char* MarkedType) {
  dos::FindData found{};
  const std::string pattern = std::string(kPreviousArchive) + ".*";
  std::vector<std::string> previous;
  for (int more = dos::FindFirst(pattern.c_str(), 0, found); more == 0;
       more = dos::FindNext(found)) {
    previous.emplace_back(found.name);
  }
  for (const std::string& name : previous) {
    const std::string type = name.substr(std::strlen(kPreviousArchive) + 1);
    // The marker names the type once its new archive is complete: the old one is not needed.
    if (MarkedType[0] != '\0' && UpperAscii(type) == UpperAscii(MarkedType)) {
      BackupKept(type.c_str());
    } else {
      Log("Putting back CLR-BU.%s, the last good backup, set aside by a run cut short.",
          type.c_str());
      BackupFailed(type.c_str());
    }
  }
}
