// Culler: trims the file areas of a WWIV BBS.
//
// The one header shared by the modules of the program: the run settings, the records of WWIV's
// and Culler's data files, and the functions each module offers the others.
//
//   culler  main, run settings and switches, start-up (with the readers of CHAIN.TXT and the
//           crash marker), directory pass, file disposal, inclusion
//   wwiv    date stamps, the file-sharing check
//   bu      the archiver table, the backup, crash recovery, placing the rebuilt listings, the
//           finishing of a run cut short, the temporaries it leaves
//   mine    console output, string and file helpers, outside commands, extended descriptions
//   text    the first-run agreement and the help screens
//   oldb    the log, the trace and the one way out
//   report  the preview's report, and the files of a folder that no listing names
//   wwiv5   WWIV 5's JSON files: config.json and dirs.json
//   configdat  config.dat, the settings of WWIV 4 and of WWIV 5 up to 5.5
//   spelling  which of several letter cases of a name on the host WWIV reads
//   allow   WWIV 5's upload-name list, allow.dat
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace dos {
struct FileStamp;
}

#define CULLER_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// ---- Names and texts shared by several modules --------------------------------------------------

inline constexpr char kTitle[] = "Culler v1.30";
// Stored in the full marker record's `upby` and the first-run marker: 25 characters.
inline constexpr char kCredit[] = "Culler by Kestrel Landing";
static_assert(sizeof(kCredit) == 26);

inline constexpr char kCrashMarker[] = "CULLER.BUP";
// The crash marker's new text is written here first and then takes the marker's name.
inline constexpr char kStagedMarker[] = "CULLER.$BU";
// Written and removed again to learn whether a drive has room left.
inline constexpr char kRoomProbe[] = "CLR-ROOM.TMP";
inline constexpr char kFirstRunMarker[] = "CULLER.XXX";
inline constexpr char kDebugMarker[] = "DEBUG.XXX";
inline constexpr char kLogName[] = "CULLER.LOG";
inline constexpr char kArchiverTable[] = "CLFILES.DAT";
inline constexpr char kArchiverTool[] = "ARCBUILD.EXE";
inline constexpr char kChainFile[] = "CHAIN.TXT";
// The run lock, in the main directory and in the data directory.
inline constexpr char kRunLock[] = "CULLER.LCK";

// Buffer sizes of the program: paths given in DOS's terms (switches, CHAIN.TXT, the crash marker)
// hold 80 characters, messages and command lines 160. The data directory, the current directory
// and the paths built from them hold as much as a host path can.
inline constexpr std::size_t kPathSize = 81;
inline constexpr std::size_t kHostPathSize = 4096;
inline constexpr std::size_t kMessageSize = 161;
inline constexpr std::size_t kInclusionNameSize = 14;
inline constexpr std::size_t kArcNameSize = 4;

// ---- Records ------------------------------------------------------------------------------------

static_assert(std::endian::native == std::endian::little, "the data files are little-endian");

#pragma pack(push, 1)

// One file directory of the BBS: a record of DIRS.DAT.
struct DirectoryRec {
  char name[41];
  char filename[9];
  char path[81];
  std::uint8_t dsl;
  std::uint8_t age;
  std::uint16_t dar;
  std::uint16_t maxfiles;
  std::uint16_t mask;
  std::uint16_t type;
};

// One listed file: a record of a .DIR file. Record 0 is the directory's marker record, whose
// `numbytes` counts the records that follow.
struct UploadsRec {
  char filename[13];
  char description[59];
  char date[9];
  char upby[46];
  std::uint8_t filetype;
  std::uint16_t numdloads;
  std::uint16_t ownersys;
  std::uint16_t ownerusr;
  std::uint16_t mask;
  std::uint32_t daten;
  std::uint32_t numbytes;
#ifndef CULLER_UPLOADS_144
  std::int16_t gold;
#endif
};

// The header of one extended description in a .EXT file; `len` bytes of text follow it.
struct ext_desc_type {
  char name[13];
  std::int16_t len;
};

// One record of the archiver table CLFILES.DAT. Record 0 is the header; its `AddCommand` holds
// the table's revision.
struct ArchiveCommands {
  char Extension[4];
  char ExtFileName[13];
  char ExtCommand[6];
  char OverWrite[6];
  char AddFileName[13];
  char AddCommand[3];
  char UpDate[6];
};

#pragma pack(pop)

static_assert(sizeof(DirectoryRec) == 141);
#ifdef CULLER_UPLOADS_144
static_assert(sizeof(UploadsRec) == 144);
#else
static_assert(sizeof(UploadsRec) == 146);
#endif
static_assert(sizeof(ext_desc_type) == 15);
static_assert(sizeof(ArchiveCommands) == 51);

inline constexpr char kMarkerName[] = "|MARKER|";

// ---- Run settings (culler)
// ------------------------------------------------------------------------

extern std::FILE* LogFile;
extern std::uint64_t TotalRbytes;  // 64-bit: a file area can hold more than 4 GiB
extern std::uint64_t TotalBytes;
extern char WorkDrive[kPathSize];
extern char ExtFile[kHostPathSize];
extern char MovePath[kPathSize];
extern char DataFile[kHostPathSize];
extern char DataDir[kHostPathSize];
extern char InclusionFile[kInclusionNameSize];
extern std::int32_t TotalRemaining;
extern std::int32_t TotalFiles;
extern std::int64_t DaysOld;  // 0 to kMostDays
extern unsigned char DoAll;
extern unsigned char RemoveNA;
extern unsigned char ExtProc;
extern unsigned char Quiet;
extern unsigned char DIRECT;
extern unsigned char TrueDate;
extern unsigned char NoRemove;
extern unsigned char MoveFile;
extern unsigned char Share;
extern std::uint16_t DownLoads;  // the range of a record's `numdloads`
extern unsigned char OkLogEntry;
extern unsigned char Preview;     // /P: decide and report what a run would do, change nothing
extern unsigned char PreviewCsv;  // /P:CSV: the preview's decisions also as CSV rows
extern unsigned char RunCsv;      // /O:CSV: a real run's outcomes as the same CSV rows

// ---- culler: the run driver
// -----------------------------------------------------------------------

// Copies `source` into the fixed buffer `target` of `size` bytes, cutting what does not fit.
void CopyText(char* target, std::size_t size, const char* source);
template <std::size_t N>
void CopyText(char (&target)[N], const char* source) {
  CopyText(target, N, source);
}

// A fixed-size text field of a record as a string, whether or not it holds its terminator.
template <std::size_t N>
std::string FieldString(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

void SetDefaults(char* ArcName);
// The exit code of a command line that cannot be meant: an argument that is not a switch, or a
// /D or /N value that is not a number.
inline constexpr unsigned char kBadArgument = 31;
// The largest /D the run holds: the limit in seconds still fits 64 bits, and a cut-off that far
// back is before any time stamp. Larger values read as this one; they mean the same.
inline constexpr std::int64_t kMostDays = INT64_MAX / 86400;
// /N counts downloads as a record stores them: 0 to 65535.
inline constexpr std::uint64_t kMostDownloads = UINT16_MAX;
// Ends the program (code kBadArgument) when an argument is neither a switch nor -? (the other
// spelling of /?), or a /D or /N value is not an optional plus sign and digits within its range
// (days 0 or more, downloads 0 to 65535).
void CheckArguments(int NumberParameters, char** Switch);
// Reads every argument after the program name; switches that end the program call bye.
void ReadSwitches(int NumberParameters, char** Switch, char* ArcName);
// True when an argument asks for the help screens (/?, -?, /H or /HELP in any case).
bool HelpAsked(int NumberParameters, char** Switch);
// Shows the help screens and ends the program (code 24); needs no BBS and no COMSPEC.
[[noreturn]] void ShowHelpScreens();
// True when an argument asks for a preview (/P), before the switches are read.
bool PreviewAsked(int NumberParameters, char** Switch);
void SettingsReport();
// True when /D reaches back past every time stamp (before 1970): no file is old enough to go.
bool NoFileOldEnough();

// Takes the run locks of the main directory and the data directory, held until the program ends;
// a start that finds one held by another run ends (code 34) having changed nothing.
void KeepOtherRunsOut();

void ValidateInclusion();
// Writes the inclusion file `FileName` that lists every directory, keeping an old one beside it
// (CULLER.INC as CULLER.IN~). In a preview it writes nothing: the lines it would write are kept
// and select the directories in place of the file.
void CreateInclusion(const char* FileName);
// The lines a preview's /A would write; nullptr when there are none.
const std::vector<std::string>* PlannedInclusion();
// True when the inclusion file exists, or a preview's /A stands in for it.
bool InclusionThere();
// The lines of the inclusion file whose name is no directory of DIRS.DAT, each name once, as
// written (without the line end); none with /Z.
std::vector<std::string> LinesNamingNoDirectory();
// Before the pass: logs each line that names no directory and, in a preview, reports those and
// the lines /A would write.
void NoteInclusion();
// Opens DataFile (DIRS.DAT) read-only, deny-none with Share, and counts its whole records; a
// list that is missing (exit 3), cannot be opened or measured (4) or holds none (5) ends the run.
int OpenDirectoryList();
long CountDirectories(int DirectoryFile);
// Reads the open DIRS.DAT whole, at most the `NumDirectories` records CountDirectories counted
// (fewer when it has shrunk since), as the pass begins. The pass and every later question of the
// run about the directories of DIRS.DAT are answered from this one reading: the records the pass
// works through are the ones it grouped by folder, whatever an editor does to DIRS.DAT meanwhile.
const std::vector<DirectoryRec>& ReadDirectoryList(int DirectoryFile, long NumDirectories);
// True when the inclusion file (or /Z) selects the directory whose DIRS.DAT record is given.
bool Selected(const DirectoryRec& Directory);
// From now on, for the rest of the run, the inclusion file is read once, when it is first asked
// for, and Selected answers from what was read: the pass asks for every directory, and so does
// its look at the other directories of a folder ahead of it, which must judge them alike.
void ReadInclusionOnce();
// True when a DIRS.DAT `filename` is one plain DOS name: not empty, no drive, separator,
// wildcard or blank. The pass leaves a directory with any other name alone, as its data files
// would lie outside the data directory and the work drive.
bool IsDirectoryName(const char* Name);
// WWIV's directory `mask` bits of the areas whose files are not the BBS's own to remove: a CD-ROM
// area (read-only media) and an offline area (its files are not on disk at all).
inline constexpr std::uint16_t kMaskCdRom = 0x0040;
inline constexpr std::uint16_t kMaskOffline = 0x0080;
// "CD-ROM" or "offline" for a directory the pass leaves alone for its kind, by the mask DIRS.DAT
// gives it or, on WWIV 5, dirs.json; nullptr for an area whose files are on the BBS's disk.
const char* AreaOffDisk(const DirectoryRec& Directory);
// The `filename` of every directory the pass works on, as stored, in DIRS.DAT order: those with
// a plain name that Selected selects. Empty when DIRS.DAT cannot be read.
std::vector<std::string> SelectedDirectories();
// The plain `filename` of every directory of DIRS.DAT, selected or not, in DIRS.DAT order;
// nullopt when DIRS.DAT cannot be opened.
std::optional<std::vector<std::string>> DirectoryNames();

// The directories the pass was to process and left alone because of a fault (a listing of the
// other record size or one that cannot be read, a folder missing, a name that is no plain name),
// blank-separated: empty when there is none. A directory without a listing file is no fault.
std::string DirectoriesLeftAlone();
// The stored names of the files whose entries stayed listed because the files could not be
// deleted or moved (in use, read-only, refused), blank-separated: empty when there is none.
std::string FilesThatCannotGo();
// Whether the data directory's .DIR and .EXT of the directory `Name`, whose stamps are now `Dir`
// and `Ext` (none where they could not be read), are still exactly as the pass read them;
// `Changed` names those that are not.
bool ListingAsRead(const char* Name, const dos::FileStamp* Dir, const dos::FileStamp* Ext,
                   std::string& Changed);
// The stamps the pass took of the data directory's .DIR and .EXT of `Name` as it began to read
// them; false where it is not the listing read or a stamp could not be read.
bool StampsRead(const char* Name, dos::FileStamp& Dir, dos::FileStamp& Ext);
// Whether the file `Path` (the old .DIR or .EXT of `Name`, as `Kind` says, under its second name)
// is still that file as the pass read it: the BBS wrote nothing into it meanwhile.
bool ListingAsReadAt(const char* Name, const char* Kind, const char* Path);
// Rebuilds the listing of `Name` on the work drive once more from the data directory's .DIR and
// .EXT as they are now: the entries this run took off stay off (matched entry by entry, whole
// records, so that of two entries of one file the one that stays stays), every other one stays
// as it is. What it reads is what ListingAsRead then compares with. False when it could not be
// made whole; `WithExt` tells whether it has a rebuilt .EXT.
bool RebuildFromNow(const char* Name, bool& WithExt);
// The moment by which the whole run judges every file's age: taken once, so that the pass and
// the files other entries keep agree on each file.
std::int64_t RunNow();
// Stored names handed out one at a time, each read when it is reached from where its record is
// kept, so that the names of a listing's 100,000 entries cost no second copy. `Next` gives the
// name at the cursor `At` (0 at the start) and moves it on; false once there is none.
class StoredNames {
 public:
  using Reader = std::function<bool(std::uint32_t& At, std::string& Name)>;
  StoredNames() = default;
  explicit StoredNames(Reader Next) : next_(std::move(Next)) {}

  class Iterator {
   public:
    explicit Iterator(const Reader* next) : next_(next) { Advance(); }
    const std::string& operator*() const { return name_; }
    Iterator& operator++() {
      Advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return next_ == other.next_; }

   private:
    void Advance() {
      if (next_ != nullptr && !(*next_)(at_, name_)) next_ = nullptr;
    }
    const Reader* next_;
    std::uint32_t at_ = 0;
    std::string name_;
  };
  Iterator begin() const { return Iterator(next_ ? &next_ : nullptr); }
  Iterator end() const { return Iterator(nullptr); }

 private:
  Reader next_;
};

// The stored names of the entries this run took off the listing of `Name`, in the order taken.
StoredNames TakenFrom(const char* Name);

// The records the pass took off the listing it works on, whole and in the order taken, each found
// again by the 4-byte handle Add gave it. A listing the BBS changed meanwhile is rebuilt without
// exactly these, counted by their bytes (of two identical records, one taken, one stays), so each
// is kept byte for byte; yet packed, a run of zero bytes as a zero and the run's length, which
// takes the empty tails of a record's texts to two bytes each: about 75 bytes a record of 146,
// in blocks of 64 KiB that never move.
class TakenRecords {
 public:
  std::uint32_t Add(const UploadsRec& Record);
  UploadsRec At(std::uint32_t Handle) const;
  std::size_t size() const { return count_; }
  // The handles in the order taken: Begin, then After each, until End.
  std::uint32_t Begin() const { return 0; }
  std::uint32_t After(std::uint32_t Handle) const;
  std::uint32_t End() const;

  // The entry of `Handle` is listed again: a record like it no longer counts as taken.
  void PutBack(std::uint32_t Handle);
  // A rebuild from the listing as it is now: StartMatching, then Match for each record it meets
  // (true when it is one of those taken, not met yet: it stays off), then, once the rebuild is
  // whole, EndMatching: the records taken that it did not meet are then the missed ones.
  void StartMatching();
  bool Match(const UploadsRec& Record);
  void EndMatching();
  // True, once for each, when the last whole rebuild missed a record like that of `Handle`.
  bool TakeMissed(std::uint32_t Handle);

 private:
  std::string_view PackedAt(std::uint32_t Handle) const;
  // The slot of `Packed` in the table of records by their bytes, or the empty one where it goes.
  std::size_t SlotOf(std::string_view Packed) const;
  void Index();
  void Count(std::uint32_t Handle);
  void Rehash(std::size_t Capacity);

  std::vector<std::string> blocks_;
  std::size_t count_ = 0;
  std::size_t distinct_ = 0;
  // Built when first asked: each distinct record's handle, by a hash of its bytes, and for each
  // slot how many of it are taken, not yet met by the rebuild under way, missed by the last.
  std::vector<std::uint32_t> slots_;
  std::vector<std::uint32_t> taken_;
  std::vector<std::uint32_t> unmet_;
  std::vector<std::uint32_t> missed_;
};

// Starts the rebuilt .DIR `FileName` afresh (an old file of that name is emptied) with the fresh
// marker record.
void CreateNewDAT(const char* FileName);
[[noreturn]] void DirectoryPass(int DirectoryFile, long NumDirectories);
// The age and download test of the pass: true when a file stamped `FileAge` and downloaded
// `NumDloads` times is older than DaysOld at `Now` and downloaded fewer than DownLoads times.
bool FileGoes(std::int64_t Now, std::int64_t FileAge, std::uint16_t NumDloads);

// What the pass decided for one file record. A real run acts on it, a preview reports it.
struct Verdict {
  enum Kind { kStays, kGoes, kNotOnDisk } kind = kStays;
  std::int64_t fileAge = 0;  // the stamp the age was measured from
  bool byFileDate = false;   // fileAge is the file's own date (/T), not the upload date
  std::int64_t days = 0;     // the age in whole days when it was judged
};

// What disposal does with the file of an entry that goes: leave it (/R!, or nothing on disk to
// delete), delete it, move it to `target`, or refuse, saying `why`.
struct Disposal {
  enum Kind { kLeave, kDelete, kMove, kRefuse } kind = kLeave;
  std::string target;
  std::string why;
  bool copies = false;      // a move onto another file system: the bytes are copied, not renamed
  bool entryGoes = false;   // refused, yet the entry may go: it names no file of its folder
  std::string keeper = "";  // left for a directory whose entry of it stays, or that lists it later
  bool later = false;       // `keeper` lists it later: the file goes with that listing

  bool operator==(const Disposal&) const = default;
};
// How a disposal carried out ended: the file is gone from its folder (deleted, or moved), it was
// not there, or it stays where it is (logged, with the reason).
enum class Disposed { kDone, kMissing, kFailed };
// Decides what happens to the file, logging a refusal as the run reports it.
Disposal PlanDisposal(const char* FullPath, const char* FileName);
// The plan of a real run, made before the listing is placed: a delete is planned without a look
// at the disk (the delete itself tells), a move as PlanDisposal plans it.
Disposal PlanForRun(const char* FullPath, const char* FileName);
Disposed CarryOut(const Disposal& Plan, const char* FullPath);
// Why the last CarryOut that failed could not be done ("read-only").
const std::string& WhyNotCarriedOut();
// Takes a plan as done without doing it, so that the plans after it in a preview see the room,
// the storage names and the files it would have used up.
void Promise(const Disposal& Plan, const char* FullPath);
// A preview keeps its promises only while a directory to come can ask about them: the pass names
// the path of every directory of the run before it starts, and of each once it is done.
void PromiseDirectoryToCome(const std::string& Path);
void PromiseDirectoryDone(const std::string& Path);
// Whether a file is on disk as a run would find it, given whether it is on disk now: after the
// promises a preview has made, or in a real run simply as now.
bool PromisedOnDisk(const char* FullPath, bool OnDiskNow);
// A move onto another file system copies into a name of this prefix and six letters or digits in
// the storage folder first.
inline constexpr char kMoveTemporaryPrefix[] = "~move-";

// ---- Files that other entries keep --------------------------------------------------------------
// A file listed by several entries (twice in one .DIR, or in directories of DIRS.DAT that share a
// folder) stays on disk while any of them stays listed. The listings of a folder are read once,
// when the first entry of it goes.

// Learns which directories of DIRS.DAT share a folder on the host, before the pass.
void LearnSharedFolders(const std::vector<DirectoryRec>& Directories);
// The pass is at directory `Index` (from 0) of DIRS.DAT.
void EnterDirectory(long Index);
// The pass holds every file record of the listing of the directory it is at, `Count` of them
// from `Records`, while it judges them (nullptr once it no longer does): its folder's keepers take
// that directory's entries from them, as the pass judges them, and do not read its listing again.
void ListingInHand(const UploadsRec* Records, std::size_t Count);
// The pass gave up the directory it is at part-way: its listing stays as it was, so every entry
// of it stays for the files of its folder that are yet to be judged.
void DirectoryGivenUp();
// The `filename` of a directory in which an entry that stays names the same file as the stored
// name `FileName` of the directory the pass is at, or nullptr when none does. Where none does,
// `LaterBy` gets the `filename` of a directory after the one the pass is at that lists the same
// file too (its entry going), or nullptr: the file goes with that directory's listing, not before
// it.
const char* KeptBy(const char* FileName, const char*& LaterBy);
// True when the open listing, whose marker counts `NumFiles` records, was written with the other
// deliverable's record size.
bool ListingOfTheOtherSize(int Handle, std::uint32_t NumFiles);
// The record size of the listings the other deliverable writes.
inline constexpr std::size_t kOtherRecordSize = sizeof(UploadsRec) == 146 ? 144 : 146;

// ---- The files start-up reads: CHAIN.TXT and the crash marker ---------------------------------
// The readers take an open text stream and end nothing: start-up decides what a result means.

// The data directory CHAIN.TXT names: the text of the 18th line, however long (a shorter file
// gives its last line), without its line end, and nothing else taken off. Empty when the stream
// holds no line at all or cannot be read.
std::optional<std::string> ReadChainDataDir(std::FILE* Chain);

// CULLER.BUP: line 1 the backup archive's type, line 2 a warning, line 3 the work drive of the
// run that wrote it (empty in markers of earlier versions), line 4 its storage folder (/M) or
// empty, line 5 its staging folder in the data directory, line 6 whether it deletes or moves the
// files of the entries it takes off ("DELETE") or leaves them ("KEEP"). Markers of earlier
// versions end after line 3 or 4: they name no staging folder.
struct CrashMarker {
  char ArcName[kArcNameSize] = "";  // at most three characters of line 1
  std::string WorkDrive;            // line 3 without its line end
  bool WorkDriveCut = false;        // line 3 was longer than a path: it names no work drive
  std::string Storage;              // line 4: the storage folder of a run with /M, or empty
  std::string Staging;              // line 5, or empty
  bool Disposes = true;             // line 6
};
// Empty when the stream cannot be read.
std::optional<CrashMarker> ReadCrashMarker(std::FILE* Marker);
// Writes the six lines; false when they did not all reach the stream's file.
bool WriteCrashMarker(std::FILE* Marker, const char* ArcName, const char* WorkDrive,
                      const char* Storage = "", const char* Staging = "", bool Disposes = true);

// ---- wwiv5: WWIV 5's JSON files
// ------------------------------------------------------------------

// WWIV 5 writes CHAIN.TXT only into a node's temporary directory while a door runs: its main
// directory holds config.json instead, and its data directory holds dirs.json beside dirs.dat.
inline constexpr char kWwiv5Config[] = "config.json";
inline constexpr char kWwiv5Directories[] = "dirs.json";
// The whole file, or nullopt when it cannot be read.
std::optional<std::string> ReadWholeFile(const char* Path);
// The `datadir` a config.json's text names, as written; nullopt, with `Problem` saying why, when
// the text is not JSON or names none.
std::optional<std::string> Wwiv5DataDir(const std::string& Json, std::string& Problem);
// One directory of dirs.json: its `filename`, its `path` in full and its `mask`.
struct Wwiv5Directory {
  std::string filename;
  std::string path;
  std::uint16_t mask = 0;
};
// The directories of a dirs.json's text in its order; nullopt, with `Problem` saying why, when the
// text is not JSON or holds no list of directories.
std::optional<std::vector<Wwiv5Directory>> Wwiv5Directories(const std::string& Json,
                                                            std::string& Problem);
// WWIV 5 cuts a directory's path at 80 characters to fit its DIRS.DAT record, and the cut path
// may name another folder. True when the data directory holds no dirs.json, or dirs.json gives
// the directory (by its `filename`) the path DIRS.DAT gives it, or does not list it; false, with
// the reason logged unless `Quiet`, when the two paths differ.
bool PathAsInDirsJson(const DirectoryRec& Directory, bool Quiet = false);
// The `mask` dirs.json gives the directory (by its `filename`); 0 when there is no dirs.json or it
// does not list the directory.
std::uint16_t MaskInDirsJson(const DirectoryRec& Directory);

// ---- spelling: names a host holds in several letter cases ---------------------------------------

// True when the data directory is WWIV 5's (5.5 to 5.9): it holds dirs.json, or its DIRS.DAT is
// spelt as WWIV 5 names it, "dirs.dat".
bool Wwiv5DataDirectory();
// True when the file `Path` names is there in several spellings, none of them as given: which one
// is meant cannot be told from the name, and none is worked on for it.
bool SpeltSeveralWays(const char* Path);
// The data directory's .DIR or .EXT (`Kind`) of the directory `Name`: as built from the name, or,
// where that spelling finds several files, the one WWIV reads (WWIV 5: the stored name and a
// lower-case extension; a DOS-era BBS: upper case), the others named in the log once.
std::string DataListing(std::string_view Name, const char* Kind);
// The file a listed entry names in the directory's folder `Folder`: the stored name without its
// blanks, or on WWIV 5, where its lower-case spelling lies beside another, that one (the others
// named in the log once).
std::string ListedFileAsOpened(std::string_view Folder, const char* Stored);

// ---- allow: WWIV 5's upload-name list ----------------------------------------------------------

class NameSet;

inline constexpr char kAllowList[] = "ALLOW.DAT";

// Takes out of the data directory's allow.dat the names of `Gone` (files of one directory that
// went, deleted or moved, as ListedName gives them) that no listing of DIRS.DAT names any more;
// `TakenOff` are the stored names of the entries that directory's placed listing no longer
// holds. The list is rewritten whole, sorted, through a temporary file in `Staging`. Nothing
// happens without allow.dat, in a preview, with /R! or with /X.
void ForgetUploadNames(const NameSet& Gone, const StoredNames& TakenOff,
                       const std::string& Staging);
// The next ForgetUploadNames reads what every listing names from the disk again.
void ReadListedNamesAgain();

// ---- configdat: the main settings of WWIV 4 and WWIV 5 up to 5.5 ----------------------------

// Before config.json, WWIV kept its settings in one binary record in the main directory.
inline constexpr char kWwiv4Config[] = "config.dat";
// The `datadir` of a config.dat's bytes, as written; nullopt, with `Problem` saying why, when the
// record is too short for it, the field is not ended, is empty or holds no path.
std::optional<std::string> ConfigDatDataDir(const std::string& Record, std::string& Problem);
// What the main directory's config.dat says: there is none, it names no data directory (with
// the reason), or it names `dataDir`. Reads nothing but that file and writes nothing.
struct ConfigDat {
  enum Kind { kNotFound, kUnreadable, kFound } kind = kNotFound;
  std::string dataDir;
  std::string problem;
};
ConfigDat ReadConfigDat();

// ---- wwiv: the BBS interface
// ----------------------------------------------------------------------

// The present moment as seconds since 1970 UTC, and a stamp's local date as "MM/DD/YY" (the text
// lives until the next call). Stamps are 64-bit so that ages stay right past 2038.
std::int64_t date_to_daten();
const char* daten_to_date(std::int64_t dt);
// 1 when file sharing can be used, 0 when not; logs the outcome. The probe's answers are
// parameters so that every outcome can be shown.
int share_installed(int MajorVersion, int ShareReply);
int share_installed();

// ---- bu: backup and recovery
// ----------------------------------------------------------------------

unsigned char CheckDAT();
unsigned char ArcBuild();
// Tells the sysop (standard error and the log) that the table is `State` ("missing", "out of
// date") with no ARCBUILD.EXE to write it, and how to get one: arcbuild, run or linked here.
void AdviseArcbuild(const char* State);

// The archiver lookup in CLFILES.DAT, shared by the backup and the recovery: `record` is the
// first archiver record whose Extension is `Extension`, byte for byte.
struct ArchiverLookup {
  bool opened = false;  // the table could be opened
  long archivers = 0;   // archiver records in the table, the header not counted
  bool found = false;   // `record` holds the match
  ArchiveCommands record{};
};
ArchiverLookup FindArchiver(const char* Extension);

// ArcUp sets the last backup of the type aside under this base name ("CLR-OLD.ZIP") while it
// makes the new one.
inline constexpr char kPreviousArchive[] = "CLR-OLD";
unsigned char ArcUp(const char* Extension);
// The backup archive of the type as the sysop finds it on disk: the archiver gives it its own
// extension ("CLR-BU.zip" for the type ZIP); "CLR-BU." and the type while there is none.
std::string BackupArchiveName(const char* Extension);
// A backup that failed (not made, or not verified): the partial archive goes, and the last good
// one, if any, is put back. BackupKept drops the last good one once the new one is in use.
void BackupFailed(const char* Extension);
void BackupKept(const char* Extension);
// After a run cut short: each archive it set aside is put back, unless the marker names its type
// (`MarkedType`), whose new archive was then complete, and it is removed.
void SettlePreviousArchives(const char* MarkedType);
// The files the last ArcUp handed the archiver, as full DOS paths with the host's names
// ("C:\BBS\DATA\GAMES.DIR"), as the data directory listed them when it did; in order.
const std::vector<std::string>& BackupContents();
// Extracts the backup archive into a scratch directory on the work drive and compares every file
// the backup was to hold with the data directory's, byte for byte. 1 when all restore exactly;
// 0, with the files that do not named in the log, otherwise. The scratch directory is removed.
unsigned char ArcVerify(const char* Extension);
// Removes the scratch directory of a backup check that was cut short from the work drive.
void RemoveBackupCheck();
unsigned char ArcOut(const char* Extension);
// After a run of this version was cut short: finishes the listing it had placed and whose files
// had not all gone, from the staging folder `Marker` names, deleting or moving them as that run
// would have (the screen says so first). Never puts a listing back.
struct FinishedRun {
  bool inFlight = false;  // a placed listing's files had not all gone
  bool allGone = true;    // every one of them is gone now; one that could not go stays on disk
};
FinishedRun FinishInterruptedRun(const CrashMarker& Marker);
void ShowFinishingScreen();

// Placing the rebuilt listings, directory by directory, before any of a directory's files goes.
// The rebuilt pair is staged in the data directory's folder StagingName() and renamed into place,
// .DIR and .EXT both or neither; the old pair stays aside there (OldListing) until the files the
// new listing no longer names are gone (PlacementDone), so that a next start after a kill can
// finish what was left. The staging folder's name is this main directory's own, so that two
// nodes on one data directory never share it; a recovery uses the one its marker names.
std::string StagingName();
void UseStagingName(const std::string& Name);
// A directory whose rebuild had to be given up: its listing stays as it was.
void ListingDropped(const char* Name);
// Puts the rebuilt listing of `Name` from the work drive in place of the data directory's. A
// listing the BBS changed since the pass read it is rebuilt from what it holds now first (when
// `MayRebuild`), and checked again after the rename. True when the new pair is in place;
// false, logged, with the BBS's listing as it was (or as the BBS wrote it), the directory then
// counted as not in place. The work files of the directory are deleted either way.
bool PlaceListing(const char* Name, bool& WithExt, bool MayRebuild = true);
// Makes the new names of the placed listing of `Name` last through a power failure, before any
// file goes on their word. False, logged, when they cannot be made to: its files then stay.
bool PlacementLasts(const char* Name);
// The old .DIR (`Kind` ".DIR") or .EXT (".EXT") of `Name`, kept aside while its files go.
std::string OldListing(const char* Name, const char* Kind);
// The files the placed listing of `Name` no longer names are gone: its old pair goes.
void PlacementDone(const char* Name);
// True while an old pair is kept aside: a placed listing whose files have not all gone.
bool PlacementInFlight();
// Why the rebuilt listing of the directory `Name` could not be put in place of its listing in
// the data directory: a file of the pair that is read-only, a data directory that cannot be
// written, or too little room there for the staged pair. Empty when it can be put in place.
// Asked before any file of the directory is deleted or moved; asked again, it gives the first
// answer.
std::string WhyListingCannotBePlaced(const char* Name);
// Earlier versions staged the rebuilt listings in this folder, or as these two files, in the
// data directory; a start removes what such a run left.
inline constexpr char kStagingDirectory[] = "CLR-NEW.TMP";
inline constexpr char kStagedListing[] = "CLR-NEW.$DI";
inline constexpr char kStagedExtended[] = "CLR-NEW.$EX";
// Removes the temporary files a run cut short leaves behind: the command processor's copies and
// the staged listings in the data directory, the archivers' and the staged crash marker in the
// current one.
void RemoveStrayTemporaries();
// The copies a move cut short left under temporary names in the storage folder `Storage`: the
// source of each is still where it was.
void RemoveStrayMoveCopies(const char* Storage);
// A work file this run created on the work drive: `Path`, the rebuilt .DIR or .EXT of the
// directory `Listing`. Only such files are ever deleted from the work drive by the run.
void WorkFileMade(const char* Listing, const char* Path);
// The work file `Path`, as its last creation wrote it, was flushed to the disk before it was
// closed (`Flushed`), or the flush failed: staging it needs no flush of its own, or must fail.
void WorkFileFlushed(const char* Path, bool Flushed);
// At the end of a run: deletes the work files this run created and its staging folder (unless a
// placed listing's files have not all gone). Returns the names of the directories whose new
// listing is not in the data directory (given up, or not placed), blank-separated: empty when
// every one is.
std::string FinalMove();
// Deletes from WorkDrive (the interrupted run's work drive) the work files that run could have
// written, the .DIR and .EXT of each of `Names` (the directories of DIRS.DAT), logging each;
// nothing else there is touched, and nothing at all when WorkDrive is the data directory.
void ClearInterruptedWorkFiles(const std::vector<std::string>& Names);

// ---- mine: the utility library ------------------------------------------------------------------

void dcrlt(unsigned char direct, unsigned char color, unsigned char row, unsigned char line,
           const char* text, ...) CULLER_PRINTF(5, 6);
void direct_write(unsigned char attr, unsigned char x, unsigned char y, const char* s, ...)
    CULLER_PRINTF(4, 5);
std::string CenterText(const char* String);
std::string StripColor(const char* String);
std::string input(unsigned char length, unsigned char upper);
// A message the sysop must see, whatever the screen is: written as a line of its own to the
// standard error and to the log.
void Tell(const char* Message, ...) CULLER_PRINTF(1, 2);

std::string StripNewline(const char* String);
// A directory path as a command or a lookup takes it: without its trailing separator, except on
// a drive's root ("C:\\") or the root itself; "." for the empty path (the current directory).
std::string DirectoryForm(const char* Path);
// The file `Name` in the folder `Folder`, a directory's `path` in whatever form it is stored (with
// or without its trailing separator, backslash or slash): exactly one separator between them, in
// the folder's own style, as WWIV joins them. An empty folder is the current one.
std::string InFolder(std::string_view Folder, std::string_view Name);
// A path as an outside command is to be handed it, so that the command processor finds the very
// file the program's own reads find: a path rooted at the current drive carries its letter, and
// one rooted off every mapped drive is the host path, its names spelt as on the host. Other
// paths are given back as they are.
std::string CommandPath(const std::string& Path);
// A path as one word of a command line, as the command processor and the archivers read it: as
// it is when it holds no blank, in double quotes when it does. nullopt when no word names it so:
// it is empty, begins with "-" (a program takes such a word for an option), holds a double
// quote or a control character, or holds a blank and ends in a backslash (which would escape the
// closing quote).
std::optional<std::string> CommandWord(const std::string& Path);
// The data directory as a command line is to name it, ending in a separator: one longer than a
// DOS path holds (a long host path) relative to the current directory, the main one, when it
// lies inside it, so that it still fits a DOS command line; otherwise DataDir as it is.
std::string DataDirForCommands();
// True when the path (with or without its trailing separator) names an existing directory.
bool IsDirectory(const char* Path);
// True when the path names an existing file that is read-only.
bool IsReadOnly(const char* Path);
// Upper case as DOS's toupper has it: only the ASCII letters change.
std::string UpperAscii(std::string Text);
// Lower case the same way: only the ASCII letters change.
std::string LowerAscii(std::string Text);
// The line without its line end (LF or CR LF); without one it is returned whole.
std::string WithoutLineEnd(const char* Line);
std::string StripSpace(const char* String);
// A listed file's name as entries are matched with each other and with the disk: the stored
// `filename` without its blanks, in upper case.
std::string ListedName(const char* Stored);
// One record whole, as the entries taken off a listing are matched: byte for byte.
std::string RecordKey(const UploadsRec& Record);
std::string StripStar(const char* String);
unsigned char FileExist(const char* FileName);
// Whether the file exists, for a file that may well not: only a reason other than its absence
// (access denied) is logged.
bool OnDisk(const char* FileName);
// Removes a file left where a work file is about to be made, read-only or not; a missing file
// is no error.
void RemoveLeftover(const char* FileName);
// Formats a path into a path buffer. False when it had to be cut: a cut path names another file.
template <std::size_t N, typename... Texts>
[[nodiscard]] bool FormatPath(char (&Path)[N], const char* Format, Texts... texts) {
  const int length = std::snprintf(Path, N, Format, texts...);
  return length >= 0 && static_cast<std::size_t>(length) < N;
}

// The ordinary files of `directory` (a DOS path ending in a separator) as one search of "*.*"
// finds them, the way the command processor expands wildcards: host names, in the search's order.
std::vector<std::string> OrdinaryFiles(const std::string& directory);
// The names of `files` (one directory's ordinary files) that each of the file patterns matches,
// pattern by pattern, each pattern's in the order of `files`.
std::vector<std::string> MatchingFiles(const std::vector<std::string>& files,
                                       const std::vector<std::string>& patterns);
// File patterns (names without a directory) folded into as few as match exactly the same of
// `files`, one directory's ordinary files: "NAME.*" patterns whose files are the only ones
// beginning with the same letters become one "PREFIX*.*". Patterns without wildcards come last,
// unchanged; patterns that cannot be folded are given back as they are.
std::vector<std::string> FoldPatterns(const std::vector<std::string>& files,
                                      const std::vector<std::string>& patterns);

// Whether the command processor would find the outside program `Program` (a bare name in the
// current directory or on PATH, with or without its DOS ending; or a path); `LookedIn` says
// where it was looked for.
bool ProgramFound(const char* Program, std::string& LookedIn);
// Tells the sysop, when the program cannot be found, its name, its `Job` ("makes the backup")
// and where it was looked for, and how to mend it. True when it was missing.
bool TellIfProgramMissing(const char* Program, const char* Job);
// A preview's warning that the run's backup would fail for want of its archiver's programs.
void WarnIfArchiverMissing(const char* ArcName);

// The longest command line that can be started: a DOS command tail holds 127 bytes, and "/c ",
// the command and a carriage return must fit.
inline constexpr int kLongestCommand = 123;

// Runs a formatted command line through the command processor named by COMSPEC. 1 when it was
// started (SystemStatus then tells how the command ended), 0 when it could not be.
unsigned char SystemExecute(const char* String, ...) CULLER_PRINTF(1, 2);
// The same, with the command's standard output discarded on a terminal too: for a command whose
// progress nobody needs to read (the backup check's extract). Its errors still show.
unsigned char SystemExecuteQuietly(const char* String, ...) CULLER_PRINTF(1, 2);
int SystemStatus();
void SystemError(std::int16_t Error, const char* File);

// Writes all `count` bytes to an open handle: 1 when every byte was written, 0 when not.
unsigned char WriteWhole(int handle, const void* buffer, std::size_t count);
// Copies every byte from the handle `source` on into `target`; false when a read or a write fails.
bool CopyBytes(int source, int target);
// True when the two open handles hold the same bytes from where they stand to their ends.
bool SameBytes(int a, int b);
// True when a write failed for want of room: the disk full, the quota spent, or the file past
// the largest this process may write.
bool OutOfRoom(int Error);
// True when `Bytes` more do not fit in the directory `Directory` (a prefix ending in a separator,
// or "" for the current one) for want of room: a probe file of that size, CLR-ROOM.TMP, cannot be
// written there. An archiver tells a full disk only by a status of its own, so a step that failed
// finds out for itself. The probe is removed.
bool NoRoomFor(const std::string& Directory, std::uint64_t Bytes);
// The size of a file in bytes; 0 when it cannot be opened.
std::uint64_t FileBytes(const char* FileName);

// Appends to an open file through a buffer, so that many short records cost one write. Put and
// Flush return 0 when a write failed: the file is then incomplete and is to be given up. Room
// set aside for the file on the disk (Reserve) lets the caller rely on what is still in the
// buffer: while Secured, all that was put fits the room, and no write of it can fail for want of
// room.
class AppendBuffer {
 public:
  // `length`: the bytes the file holds already, which the buffer appends to.
  void Attach(int handle, std::uint64_t length) {
    handle_ = handle;
    length_ = length;
    used_ = 0;
    written_ = 0;
    room_ = 0;
  }
  void Reserve(std::int64_t bytes);
  bool Secured() const { return written_ + used_ <= room_; }
  unsigned char Put(const void* bytes, std::size_t count);
  unsigned char Flush();

 private:
  int handle_ = -1;
  std::uint64_t length_ = 0;  // the file's length when attached
  std::size_t used_ = 0;
  std::uint64_t written_ = 0;  // bytes put before the buffer's
  std::uint64_t room_ = 0;     // bytes the disk has set aside for the file
  char bytes_[64 * 1024];
};

// Names kept one after another (each ended by a NUL) in blocks of 64 KiB that never move, each
// found again by the 4-byte handle Add gave it: 100,000 short names take 1.4 MB, and adding to
// them never copies what is there, so that holding a large folder costs no more than its names.
class NameBlocks {
 public:
  // `name` is shorter than a block.
  std::uint32_t Add(std::string_view name) {
    if (blocks_.empty() || blocks_.back().size() + name.size() + 1 > kBlock) {
      blocks_.emplace_back().reserve(kBlock);
    }
    std::string& block = blocks_.back();
    const auto handle =
        static_cast<std::uint32_t>((blocks_.size() - 1) << kBlockBits | block.size());
    block.append(name).push_back('\0');
    return handle;
  }
  const char* At(std::uint32_t handle) const {
    return blocks_[handle >> kBlockBits].data() + (handle & (kBlock - 1));
  }

 private:
  static constexpr unsigned kBlockBits = 16;
  static constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
  std::vector<std::string> blocks_;
};

// A set of names: the names in NameBlocks, found through a table of their 4-byte handles (open
// addressing, at most half full), some 25 bytes a name where a set of strings takes 70: a
// directory that deletes half of a folder of 100,000 files holds 50,000 of them.
class NameSet {
 public:
  NameSet() : slots_(16, kEmpty) {}

  bool Contains(std::string_view name) const { return slots_[SlotOf(name)] != kEmpty; }
  void Insert(std::string_view name) {
    const std::size_t slot = SlotOf(name);
    if (slots_[slot] != kEmpty) return;
    slots_[slot] = names_.Add(name);
    if (++count_ * 2 > slots_.size()) Grow();
  }
  bool empty() const { return count_ == 0; }
  // Calls `visit` with every name, in no particular order.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const std::uint32_t handle : slots_) {
      if (handle != kEmpty) visit(std::string_view(names_.At(handle)));
    }
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;

  // The slot that holds `name`, or the empty one where it would go.
  std::size_t SlotOf(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(name)&mask;
    while (slots_[slot] != kEmpty && names_.At(slots_[slot]) != name) slot = (slot + 1) & mask;
    return slot;
  }
  void Grow() {
    std::vector<std::uint32_t> old(slots_.size() * 2, kEmpty);
    old.swap(slots_);
    for (const std::uint32_t handle : old) {
      if (handle != kEmpty) slots_[SlotOf(names_.At(handle))] = handle;
    }
  }

  NameBlocks names_;
  std::vector<std::uint32_t> slots_;
  std::size_t count_ = 0;
};

// A value for each name: the values in a deque (it grows without copies), each beside its name's
// handle in NameBlocks, found through an open-addressing table (at most half full) of 4-byte
// places in the deque.
template <typename Value>
class NamedValues {
 public:
  NamedValues() : slots_(16, kEmpty) {}

  // The value of `name`: `value` where the name is new, else the one it has.
  Value& Add(std::string_view name, const Value& value = Value{}) {
    std::uint32_t& place = slots_[SlotOf(name)];
    if (place != kEmpty) return entries_[place].value;
    place = static_cast<std::uint32_t>(entries_.size());
    entries_.push_back({names_.Add(name), value});
    if (entries_.size() * 2 > slots_.size()) Grow();
    return entries_.back().value;
  }
  // The value of `name`, or nullptr when it has none.
  const Value* Find(std::string_view name) const {
    const std::uint32_t place = slots_[SlotOf(name)];
    return place == kEmpty ? nullptr : &entries_[place].value;
  }
  // Calls `visit` with every name and its value, in the order they were added.
  template <typename Visit>
  void ForEach(Visit visit) const {
    for (const Entry& entry : entries_) visit(std::string_view(names_.At(entry.name)), entry.value);
  }

 private:
  static constexpr std::uint32_t kEmpty = UINT32_MAX;
  struct Entry {
    std::uint32_t name;  // in names_
    Value value;
  };

  // The slot that holds the place of `name`, or the empty one where it would go.
  std::size_t SlotOf(std::string_view name) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t slot = std::hash<std::string_view>{}(name)&mask;
    while (slots_[slot] != kEmpty && names_.At(entries_[slots_[slot]].name) != name) {
      slot = (slot + 1) & mask;
    }
    return slot;
  }
  void Grow() {
    slots_.assign(slots_.size() * 2, kEmpty);
    for (std::uint32_t place = 0; place < entries_.size(); ++place) {
      slots_[SlotOf(names_.At(entries_[place].name))] = place;
    }
  }

  NameBlocks names_;
  std::deque<Entry> entries_;
  std::vector<std::uint32_t> slots_;
};

// Extended descriptions of the selected directory being processed. ExtDescOpen starts the
// directory whose data files are named `DataFile` (ExtFile names its .EXT, which is read once,
// when the first staying file asks for it) and deletes a rebuilt .EXT left on the work drive.
// ExtDesc copies the first entry named `FileName` into the rebuilt .EXT, which the first copy
// creates; it returns 0 only when the rebuilt .EXT cannot be made whole (a write failed, or the
// entry could not be read back). ExtDescClose ends the directory and returns 0 when the rebuilt
// .EXT could not be closed cleanly; with `Discard` it deletes the rebuilt .EXT. The copies are
// written in large pieces: ExtDescFlush writes what is pending and returns 0 when it cannot, and
// ExtDescClose(false) flushes first.
void ExtDescOpen(const char* DataFile);
unsigned char ExtDesc(const char* FileName);
unsigned char ExtDescFlush();
// Ends a directory whose staying files copied no entry while the data directory holds a .EXT:
// the rebuilt .EXT is made, empty, to take the old one's place, whose entries WWIV would show
// for a new upload of a culled file's name. 0 when it cannot be made.
unsigned char ExtDescNoneKept();
// True when the copies not yet written fit room the disk has set aside for the rebuilt .EXT.
bool ExtDescSecured();
unsigned char ExtDescClose(bool Discard);
// True when the directory's rebuild created its rebuilt .EXT (and did not discard it).
bool ExtDescCreated();

// ---- text: the screens
// ----------------------------------------------------------------------------

void StartUp();
void Help();
// The version line of `--version`, for the record layout this program was built with.
void ShowVersion();
// The usage for --help: every switch in short and the exit codes, on standard output.
void ShowUsage();

// ---- oldb: log and exit
// ---------------------------------------------------------------------------

// Opens CULLER.LOG for appending; without it Log writes nothing.
void OpenLog();
// From here on every line is written, also into the room the log keeps for the shutdown report
// once the disk is too full for ordinary lines. bye calls it before its report.
void LogShutdownReport();
// The log-opened line with the current local time, and the free-memory trace line
// ("start" or "end").
void LogOpened();
void DebugMemory(const char* Moment);
void Log(const char* Entry, ...) CULLER_PRINTF(1, 2);
// While paused, Log writes nothing: a preview's pass reports instead. bye ends any pause.
void PauseLog(bool Paused);
void Debug(const char* String, ...) CULLER_PRINTF(1, 2);
// Has the next trace call look for the debug marker again, as at the start of each directory.
void LookForDebugMarker();
// The debug marker is looked for in the current directory, named in full, as when the log opens.
void NameDebugMarker();
// The crash marker belongs to this start: written by it for its run (bye then settles the run's
// work files), or acted on by its crash recovery. bye removes only a marker that belongs to it.
void CrashMarkerWritten();
void CrashMarkerRecovering();
// The name the program was started by (its first argument), for the line bye writes on the
// standard error after a run that did not end well.
void NameProgram(const char* Argv0);
// The exit code of a run stopped on request (an interrupt, a termination request, a hang-up).
inline constexpr unsigned char kStopped = 35;
// Ends the program through bye with kStopped when a stop has been asked for; `Done` says what
// the run has done so far ("nothing was changed").
void StopIfAsked(const char* Done);
[[noreturn]] void bye(unsigned char ErrorNumber, const char* ErrorText, ...) CULLER_PRINTF(2, 3);

// ---- progress: the run's progress and totals, for a person at a terminal ----------------------

// A real run's pass begins: it works on `Directories` directories holding `Entries` entries.
void ProgressBegin(long Directories, std::uint64_t Entries);
// The pass begins its next directory, or has judged one more entry; on a terminal (not /Q) the
// status screen shows the directory, the share done and the time left.
void ProgressDirectory();
void ProgressEntry();
// What became of the entries taken off, once their listing is in place: a file deleted or moved
// (its listed size), entries taken off with their files left where they are; a directory done.
void CountDeleted(std::uint64_t Bytes);
void CountMoved(std::uint64_t Bytes);
void CountDelisted(long Entries);
void CountDirectoryDone();
// On a terminal, after a real run's pass has begun: the totals, above the closing line.
void ShowRunSummary();

// ---- report: the preview ------------------------------------------------------------------------

// The preview's report, made while the pass runs: on standard output and in CULLER.RPT (DOS text)
// in the main directory, and with /P:CSV one row per file in CULLER.CSV. ReportBegin writes the
// heading; each directory is reported as skipped, or as begun, its files, and its end; ReportEnd
// writes the picture and the run's totals, closes the files and logs where they are.
void ReportBegin();
void ReportSkipped(const DirectoryRec& Directory, const char* Why);
void ReportDirectory(const DirectoryRec& Directory);
// One listed file: the verdict and, for one that goes, what disposal would do. Its row's number
// in the directory, for a run's record.
std::size_t ReportFile(const UploadsRec& Record, const Verdict& Judged, const Disposal* Plan);
void ReportDirectoryEnd();
// True when the file of an entry that goes cannot go, so that its entry stays listed.
bool StaysListed(const Disposal* Plan);
void ReportEnd();
// A real run's record (/O:CSV): the preview's CSV rows, in CULLRUN.CSV, for what the run did.
// The pass reports each directory it works on as the preview does (ReportDirectory, ReportFile,
// ReportDirectoryEnd, none of which writes a readable line then); a row waits until the
// directory's listing is placed, and RecordOutcome sets its decision to what became of the entry
// ("delete", "de-list", "keep", ...), adding why to its reason. RecordAllKept: the directory's
// listing stayed as it was; RecordDropped: it was given up part-way, and gives no rows.
void RecordBegin();
// With `Instead`, `Why` takes the place of what the plan added to the reason.
void RecordOutcome(std::size_t Row, const char* Decision, const std::string& Why = "",
                   bool Instead = false);
void RecordAllKept(const std::string& Why);
void RecordDropped();
void RecordEnd();
// True once ReportEnd has written CULLER.RPT whole.
bool ReportFileWritten();
// A line of its own in the report, after the heading.
void ReportNote(const std::string& Text);

// The files of one directory's folder against the names its listing gives. Letter case and the
// blanks of WWIV's stored form do not count, as everywhere else.
struct FolderFile {
  const char* name;  // as on the host; valid while the index lives
  std::int64_t size;
};
class FolderIndex {
 public:
  // Reads the folder once: `Folder` is a directory's `path`, with or without its separator.
  explicit FolderIndex(const std::string& Folder);
  bool Readable() const { return readable_; }
  // The file the stored `filename` of an entry names, now marked as named; nullopt for none.
  std::optional<FolderFile> Name(const char* Stored);
  // Each file that no entry has named, in name order.
  void ForEachUnnamed(const std::function<void(const FolderFile&)>& Visit) const;

 private:
  // A file in 16 bytes, its name among the names of all: a folder of 100,000 files takes 3 MB.
  struct Entry {
    std::uint32_t name;   // in names_
    std::uint8_t length;  // of the name: a host name has at most 255 bytes
    bool named;
    std::int64_t size;
  };
  std::string_view NameOf(const Entry& File) const { return {names_.At(File.name), File.length}; }
  // The file of the name as spelt, now marked as named; nullopt for none.
  std::optional<FolderFile> NameSpelt(const std::string& Wanted);

  bool readable_ = false;
  NameBlocks names_;
  std::deque<Entry> files_;  // by the name as compared, then as on the host; grows without copies
};
// Marks as named the files of `Files` that the listings of the other directories whose files lie
// in the same folder name: a folder shared by two directories holds no orphan of either's.
void NameOtherListings(FolderIndex& Files, const DirectoryRec& Directory);
