// The directory pass: every directory of DIRS.DAT in turn and, for each selected one, every listed
// file judged. The records that stay are written into a rebuilt .DIR on the work drive, their
// extended descriptions into a rebuilt .EXT.
//
// The order of work keeps every listing true to the disk, whatever stops the run: a directory's
// rebuilt pair is placed first, and only then are the files of the entries it no longer lists
// deleted or moved, each logged as it goes. A listing that could not be placed keeps every file it
// names; a file that cannot go after all has its entry put back. A rebuilt file that cannot be
// written whole is deleted at once, so that its directory keeps the listing it had.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(UploadsRec);
constexpr std::int64_t kSecondsPerDay = 86400;
constexpr unsigned char kWhite = 15;
constexpr unsigned char kStatusLine = 3;
constexpr unsigned char kDirectoryColumn = 12;
constexpr unsigned char kFileColumn = 27;

// A fixed-size text field of a record as a terminated string, whether or not it holds a NUL.
template <std::size_t N>
struct FieldText {
  explicit FieldText(const char (&field)[N]) {
    const std::size_t length = strnlen(field, N);
    std::memcpy(text, field, length);
    text[length] = '\0';
  }
  char text[N + 1];
};

// Reads the file records of an old .DIR in order, many at a time, from where its handle is: just
// past the marker record. Only whole records are handed out, and no more than the marker counts:
// a short read ends the listing.
class RecordReader {
 public:
  RecordReader(int handle, std::uint32_t numFiles) : handle_(handle), left_(numFiles) {}

  const UploadsRec* Next() {
    if (next_ == count_ && !Fill()) return nullptr;
    return &records_[next_++];
  }

  // True when the first piece read holds every record the listing gives: Held() has them all.
  bool HoldsAll() {
    if (fills_ == 0) Fill();
    return fills_ == 1 && (ended_ || left_ == 0);
  }
  const UploadsRec* Held() const { return records_; }
  std::size_t HeldCount() const { return count_; }

 private:
  bool Fill() {
    const std::size_t wanted = std::min<std::size_t>(left_, std::size(records_)) * kRecordSize;
    if (ended_ || wanted == 0) return false;
    ++fills_;
    // A read ends short only at the end of the file (or on a fault): no second read asks again.
    const long got = dos::Read(handle_, records_, wanted);
    const std::size_t filled = got > 0 ? static_cast<std::size_t>(got) : 0;
    ended_ = filled < wanted;
    count_ = filled / kRecordSize;
    left_ -= count_;
    next_ = 0;
    return count_ > 0;
  }

  int handle_;
  std::size_t left_;  // the records the marker counts that are not read yet
  bool ended_ = false;
  int fills_ = 0;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  UploadsRec records_[512];
};

// What the pass read of the directory it works on, for its placement: the BBS may change the
// listing meanwhile (an upload on a live node), and a listing it changed is rebuilt once more.
struct ReadListing {
  DirectoryRec directory{};
  std::string name;       // the directory's name, upper case
  std::string source;     // where a rebuild reads the entries: the data directory's listing
  std::string sourceExt;  // (or, to put entries back, the old pair kept aside)
  dos::FileStamp dir;     // the data directory's .DIR and .EXT as they were before they were read
  dos::FileStamp ext;
  bool extStamped = false;  // the .EXT's stamp read, a missing one's too
  TakenRecords taken;       // the whole records this run took off
  NameSet listed;           // the names the rebuilt listing gives (ListedName)
};
ReadListing readListing;

// The directories the run was to process and left alone because of a fault, as stored.
std::vector<std::string> leftAlone;
// The files whose entries had to stay because they could not be deleted or moved.
std::vector<std::string> cannotGo;
// The moment the run judges by, once the pass has begun.
std::int64_t runNow = 0;
// A stop came while a directory still had entries to judge: the run did not do all its work.
bool stoppedWithEntriesLeft = false;

// Only a selected directory comes this far.
void LeftAloneByFault(const char* name) {
  if (!Preview) leftAlone.emplace_back(name);
}

// The .EXT's stamp, also where it is missing; false, with a stamp that does not exist, where the
// file is there and cannot be read.
bool StampExt(ReadListing& read, const std::string& path) {
  read.extStamped = dos::StampOf(path.c_str(), read.ext);
  if (!read.extStamped) read.ext.exists = false;
  return read.extStamped;
}

void StampDataListing(ReadListing& read) {
  const std::string name = FieldString(read.directory.filename);
  if (!dos::StampOf(DataListing(name, ".DIR").c_str(), read.dir)) read.dir.exists = false;
  StampExt(read, DataListing(name, ".EXT"));
}

// The stamps of a directory's data files, taken before the pass reads them: any change after
// this moment is seen before its new listing is placed. The .DIR's is read as it is opened to be
// read (OpenListing).
void StampListing(const DirectoryRec& directory, const char* listing) {
  readListing = ReadListing{};
  readListing.directory = directory;
  readListing.name = UpperAscii(FieldString(directory.filename));
  readListing.source = listing;
  readListing.sourceExt = ExtFile;
  StampExt(readListing, DataListing(FieldString(directory.filename), ".EXT"));
}

UploadsRec FreshMarker(std::time_t now) {
  UploadsRec marker{};
  CopyText(marker.filename, kMarkerName);
  marker.daten = static_cast<std::uint32_t>(now);
  return marker;
}

UploadsRec FullMarker(std::time_t now, std::uint32_t count) {
  UploadsRec marker = FreshMarker(now);
  std::snprintf(marker.description, sizeof marker.description, "This DIR file was processed by %s!",
                kTitle);
  CopyText(marker.date, daten_to_date(now));
  CopyText(marker.upby, kCredit);
  marker.numbytes = count;
  return marker;
}

// Creates (or empties) the rebuilt .DIR and writes the fresh marker record into it. The open
// handle, or -1 when the file cannot be created or written.
int StartRebuiltDir(const char* path) {
  const int handle = dos::Create(path);
  if (handle < 0) return -1;
  const UploadsRec marker = FreshMarker(std::time(nullptr));
  if (!WriteWhole(handle, &marker, sizeof marker)) {
    dos::Close(handle);
    return -1;
  }
  return handle;
}

// The records that stay are some of the old listing's (`length` bytes), at most as many as its
// marker counts.
std::int64_t RoomForStayers(std::int64_t length, std::uint32_t numFiles) {
  const auto size = static_cast<std::int64_t>(kRecordSize);
  return std::min(length - size, static_cast<std::int64_t>(numFiles) * size);
}

// The file records a listing of `length` bytes holds: its marker counts them, but no more than
// its length holds.
std::size_t RecordsListed(std::int64_t length, std::uint32_t numFiles) {
  const std::int64_t records = length / static_cast<std::int64_t>(kRecordSize);
  return static_cast<std::size_t>(std::clamp<std::int64_t>(records - 1, 0, numFiles));
}

// The status line is for a person at a terminal; off one (cron, a pipe) it would be a line for
// every file. A preview shows its report instead.
bool StatusShown() { return !Quiet && !Preview && con::IsTerminal(); }

void ShowDirectory(const char* name) {
  if (!StatusShown()) return;
  dcrlt(DIRECT, kWhite, kFileColumn, kStatusLine, "%-13s", "");
  dcrlt(DIRECT, kWhite, kDirectoryColumn, kStatusLine, "%-8s", name);
}

void ShowFile(const char* name) {
  if (StatusShown()) dcrlt(DIRECT, kWhite, kFileColumn, kStatusLine, "%-13s", name);
}

// The age and download test, or with /X the existence test, for one record. Shared by the run and
// the preview: the preview reports exactly what the run would do.
std::int64_t TrueFileAge(const char* fullPath, std::int64_t daten, bool& byFileDate) {
  // One look tells both that the file is there and its time; only a file it does not find is
  // looked for again, to be reported.
  const std::int64_t stamp = dos::FileTime(fullPath);
  if (PromisedOnDisk(fullPath, stamp >= 0 || OnDisk(fullPath))) {
    byFileDate = stamp >= 0;
    return byFileDate ? stamp : daten;
  }
  // A listed file that is not on disk is a state of the BBS the run handles, not an error.
  Log("%s is not on disk: its age is taken from its upload date.", fullPath);
  return daten;
}

Verdict Decide(const UploadsRec& record, const char* fullPath) {
  Verdict verdict;
  verdict.fileAge = record.daten;
  if (TrueDate) verdict.fileAge = TrueFileAge(fullPath, record.daten, verdict.byFileDate);
  const std::int64_t now = RunNow();
  verdict.days = (now - verdict.fileAge) / kSecondsPerDay;
  if (RemoveNA) {
    const bool onDisk = PromisedOnDisk(fullPath, OnDisk(fullPath)) || SpeltSeveralWays(fullPath);
    verdict.kind = onDisk ? Verdict::kStays : Verdict::kNotOnDisk;
  } else {
    verdict.kind =
        FileGoes(now, verdict.fileAge, record.numdloads) ? Verdict::kGoes : Verdict::kStays;
  }
  return verdict;
}

void CountVerdict(const UploadsRec& record, const Verdict& verdict) {
  if (verdict.kind == Verdict::kStays) {
    ++TotalRemaining;
    TotalRbytes += record.numbytes;
  } else if (verdict.kind == Verdict::kGoes) {
    ++TotalFiles;
    TotalBytes += record.numbytes;
  }
}

// An entry the pass takes off, its file still to dispose of once the new listing is placed. A
// directory may take off hundreds of thousands, so it holds no copy of its own: its record is
// among those taken, and a plain delete, the usual plan, is no plan of its own.
struct Going {
  std::uint32_t taken;  // the handle of its record among those taken
  std::uint32_t plan;   // 0 for a plain delete, else one more than its place among the plans

  UploadsRec Record() const { return readListing.taken.At(taken); }
};

// The plan of most entries that go.
const Disposal kPlainDelete{Disposal::kDelete, "", ""};

// The stored names of the records taken off the listing read, in the order taken, but for those
// whose handles `leftOut` holds (sorted).
StoredNames NamesTaken(std::vector<std::uint32_t> leftOut = {}) {
  return StoredNames([leftOut = std::move(leftOut)](std::uint32_t& at, std::string& name) {
    const TakenRecords& taken = readListing.taken;
    while (at != taken.End()) {
      const std::uint32_t handle = at;
      at = taken.After(handle);
      if (!std::binary_search(leftOut.begin(), leftOut.end(), handle)) {
        name = FieldString(taken.At(handle).filename);
        return true;
      }
    }
    return false;
  });
}

// The entry stays listed after all: it counts as staying.
void CountAsStaying(const UploadsRec& record) {
  --TotalFiles;
  TotalBytes -= record.numbytes;
  ++TotalRemaining;
  TotalRbytes += record.numbytes;
}

// One selected directory while it is rebuilt, or in a preview while its report is made.
class Rebuild {
 public:
  Rebuild(const DirectoryRec& directory, const char* listing, const char* rebuilt)
      : name_(directory.filename), path_(directory.path), listing_(listing), rebuilt_(rebuilt) {}

  // Starts the rebuilt files; false (and logged) when the rebuilt .DIR cannot be started.
  // `room`: the bytes the records that stay may take, set aside on the disk with the marker's.
  bool Start(const DirectoryRec& directory, std::int64_t room) {
    // Only a rebuilt file that is there can be the listing itself.
    if (dos::Exists(rebuilt_) == 0 && dos::SameFile(rebuilt_, listing_)) {
      Log("ERR: %s is the listing itself, %s is left as it was.", rebuilt_, listing_);
      ListingDropped(name_.text);
      if (Preview) ReportSkipped(directory, "the work drive holds its listing");
      return false;
    }
    if (Preview) {
      ReportDirectory(directory);
      return true;
    }
    if (RunCsv && !replay_) ReportDirectory(directory);
    ExtDescOpen(name_.text);
    RemoveLeftover(rebuilt_);
    if (!StartRebuilt(room)) {
      Abandon();
      return false;
    }
    WorkFileMade(name_.text, rebuilt_);
    readListing.listed = NameSet();
    return true;
  }

  // The rebuild is made once more from a listing as it is now: the entries this run took off
  // come off, every other one stays as it is, none is judged.
  void Replay() {
    replay_ = true;
    readListing.taken.StartMatching();
  }
  bool Whole() const { return !failed_; }

  // Judges every record; stops early when a rebuilt file cannot be written. Once a stop has been
  // asked for, the records not yet judged stay as they are.
  void Run(int oldListing, std::uint32_t numFiles, std::int64_t length) {
    // Room for every entry to go, which costs only the pages the entries that go fill.
    if (!Preview && !replay_) Reserve(RecordsListed(length, numFiles));
    RecordReader reader(oldListing, numFiles);
    // A listing read whole in one piece is what its folder's keepers learn this directory's
    // entries from, rather than reading it again.
    const bool inHand = !replay_ && reader.HoldsAll();
    if (inHand) ListingInHand(reader.Held(), reader.HeldCount());
    std::uint64_t undecided = 0;
    for (std::uint64_t k = 1; k <= numFiles && !failed_; ++k) {
      const UploadsRec* record = reader.Next();
      if (record == nullptr) break;
      if (replay_) {
        Copy(*record);
      } else if (!Preview && dos::StopRequested() != nullptr) {
        KeepUndecided(*record);
        ++undecided;
      } else {
        Judge(*record);
      }
    }
    if (undecided > 0 && !failed_) {
      Log("Stopped on request: the %ld entries of %s not yet looked at stay listed as they were.",
          static_cast<long>(undecided), name_.text);
    }
    if (undecided > 0) stoppedWithEntriesLeft = true;
    if (!failed_) Finish();
    if (inHand) ListingInHand(nullptr, 0);
    if (replay_ && !failed_) readListing.taken.EndMatching();
  }

  // Places the rebuilt pair, then disposes of the files of the entries it no longer lists.
  void Settle() {
    if (failed_ || Preview) return;
    bool withExt = withExt_;
    if (!PlaceListing(name_.text, withExt)) {
      RecordAllKept("its listing could not be replaced");
      KeepEveryEntry();
      DirectoryGivenUp();
      return;
    }
    CountDirectoryDone();
    // The entries taken off that had no file of their own to dispose of.
    CountDelisted(static_cast<long>(readListing.taken.size() - goings_.size()));
    if (!goings_.empty() && !PlacementLasts(name_.text)) {
      // The old listing, which names them all, could come back after a power failure: every file
      // stays, and its entry goes back into the placed listing.
      std::vector<const Going*> stayed;
      for (const Going& going : goings_) {
        if (!StaysAsTheBbsChangedIt(going)) {
          RecordOutcome(Row(going), "keep", "its new listing could not be made to last");
          stayed.push_back(&going);
        }
      }
      if (!stayed.empty()) PutBack(stayed, withExt);
      PlacementDone(name_.text);
      return;
    }
    std::vector<const Going*> stayed;
    const NameSet gone = DisposeAll(stayed);
    if (!stayed.empty()) PutBack(stayed, withExt);
    // While the old pair is still aside, so that a next start after a kill redoes it.
    const std::string staging = std::string(DataDir) + StagingName();
    ForgetUploadNames(gone, StillTakenOff(stayed), staging);
    PlacementDone(name_.text);
  }

 private:
  // Creates (or empties) the rebuilt .DIR and writes the fresh marker record into it, the room
  // for it and `room` more set aside first, while the file is as it was made. False when it
  // cannot be created or written.
  bool StartRebuilt(std::int64_t room) {
    handle_ = dos::Create(rebuilt_);
    if (handle_ < 0) return false;
    out_.Attach(handle_, 0);
    if (room > 0) out_.Reserve(static_cast<std::int64_t>(kRecordSize) + room);
    const UploadsRec marker = FreshMarker(std::time(nullptr));
    return out_.Put(&marker, sizeof marker) != 0 && out_.Flush() != 0;
  }

  void Copy(const UploadsRec& record) {
    if (readListing.taken.Match(record)) return;
    const FieldText<sizeof record.filename> stored(record.filename);
    Keep(record, stored.text);
  }

  void KeepUndecided(const UploadsRec& record) {
    const FieldText<sizeof record.filename> stored(record.filename);
    if (RunCsv)
      RecordOutcome(ReportFile(record, Verdict{}, nullptr), "keep", "not judged: stopped");
    CountVerdict(record, Verdict{});
    Keep(record, stored.text);
  }

  void Judge(const UploadsRec& record) {
    const FieldText<sizeof record.filename> stored(record.filename);
    ShowFile(stored.text);
    if (!Preview) ProgressEntry();
    // A file judged by its entry alone is asked about only where it goes: its path is made first
    // where the judging looks at it (/T, /X, a preview), and where a WWIV 5 data directory has its
    // spelling looked up (which logs a twin it finds, whatever the verdict).
    const bool pathFirst = Preview || TrueDate || RemoveNA || Wwiv5DataDirectory();
    std::string path = pathFirst ? ListedFileAsOpened(path_.text, stored.text) : std::string();
    const Verdict verdict = Decide(record, path.c_str());
    if (!pathFirst && verdict.kind != Verdict::kStays) {
      path = ListedFileAsOpened(path_.text, stored.text);
    }
    const char* fullPath = path.c_str();
    if (Preview) {
      RecordForPreview(record, fullPath, verdict);
      return;
    }
    if (RunCsv && verdict.kind != Verdict::kGoes) ReportFile(record, verdict, nullptr);
    switch (verdict.kind) {
      case Verdict::kStays:
        CountVerdict(record, verdict);
        Keep(record, stored.text);
        break;
      case Verdict::kGoes:
        Go(record, stored.text, fullPath, verdict);
        break;
      case Verdict::kNotOnDisk:
        CountVerdict(record, verdict);
        Taken(record);
        Log("%s is N/A - removing from WWIV", fullPath);
        break;
    }
  }

  // An entry that goes leaves the listing, its file to go once the listing is placed; one whose
  // file cannot go at all stays listed.
  void Go(const UploadsRec& record, const char* stored, const char* fullPath,
          const Verdict& verdict) {
    Disposal plan = NoRemove ? Disposal{} : PlanForRun(fullPath, record.filename);
    const std::size_t row = RunCsv ? ReportFile(record, verdict, &plan) : 0;
    if (plan.kind == Disposal::kRefuse && !plan.entryGoes) {
      Log("     The entry of %s stays in %s.", stored, name_.text);
      cannotGo.emplace_back(stored);
      CountVerdict(record, Verdict{});
      Keep(record, stored);
      return;
    }
    CountVerdict(record, verdict);
    const std::uint32_t taken = Taken(record);
    if (plan.entryGoes) {
      delisted_.push_back(taken);
    } else {
      goings_.push_back({taken, Hold(std::move(plan))});
      if (RunCsv) rows_.push_back(row);
      if (TrueDate) trueDays_.push_back(verdict.days);
    }
  }

  static std::uint32_t Taken(const UploadsRec& record) { return readListing.taken.Add(record); }

  // Where the plan of a going entry is kept until its file is disposed of.
  std::uint32_t Hold(Disposal&& plan) {
    if (plan == kPlainDelete) return 0;
    plans_.push_back(std::move(plan));
    return static_cast<std::uint32_t>(plans_.size());
  }
  const Disposal& PlanOf(const Going& going) const {
    return going.plan == 0 ? kPlainDelete : plans_[going.plan - 1];
  }
  std::size_t PlaceOf(const Going& going) const {
    return static_cast<std::size_t>(&going - goings_.data());
  }
  // Its row in the run's record.
  std::size_t Row(const Going& going) const { return RunCsv ? rows_[PlaceOf(going)] : 0; }
  // Its age in whole days when it was judged: from its upload date, which its record holds, or
  // with /T from its file's date.
  std::int64_t Days(const Going& going, const UploadsRec& record) const {
    if (TrueDate) return trueDays_[PlaceOf(going)];
    return (RunNow() - static_cast<std::int64_t>(record.daten)) / kSecondsPerDay;
  }
  void Reserve(std::size_t entries) {
    goings_.reserve(entries);
    if (RunCsv) rows_.reserve(entries);
    if (TrueDate) trueDays_.reserve(entries);
  }

  void LogAction(const char* action, const Going& going, const UploadsRec& record) const {
    const FieldText<sizeof record.filename> stored(record.filename);
    Log("%s %s: (%ld d.o. - %d d/l's)", action, stored.text, static_cast<long>(Days(going, record)),
        static_cast<int>(record.numdloads));
  }

  // The preview's side of a verdict: the disposal is planned by the run's own code and promised,
  // never carried out.
  static void RecordForPreview(const UploadsRec& record, const char* fullPath,
                               const Verdict& verdict) {
    if (verdict.kind != Verdict::kGoes) {
      CountVerdict(record, verdict);
      ReportFile(record, verdict, nullptr);
      return;
    }
    const Disposal plan = PlanDisposal(fullPath, record.filename);
    CountVerdict(record, StaysListed(&plan) ? Verdict{} : verdict);
    Promise(plan, fullPath);
    ReportFile(record, verdict, &plan);
  }

  void Keep(const UploadsRec& record, const char* stored) {
    Debug("%s is being kept.", stored);
    if (record.filename[0] != '|') {
      if (!out_.Put(&record, sizeof record)) {
        Abandon();
        return;
      }
      ++written_;
      readListing.listed.Insert(ListedName(record.filename));
    }
    if (ExtProc && !ExtDesc(record.filename)) {
      Abandon();
      return;
    }
    // The marker record is given its full form once the directory is done, stamped with the
    // moment of the last record that stayed.
    lastKeep_ = std::time(nullptr);
    kept_ = true;
  }

  static const char* Action() {
    static char action[kPathSize + 16];
    if (NoRemove) return "Not removing";
    if (!MoveFile) return "Deleting";
    std::snprintf(action, sizeof action, "Moving (to %s)", MovePath);
    return action;
  }

  // The files of the entries taken off, now that the listing that names them no more is placed.
  // A file still named by the placed listing (a second entry of it, an entry the BBS changed),
  // one another directory keeps, or one that goes with a later directory's listing stays; one
  // that cannot go is kept in `stayed`, for its entry to be put back.
  // Returns the names (as ListedName gives them) of the files that went or were not there.
  NameSet DisposeAll(std::vector<const Going*>& stayed) {
    NameSet gone;  // the files this directory's entries took
    for (const Going& going : goings_) {
      if (!StaysAsTheBbsChangedIt(going) && !Dispose(going, gone)) {
        RecordOutcome(Row(going), "refuse", WhyNotCarriedOut(), true);
        stayed.push_back(&going);
      }
    }
    return gone;
  }

  // A going entry the last rebuild did not find stays listed as the BBS changed it, and counts
  // as staying.
  bool StaysAsTheBbsChangedIt(const Going& going) const {
    if (!readListing.taken.TakeMissed(going.taken)) return false;
    RecordOutcome(Row(going), "keep", "the BBS changed its entry meanwhile");
    CountAsStaying(going.Record());
    return true;
  }

  // The stored names of the entries that are off the placed listing: those taken, but for the
  // ones put back.
  static StoredNames StillTakenOff(const std::vector<const Going*>& stayed) {
    std::vector<std::uint32_t> back;
    back.reserve(stayed.size());
    for (const Going* going : stayed) back.push_back(going->taken);
    std::sort(back.begin(), back.end());
    return NamesTaken(std::move(back));
  }

  // The file of one entry taken off: left where something still needs it, else deleted or moved.
  // False when it could not go.
  bool Dispose(const Going& going, NameSet& gone) const {
    const UploadsRec record = going.Record();
    const Disposal& plan = PlanOf(going);
    const std::string path = ListedFileAsOpened(path_.text, record.filename);
    const char* fullPath = path.c_str();
    const std::string key = ListedName(record.filename);
    if (plan.kind == Disposal::kLeave) {
      LogAction("Not removing", going, record);
      LogWhyLeft(plan, fullPath);
      CountDelisted(1);
      return true;
    }
    if (readListing.listed.Contains(key)) {
      LogAction("Not removing", going, record);
      Log("     %s stays on disk: an entry in %s that stays lists it.", fullPath, name_.text);
      RecordOutcome(Row(going), "de-list");
      CountDelisted(1);
      return true;
    }
    // Said before it is done, so that a kill cannot leave a file gone that the log does not
    // name; a line after it says what did not happen. A file that went with an earlier entry of
    // it is not asked for again.
    LogAction(Action(), going, record);
    if (gone.Contains(key)) {
      RecordOutcome(Row(going), "de-list", "not on disk", true);
      CountDelisted(1);
      return true;
    }
    switch (CarryOut(plan, fullPath)) {
      case Disposed::kDone:
        if (plan.kind == Disposal::kMove) {
          CountMoved(record.numbytes);
        } else {
          CountDeleted(record.numbytes);
        }
        break;
      case Disposed::kMissing:
        if (!MoveFile) Log("%s is N/A - removing from WWIV", fullPath);
        RecordOutcome(Row(going), "de-list", "not on disk");
        CountDelisted(1);
        break;
      case Disposed::kFailed:
        return false;
    }
    gone.Insert(key);
    return true;
  }

  static void LogWhyLeft(const Disposal& plan, const char* fullPath) {
    if (plan.keeper.empty()) return;
    if (plan.later) {
      Log("     %s stays on disk until %s no longer lists it.", fullPath, plan.keeper.c_str());
    } else {
      Log("     %s stays on disk: an entry in %s that stays lists it.", fullPath,
          plan.keeper.c_str());
    }
  }

  // The listing stays as it was: every entry counted as going stays listed.
  void KeepEveryEntry() {
    for (const Going& going : goings_) CountAsStaying(going.Record());
    for (const std::uint32_t taken : delisted_) CountAsStaying(readListing.taken.At(taken));
    goings_.clear();
    rows_.clear();
    trueDays_.clear();
    plans_.clear();
    delisted_.clear();
  }

  // The entries of files that could not go go back into the listing: it is made again from the
  // old one kept aside, without only the entries whose files went, and placed once more, as long
  // as the BBS has not changed the placed one meanwhile.
  void PutBack(const std::vector<const Going*>& stayed, bool withExt) {
    std::string names;
    for (const Going* going : stayed) {
      const UploadsRec record = going->Record();
      const FieldText<sizeof record.filename> stored(record.filename);
      readListing.taken.PutBack(going->taken);
      CountAsStaying(record);
      cannotGo.emplace_back(stored.text);
      names += std::string(names.empty() ? "" : " ") + stored.text;
    }
    StampDataListing(readListing);
    readListing.source = OldListing(name_.text, ".DIR");
    readListing.sourceExt = OldListing(name_.text, ".EXT");
    if (RebuildFromNow(name_.text, withExt) && PlaceListing(name_.text, withExt, false)) {
      Log("     The entries of %s stay in %s.", names.c_str(), name_.text);
      return;
    }
    Log("ERR: The entries of %s could not be put back into %s; the files stay on disk.",
        names.c_str(), name_.text);
  }

  void Finish() {
    if (Preview) {
      ReportDirectoryEnd();
      return;
    }
    bool whole = out_.Flush();
    if (whole && kept_) {
      const UploadsRec marker = FullMarker(lastKeep_, written_);
      whole = dos::Seek(handle_, 0, SEEK_SET) == 0 && WriteWhole(handle_, &marker, sizeof marker);
    }
    // On the disk before it is closed: the placement then need not open it again to flush it.
    if (whole) WorkFileFlushed(rebuilt_, dos::Commit(handle_) == 0);
    whole = dos::Close(handle_) == 0 && whole;
    handle_ = -1;
    if (ExtProc && whole) whole = ExtDescNoneKept();
    whole = ExtDescClose(false) && whole;
    withExt_ = whole && ExtDescCreated();
    if (!whole) Abandon();
  }

  // The rebuilt files of this directory are incomplete: they are deleted so that the directory
  // keeps its listing, and nothing more is done to its files.
  void Abandon() {
    char reason[kMessageSize];
    CopyText(reason, std::strerror(errno));
    failed_ = true;
    if (handle_ >= 0) dos::Close(handle_);
    handle_ = -1;
    ExtDescClose(true);
    dos::Remove(rebuilt_);
    Log("ERR: The new listing of %s could not be made whole (%s).", name_.text, reason);
    if (replay_) return;  // the placement says what follows
    Log("     %s is left as it was; the rest of its files are not processed.", listing_);
    RecordDropped();
    KeepEveryEntry();
    ListingDropped(name_.text);
    DirectoryGivenUp();
  }

  FieldText<sizeof DirectoryRec::filename> name_;
  FieldText<sizeof DirectoryRec::path> path_;
  const char* listing_;
  const char* rebuilt_;
  int handle_ = -1;
  AppendBuffer out_;  // the records that stay, on their way into the rebuilt .DIR
  std::uint32_t written_ = 0;
  bool kept_ = false;
  bool withExt_ = false;
  std::time_t lastKeep_ = 0;
  bool failed_ = false;
  bool replay_ = false;
  std::vector<Going> goings_;
  std::vector<std::size_t> rows_;        // with a run's record: each going entry's row in it
  std::vector<std::int64_t> trueDays_;   // with /T: each going entry's age in days
  std::vector<Disposal> plans_;          // the plans of going entries but plain deletes
  std::vector<std::uint32_t> delisted_;  // taken off with no file of their own to dispose of
};

constexpr char kNoListing[] = "no listing";
constexpr char kTwins[] = "listing there in several spellings";

// Opens the directory's old .DIR for reading (a read-only one too: whether its listing can be
// replaced is asked apart) and reads its file count. -1 (logged, and `why` says it) when
// the directory cannot be worked on; it is then left alone. With `stamp`, the listing's stamp is
// read through the handle it is read by, before anything of it is read.
int OpenListing(const char* listing, std::uint32_t& numFiles, std::int64_t& length,
                const char*& why, dos::FileStamp* stamp = nullptr) {
  const int handle =
      dos::Open(listing, dos::kRead, Share ? dos::kShareDenyNone : dos::kShareCompat);
  if (handle < 0 && errno == ENOENT) {
    why = kNoListing;
    if (SpeltSeveralWays(listing)) {
      Log("ERR: %s is there in several spellings, none the one the BBS reads: the directory is "
          "left alone.",
          listing);
      why = kTwins;
    }
    return -1;
  }
  if (handle < 0) {
    Log("ERR: Could not open %s", listing);
    why = "listing cannot be opened";
    return -1;
  }
  UploadsRec marker{};
  if (stamp != nullptr && !dos::StampOfHandle(handle, *stamp)) *stamp = dos::FileStamp{};
  length = stamp != nullptr && stamp->exists ? static_cast<std::int64_t>(stamp->size)
                                             : dos::FileLength(handle);
  // Read from the start, where the open leaves it; the file records are read on from the end of
  // the marker.
  if (length / static_cast<std::int64_t>(kRecordSize) == 0 ||
      dos::Read(handle, &marker, sizeof marker) != static_cast<long>(sizeof marker)) {
    Log("ERR: %s has no files listed!", listing);
    why = "listing holds no whole record";
    dos::Close(handle);
    return -1;
  }
  numFiles = marker.numbytes;
  return handle;
}

// True when the host holds the folder of the directory's files. Without it every listed file
// would look deleted or missing, so the directory is left alone.
// What the host makes of a folder that is not there: where it would be, or why it is nowhere.
std::string WhereFolderWouldBe(const char* path) {
  const std::string folder = DirectoryForm(path);
  std::string host;
  if (dos::HostPath(folder.c_str(), host)) return "On the host that is " + host;
  if (folder[1] == ':') return std::string("Its drive ") + folder[0] + ": names no host folder.";
  return "The host holds several folders of that name in other letter cases.";
}

bool FolderThere(const char* name, const char* path) {
  if (IsDirectory(path)) return true;
  Log("ERR: Folder %s of %s is not there, the directory is left alone.", path, name);
  Log("     %s", WhereFolderWouldBe(path).c_str());
  return false;
}

// Date texts read "MM/DD/YY".
bool IsDateText(const char* text) {
  for (int i = 0; i < 8; ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if ((i == 2 || i == 5) ? text[i] != '/' : !digit) return false;
  }
  return true;
}

constexpr const char* kOtherProgram = kRecordSize == 146 ? "culler144" : "culler";
constexpr std::int64_t kDateOffset = offsetof(UploadsRec, date);

bool DateTextAt(int handle, std::int64_t offset) {
  char text[8];
  return dos::Seek(handle, offset, SEEK_SET) == offset &&
         dos::Read(handle, text, sizeof text) == static_cast<long>(sizeof text) && IsDateText(text);
}

// A directory the pass leaves alone; a preview says why.
void LeaveAlone(const DirectoryRec& directory, const char* why) {
  if (Preview) ReportSkipped(directory, why);
}

// A listing written with the other record size reads as garbage records here. Its length gives
// it away: exactly its counted records at the other size, or a whole number of the other size's
// records and not of this one's. Both record sizes keep the marker's count at the same offset.
// A listing whose first file record has its date text where this size puts it is this size's.
bool OfTheOtherSize(int handle, std::uint32_t numFiles, std::int64_t length) {
  const auto own = static_cast<std::int64_t>(kRecordSize);
  const auto other = static_cast<std::int64_t>(kOtherRecordSize);
  const bool otherLength = length == (static_cast<std::int64_t>(numFiles) + 1) * other ||
                           (length % other == 0 && length % own != 0);
  if (!otherLength) return false;
  const bool thisSize = DateTextAt(handle, own + kDateOffset);
  // Back where the file records begin, which is where the pass reads them from.
  return !thisSize || dos::Seek(handle, own, SEEK_SET) != own;
}

// `oldListing` (of `length` bytes when opened) is closed (and set to -1) before the listing is
// replaced.
void WorkOn(const DirectoryRec& directory, const char* name, const char* listing, int& oldListing,
            std::uint32_t numFiles, std::int64_t length) {
  if (OfTheOtherSize(oldListing, numFiles, length)) {
    Log("ERR: %s holds records of %d bytes, not %d: it is left as it was (run %s on it).", listing,
        static_cast<int>(kOtherRecordSize), static_cast<int>(kRecordSize), kOtherProgram);
    LeaveAlone(directory, "wrong record size");
    LeftAloneByFault(name);
    return;
  }
  if (!PathAsInDirsJson(directory)) {
    LeaveAlone(directory, "path not as in dirs.json");
    LeftAloneByFault(name);
    return;
  }
  const FieldText<sizeof directory.path> path(directory.path);
  if (!FolderThere(name, path.text)) {
    // The report names the host folder as the run's log does.
    std::string why = WhereFolderWouldBe(path.text);
    why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    if (why.back() == '.') why.pop_back();
    LeaveAlone(directory, ("folder missing (" + why + ")").c_str());
    LeftAloneByFault(name);
    return;
  }
  Log("\xFA\xFA\xFA"
      "Processing dir : %s",
      name);
  // Files may go only where their listing can be replaced after them.
  if (const std::string problem = WhyListingCannotBePlaced(name); !problem.empty()) {
    Log("ERR: The listing of %s cannot be replaced, so the directory is left alone:", name);
    Log("     %s.", problem.c_str());
    ListingDropped(name);
    LeaveAlone(directory, ("its listing cannot be replaced: " + problem).c_str());
    return;
  }
  char rebuilt[kPathSize];
  if (!FormatPath(rebuilt, "%s%s.DIR", WorkDrive, name)) {
    Log("ERR: Cannot write %s, %s is left as it was.", rebuilt, listing);
    ListingDropped(name);
    LeaveAlone(directory, "work drive path too long");
  } else if (Rebuild rebuild(directory, listing, rebuilt);
             rebuild.Start(directory, RoomForStayers(length, numFiles))) {
    rebuild.Run(oldListing, numFiles, length);
    dos::Close(oldListing);
    oldListing = -1;
    rebuild.Settle();
    if (RunCsv) ReportDirectoryEnd();
  }
}

// A directory the inclusion file names, whose listing is missing, is left alone, and the run's
// end names it. With /Z, which names none, it is a directory WWIV has not written a listing for
// yet (it does at the first visit): it has no files, and that is no fault.
void NoListing(const char* name, const char* listing) {
  if (DoAll) {
    Log("%s has no listing (%s): no files to judge.", name, listing);
    return;
  }
  Log("ERR: %s is not there, the directory is left alone.", listing);
  LeftAloneByFault(name);
}

// The directories the run works on, and for a person watching, the entries their listings hold.
void BeginProgress() {
  const std::vector<std::string> names = SelectedDirectories();
  std::uint64_t entries = 0;
  if (!Quiet && con::IsTerminal()) {
    for (const std::string& name : names) {
      char listing[kPathSize];
      if (!FormatPath(listing, "%s%s.DIR", DataDir, name.c_str())) continue;
      const std::uint64_t records = FileBytes(listing) / kRecordSize;
      if (records > 0) entries += records - 1;
    }
  }
  ProgressBegin(static_cast<long>(names.size()), entries);
}

void ProcessDirectory(const DirectoryRec& directory) {
  const FieldText<sizeof directory.filename> name(directory.filename);
  ShowDirectory(name.text);
  // A directory the run was not asked to work on gives no lines, whatever is wrong with it.
  if (!Selected(directory)) {
    LeaveAlone(directory, "not selected");
    return;
  }
  if (!IsDirectoryName(name.text)) {
    Log("ERR: Directory name \"%s\" is not a plain file name, the directory is left alone.",
        name.text);
    LeaveAlone(directory, "not a plain name");
    LeftAloneByFault(name.text);
    return;
  }
  if (!Preview) ProgressDirectory();
  // Its files are not this BBS's to remove, and an offline area's are not on disk at all: /X
  // would take every entry off.
  if (const char* kind = AreaOffDisk(directory)) {
    Log("%s is an area marked %s, the directory is left alone.", name.text, kind);
    LeaveAlone(directory, (std::string(kind) + " area").c_str());
    return;
  }
  const std::string listingPath = DataListing(name.text, ".DIR");
  const std::string extPath = DataListing(name.text, ".EXT");
  char listing[kHostPathSize];
  CopyText(listing, listingPath.c_str());
  if (listingPath.size() >= sizeof listing || extPath.size() >= sizeof ExtFile) {
    Log("ERR: Cannot access the file: %s", listingPath.c_str());
    LeaveAlone(directory, "path too long");
    LeftAloneByFault(name.text);
    return;
  }
  CopyText(ExtFile, extPath.c_str());
  if (SpeltSeveralWays(ExtFile)) {
    Log("ERR: %s is there in several spellings, none the one the BBS reads: the directory is left "
        "alone.",
        ExtFile);
    LeaveAlone(directory, kTwins);
    LeftAloneByFault(name.text);
    return;
  }
  std::uint32_t numFiles = 0;
  const char* why = "";
  if (!Preview) StampListing(directory, listing);
  std::int64_t length = 0;
  int oldListing =
      OpenListing(listing, numFiles, length, why, Preview ? nullptr : &readListing.dir);
  if (oldListing < 0) {
    LeaveAlone(directory, why);
    if (std::strcmp(why, kNoListing) == 0) {
      NoListing(name.text, listing);
    } else {
      LeftAloneByFault(name.text);
    }
    return;
  }
  WorkOn(directory, name.text, listing, oldListing, numFiles, length);
  if (oldListing >= 0) dos::Close(oldListing);
}

}  // namespace

bool ListingOfTheOtherSize(int Handle, std::uint32_t NumFiles) {
  return OfTheOtherSize(Handle, NumFiles, dos::FileLength(Handle));
}

bool FileGoes(std::int64_t Now, std::int64_t FileAge, std::uint16_t NumDloads) {
  const std::int64_t cutOff = Now - static_cast<std::int64_t>(DaysOld) * kSecondsPerDay;
  return cutOff > FileAge && NumDloads < DownLoads;
}

std::string DirectoriesLeftAlone() {
  std::string names;
  for (const std::string& name : leftAlone) names += (names.empty() ? "" : " ") + name;
  return names;
}

std::string FilesThatCannotGo() {
  std::string names;
  for (const std::string& name : cannotGo) names += (names.empty() ? "" : " ") + name;
  return names;
}

std::int64_t RunNow() { return runNow != 0 ? runNow : date_to_daten(); }

const char* AreaOffDisk(const DirectoryRec& Directory) {
  const std::uint16_t mask = Directory.mask | MaskInDirsJson(Directory);
  if ((mask & kMaskCdRom) != 0) return "CD-ROM";
  if ((mask & kMaskOffline) != 0) return "offline";
  return nullptr;
}

namespace {

bool IsTheListingRead(const char* Name) { return readListing.name == UpperAscii(Name); }

// The same file with the same bytes as before: its change time is left out, which a second name
// given to it (the old pair kept aside) or taken from it moves on too, and so is its mode. A stamp
// that could not be read (none) is a change.
bool SameStamp(const dos::FileStamp* now, const dos::FileStamp& before) {
  if (now == nullptr) return false;
  dos::FileStamp same = *now;
  same.changed = before.changed;
  same.readOnly = before.readOnly;
  return same == before;
}

bool SameStamp(const char* path, const dos::FileStamp& before) {
  dos::FileStamp now;
  return dos::StampOf(path, now) && SameStamp(&now, before);
}

}  // namespace

bool ListingAsRead(const char* Name, const dos::FileStamp* Dir, const dos::FileStamp* Ext,
                   std::string& Changed) {
  Changed.clear();
  if (!IsTheListingRead(Name)) return true;
  if (!SameStamp(Dir, readListing.dir)) Changed = std::string(Name) + ".DIR";
  if (!SameStamp(Ext, readListing.ext)) {
    Changed += std::string(Changed.empty() ? "" : " and ") + Name + ".EXT";
  }
  return Changed.empty();
}

bool StampsRead(const char* Name, dos::FileStamp& Dir, dos::FileStamp& Ext) {
  // The listing is there (the pass has it open): a stamp that says otherwise could not be read.
  if (!IsTheListingRead(Name) || !readListing.dir.exists || !readListing.extStamped) return false;
  Dir = readListing.dir;
  Ext = readListing.ext;
  return true;
}

bool ListingAsReadAt(const char* Name, const char* Kind, const char* Path) {
  return !IsTheListingRead(Name) ||
         SameStamp(Path, Kind[1] == 'D' ? readListing.dir : readListing.ext);
}

StoredNames TakenFrom(const char* Name) {
  return IsTheListingRead(Name) ? NamesTaken() : StoredNames();
}

bool RebuildFromNow(const char* Name, bool& WithExt) {
  if (!IsTheListingRead(Name)) return false;
  ReadListing& read = readListing;
  char listing[kHostPathSize];
  char rebuilt[kPathSize];
  if (read.source.size() >= sizeof listing || read.sourceExt.size() >= sizeof ExtFile ||
      !FormatPath(rebuilt, "%s%s.DIR", WorkDrive, Name)) {
    return false;
  }
  CopyText(listing, read.source.c_str());
  CopyText(ExtFile, read.sourceExt.c_str());
  // What is read now of the data directory's listing is what the next check compares with.
  if (dos::SameFile(listing, DataListing(Name, ".DIR").c_str())) {
    StampDataListing(read);
  }
  std::uint32_t numFiles = 0;
  const char* why = "";
  std::int64_t length = 0;
  const int oldListing = OpenListing(listing, numFiles, length, why);
  if (oldListing < 0) return false;
  // A source without descriptions has none to copy, and its absence was logged by the pass.
  const unsigned char descriptions = ExtProc;
  if (dos::Exists(ExtFile) != 0) ExtProc = 0;
  Rebuild rebuild(read.directory, listing, rebuilt);
  rebuild.Replay();
  bool whole = false;
  if (rebuild.Start(read.directory, RoomForStayers(length, numFiles))) {
    rebuild.Run(oldListing, numFiles, length);
    whole = rebuild.Whole();
  }
  ExtProc = descriptions;
  dos::Close(oldListing);
  WithExt = whole && ExtDescCreated();
  return whole;
}

void CreateNewDAT(const char* FileName) {
  const int handle = StartRebuiltDir(FileName);
  if (handle >= 0) dos::Close(handle);
}

void DirectoryPass(int DirectoryFile, long NumDirectories) {
  // The preview's report holds what the pass would log; its log gets the one line at the end.
  if (Preview) ReportBegin();  // a report file that cannot be written is still logged
  const std::vector<DirectoryRec>& directories = ReadDirectoryList(DirectoryFile, NumDirectories);
  dos::Close(DirectoryFile);
  NoteInclusion();
  if (Preview) {
    PauseLog(true);
    for (const DirectoryRec& directory : directories) {
      PromiseDirectoryToCome(FieldString(directory.path));
    }
  }
  runNow = date_to_daten();
  ReadInclusionOnce();
  LearnSharedFolders(directories);
  if (!Preview) BeginProgress();
  if (!Preview && RunCsv) RecordBegin();
  for (long i = 0; i < NumDirectories; ++i) {
    EnterDirectory(i);
    LookForDebugMarker();
    if (static_cast<std::size_t>(i) >= directories.size()) {
      Log("ERR: Could not read directory %ld of %s", i + 1, DataFile);
      continue;
    }
    const DirectoryRec& directory = directories[static_cast<std::size_t>(i)];
    ProcessDirectory(directory);
    if (Preview) PromiseDirectoryDone(FieldString(directory.path));
    // A stop once the last directory's entries are all judged lets the run end as it would have.
    if (dos::StopRequested() != nullptr && (i + 1 < NumDirectories || stoppedWithEntriesLeft)) {
      if (i + 1 < NumDirectories) {
        Log("Stopped on request after %s: the directories after it are left as they were.",
            FieldString(directory.filename).c_str());
      }
      StopIfAsked(Preview ? "no report was made" : "the listings rebuilt so far are put in place");
    }
  }
  if (Preview) {
    PauseLog(false);
    ReportEnd();
    bye(33, "Preview made -- nothing was changed.");
  }
  RecordEnd();
  bye(0, "Normal exit -- no error.");
}
