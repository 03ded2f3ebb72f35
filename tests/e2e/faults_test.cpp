// The faults a BBS tree meets in the field, through the built programs: a crash marker found by an
// early exit, stale work files, a CHAIN.TXT that names no directory, data directories in every
// spelling, full and read-only drives, and the temporaries of a run cut short. Each case checks
// the listings byte for byte, the files on disk and the exit code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

namespace fs = std::filesystem;
using testsupport::Files;
using testsupport::RunOptions;
using testsupport::RunResult;

const char kWarning[] = "This file is used for CULLER crash recovery -- do *NOT* delete.\r\n";

// A small tmpfs mounted over a folder for the length of a test; only root may mount one.
class Tmpfs {
 public:
  Tmpfs(const std::string& folder, const std::string& size) : folder_(folder) {
    mounted_ = mount("tmpfs", folder.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

// Two directories: GAMES and UTILS, each with a file that goes and one that stays, both with
// extended descriptions; drive D: is a second drive for the work files.
class FaultTest : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    AddDirectory("GAMES").files = {File("OLDG.ZIP", 300 * kDay, 0, "an old game"),
                                   File("NEWG.ZIP", kDay, 0, "a new game")};
    AddDirectory("UTILS").files = {File("OLDU.ZIP", 300 * kDay, 0),
                                   File("NEWU.ZIP", kDay, 0, "a new tool")};
    WriteTree();
    bbsgen::MakeDirs(DriveD());
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
    before_ = Listings(Data());
  }

  std::string DriveD() const { return Root() + "/D"; }

 public:  // for the set-up functions of the cases
  using BbsTest::Data;
  using BbsTest::Main;
  using BbsTest::Root;

 protected:
  std::string InMain(const std::string& name) const { return Main() + "/" + name; }

  RunOptions Env(const std::string& input = "") const {
    RunOptions options = Options(input);
    options.env["DOS_DRIVE_D"] = DriveD();
    return options;
  }
  // A start with backups on (ZIP), answering the recovery screen's key when it comes.
  RunResult Start(const std::vector<std::string>& args, RunOptions options) const {
    if (options.input.empty()) options.input = "k";
    return testsupport::Run("culler", args, options);
  }
  RunResult Start(const std::vector<std::string>& args = {"/D100"}) const {
    return Start(args, Env());
  }

  std::vector<std::string> Names(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // The data files moved from DATA into `folder`.
  void MoveDataTo(const std::string& folder) const {
    for (const auto& [name, bytes] : before_) {
      fs::rename(DataFile(name), folder + "/" + name);
    }
  }

  // What an interrupted run leaves: its marker, and the archive of the listings in `folder` as
  // they were before the run, which then damaged one of them.
  std::string InterruptedRun(const std::string& folder,
                             const std::string& workDrive = "C:\\BBS\\") const {
    // zip names a new archive as the backup's own archiver run does.
    fs::remove(InMain("CLR-BU.zip"));
    std::vector<std::string> args{"-jq", InMain("CLR-BU.zip")};
    for (const auto& [name, bytes] : Listings(folder)) args.push_back(folder + "/" + name);
    EXPECT_EQ(testsupport::Run("/usr/bin/zip", args).exitCode, 0);
    std::string marker = "ZIP\r\n" + std::string(kWarning) + workDrive + "\r\n";
    bbsgen::WriteFile(InMain("CULLER.BUP"), marker);
    bbsgen::WriteFile(folder + "/GAMES.DIR", "half written");
    return marker;
  }

  // The recovery's copy of the archive, in whatever case COPY gave it.
  bool HoldsArchiveCopy(const std::string& folder) const {
    const std::vector<std::string> names = Names(folder);
    return std::any_of(names.begin(), names.end(), [](const std::string& name) {
      return strcasecmp(name.c_str(), "CLR-BU.ZIP") == 0;
    });
  }

  Files before_;
};

// ---- An exit before the recovery
// -----------------------------------------------------------------

struct EarlyExit {
  const char* name;
  int code;
  std::vector<std::string> args;
  std::function<void(FaultTest&, RunOptions&)> arrange;
};
void PrintTo(const EarlyExit& c, std::ostream* os) { *os << c.name; }

class EarlyExitTest : public FaultTest, public ::testing::WithParamInterface<EarlyExit> {};

// With the data files in the main directory, the default work drive: the BBS's own listings are
// what a clean-up there would delete. The marker and every file stay for the recovery, which then
// puts the listings back.
TEST_P(EarlyExitTest, LeavesTheMarkerAndEveryFileForTheRecovery) {
  WriteChain("C:\\BBS\\", 18);
  MoveDataTo(Main());
  const std::string marker = InterruptedRun(Main());
  const Files damaged = Listings(Main());
  RunOptions options = Env();
  GetParam().arrange(*this, options);

  EXPECT_EQ(Start(GetParam().args, options).exitCode, GetParam().code) << LogText();
  EXPECT_EQ(Read(InMain("CULLER.BUP")), marker);
  EXPECT_EQ(Listings(Main()), damaged);
  EXPECT_TRUE(Exists(InMain("CLR-BU.zip")));

  bbsgen::WriteFile(InMain("CULLER.XXX"), "agreed\n");
  EXPECT_EQ(Start().exitCode, 26) << LogText();
  EXPECT_EQ(Listings(Main()), before_);
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
  EXPECT_TRUE(Exists(InMain("CLR-BU.zip")));  // extracted where it lies, not copied onto itself
}

INSTANTIATE_TEST_SUITE_P(
    Faults, EarlyExitTest,
    ::testing::Values(
        EarlyExit{"ComspecUnset",
                  22,
                  {"/D100"},
                  [](FaultTest&, RunOptions& options) {
                    options.env.erase("COMSPEC");
                    options.unset.push_back("COMSPEC");
                  }},
        EarlyExit{"Declined", 30, {}, [](FaultTest&, RunOptions& options) { options.input = "n"; }},
        EarlyExit{"AgreementRefused",
                  8,
                  {"/D100"},
                  [](FaultTest& test, RunOptions& options) {
                    fs::remove(test.Main() + "/CULLER.XXX");
                    options.input = "NO\r";
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Stale work listings
// ---------------------------------------------------------------------------

// A run with /WD:\ cut short leaves its half-built listings on D:. The recovery clears the drive
// its marker names; leftovers that no recovery saw (a read-only one too) never reach the BBS.
TEST_F(FaultTest, StaleWorkListingsAreNeverCopiedBack) {
  InterruptedRun(Data(), "D:\\");
  bbsgen::WriteFile(DriveD() + "/GAMES.DIR", before_.at("GAMES.DIR").substr(0, 200));
  bbsgen::WriteFile(DriveD() + "/GAMES.EXT", "stale");
  chmod((DriveD() + "/GAMES.EXT").c_str(), 0444);
  EXPECT_EQ(Start().exitCode, 26) << LogText();
  EXPECT_EQ(Listings(Data()), before_);
  EXPECT_TRUE(Listings(DriveD()).empty());

  // Left without a recovery (the sysop deleted the marker), and a run that does not rebuild GAMES:
  // they are not copied, nor deleted, as the run did not write them.
  const Files leftovers = {{"GAMES.DIR", before_.at("GAMES.DIR").substr(0, 200)},
                           {"GAMES.EXT", "stale"}};
  for (const auto& [name, bytes] : leftovers) bbsgen::WriteFile(DriveD() + "/" + name, bytes);
  chmod((DriveD() + "/GAMES.EXT").c_str(), 0444);
  bbsgen::WriteFile(InMain("OTHER.INC"), "UTILS*\r\n");
  EXPECT_EQ(Start({"/D100", "/WD:\\", "/IOTHER.INC"}).exitCode, 0) << LogText();
  EXPECT_EQ(Listing("GAMES"), before_.at("GAMES.DIR"));
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), before_.at("GAMES.EXT"));
  EXPECT_EQ(Listings(DriveD()), leftovers);

  // A run that does rebuild GAMES starts it afresh over a read-only leftover.
  bbsgen::WriteFile(DriveD() + "/GAMES.DIR", "stale");
  chmod((DriveD() + "/GAMES.DIR").c_str(), 0444);
  const std::int64_t before = std::time(nullptr);
  EXPECT_EQ(Start({"/D100", "/WD:\\"}).exitCode, 0) << LogText();
  ExpectRebuilt(Listing("GAMES"), {tree_.directories[0].files[1]}, before, std::time(nullptr));
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), bbsgen::ExtEntry("NEWG    .ZIP", "a new game"));
}

// ---- Where CHAIN.TXT points
// ----------------------------------------------------------------------

struct ChainCase {
  const char* name;
  std::string line18;
  std::string end;
  int code;
};
void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

class RecoveryTargetTest : public FaultTest, public ::testing::WithParamInterface<ChainCase> {};

// Nothing is copied or extracted before the data directory is known to be one: a failed recovery
// keeps the marker and leaves every folder as it was.
TEST_P(RecoveryTargetTest, OnlyAnExistingDirectoryIsRestored) {
  const std::string marker = InterruptedRun(Data());
  const Files damaged = Listings(Data());
  const std::vector<std::string> root = Names(Root());
  const std::vector<std::string> main = Names(Main());
  const std::string inclusion = Read(InMain("CULLER.INC"));
  WriteChain(GetParam().line18, 18, GetParam().end);  // the data directory last

  EXPECT_EQ(Start().exitCode, GetParam().code) << LogText();
  EXPECT_EQ(Names(Root()), root);
  EXPECT_EQ(Read(InMain("CULLER.INC")), inclusion);
  if (GetParam().code == 26) {
    EXPECT_EQ(Listings(Data()), before_);
    EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
    EXPECT_FALSE(HoldsArchiveCopy(Data()));
  } else {
    EXPECT_EQ(Listings(Data()), damaged);
    EXPECT_EQ(Read(InMain("CULLER.BUP")), marker);
    const std::string dataDir =
        GetParam().line18.ends_with('\\') ? GetParam().line18 : GetParam().line18 + "\\";
    EXPECT_TRUE(Logged("Could not locate DATA directory! (" + dataDir + ")")) << LogText();
  }
  // No file named after a part of the path.
  std::vector<std::string> mainAfter = Names(Main());
  std::vector<std::string> mainBefore = main;
  for (auto* names : {&mainAfter, &mainBefore}) {
    std::erase(*names, "CULLER.BUP");
    std::erase(*names, "CULLER.LOG");
  }
  EXPECT_EQ(mainAfter, mainBefore);
}

INSTANTIATE_TEST_SUITE_P(Faults, RecoveryTargetTest,
                         ::testing::Values(ChainCase{"AFile", "C:\\BBS\\CULLER.INC\\", "\r\n", 14},
                                           ChainCase{"MissingWithoutLineEnd", "C:\\BB", "", 14},
                                           ChainCase{"WithoutItsBackslash", "C:\\BBS\\DATA", "\r\n",
                                                     26},
                                           ChainCase{"WithoutLineEnd", "C:\\BBS\\DATA\\", "", 26}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Data directories in every spelling --------------------------------------------------------

struct DataDirCase {
  const char* name;
  std::string line18;
  bool atTheRoot;  // the data files lie at the root of drive C:, the current drive
};
void PrintTo(const DataDirCase& c, std::ostream* os) { *os << c.name; }

class DataDirTest : public FaultTest, public ::testing::WithParamInterface<DataDirCase> {};

// A run copies its listings back there (the root is not the current directory of its drive),
// and a recovery restores them and leaves no copy of the archive behind.
TEST_P(DataDirTest, RunsAndRecovers) {
  const std::string folder = GetParam().atTheRoot ? Root() : Data();
  if (GetParam().atTheRoot) MoveDataTo(Root());
  WriteChain(GetParam().line18, 18);
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Start().exitCode, 0) << LogText();
  ExpectRebuilt(Read(folder + "/GAMES.DIR"), {tree_.directories[0].files[1]}, before,
                std::time(nullptr));
  EXPECT_FALSE(Exists(OnDisk("GAMES", "OLDG.ZIP")));
  ExpectNoWorkFiles(Main());

  const Files afterRun = Listings(folder);
  InterruptedRun(folder);
  EXPECT_EQ(Start().exitCode, 26) << LogText();
  EXPECT_EQ(Listings(folder), afterRun);
  EXPECT_FALSE(HoldsArchiveCopy(folder));
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
}

INSTANTIATE_TEST_SUITE_P(Faults, DataDirTest,
                         ::testing::Values(DataDirCase{"Relative", "DATA\\", false},
                                           DataDirCase{"DriveRoot", "C:\\", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Listings that cannot be put in place
// --------------------------------------------------------

// The folder made read-only where it is, by a bind mount: root writes into a folder whatever its
// modes say, but not onto a read-only mount.
class ReadOnlyBind {
 public:
  explicit ReadOnlyBind(const std::string& folder) : folder_(folder) {
    mounted_ = mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0;
    readOnly_ = mounted_ && mount(nullptr, folder.c_str(), nullptr,
                                  MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
  }
  ~ReadOnlyBind() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  ReadOnlyBind(const ReadOnlyBind&) = delete;
  ReadOnlyBind& operator=(const ReadOnlyBind&) = delete;
  bool ReadOnly() const { return readOnly_; }

 private:
  std::string folder_;
  bool mounted_ = false;
  bool readOnly_ = false;
};

struct Mounts {
  std::unique_ptr<Tmpfs> tmpfs;
  std::unique_ptr<ReadOnlyBind> readOnly;
};

struct PlaceFailure {
  const char* name;
  bool needsRoot;
  // Makes the data directory refuse the GAMES listing, or every one; false when that cannot be
  // done here.
  std::function<bool(FaultTest&, Mounts&)> arrange;
  std::string notInPlace;  // the directories the reason names
  std::string why;         // the start of the line that says why
};
void PrintTo(const PlaceFailure& c, std::ostream* os) { *os << c.name; }

class PlaceFailureTest : public FaultTest, public ::testing::WithParamInterface<PlaceFailure> {
 protected:
  bool AllLeftAlone() const { return GetParam().notInPlace == "GAMES UTILS"; }
};

// A directory whose listing could not be replaced after the run is left alone before any of its
// files goes: its files and listing stay as they were, byte for byte, and the run ends with 32
// naming it and saying why. The preview says the same. The other directories are culled.
TEST_P(PlaceFailureTest, LeavesTheDirectoryAloneAndEndsAsCompletedWithErrors) {
  const PlaceFailure& c = GetParam();
  if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "only root mounts";
  Mounts mounts;
  ASSERT_TRUE(c.arrange(*this, mounts)) << "could not arrange the fault";
  bbsgen::MakeDirs(Root() + "/WORK");
  struct stat games {};
  stat(DataFile("GAMES.EXT").c_str(), &games);

  EXPECT_EQ(Cull({"/D100", "/WC:\\WORK", "/P"}).exitCode, 33) << LogText();
  const std::string report = Read(InMain("CULLER.RPT"));
  EXPECT_NE(
      report.find("GAMES -- The GAMES area: left alone, its listing cannot be replaced: " + c.why),
      std::string::npos)
      << report;

  const std::int64_t before = std::time(nullptr);
  const RunResult result = Cull({"/D100", "/WC:\\WORK"});
  EXPECT_EQ(result.exitCode, 32) << LogText();
  EXPECT_TRUE(
      Logged("ERR: The listing of GAMES cannot be replaced, so the directory is left "
             "alone:"))
      << LogText();
  const std::vector<std::string> lines = LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const std::string& line) {
    return line.starts_with("     " + c.why);
  })) << LogText();
  EXPECT_TRUE(
      Logged("    Reason: Completed with errors -- new listings not in place: " + c.notInPlace))
      << LogText();
  EXPECT_NE(result.out.find("check CULLER.LOG"), std::string::npos);
  EXPECT_EQ(
      Listings(Data()), AllLeftAlone() ? before_ : [this] {
        Files files = before_;
        files.erase("UTILS.DIR");
        files.erase("UTILS.EXT");
        files["UTILS.DIR"] = Listing("UTILS");
        files["UTILS.EXT"] = Read(DataFile("UTILS.EXT"));
        return files;
      }());
  EXPECT_TRUE(Exists(OnDisk("GAMES", "OLDG.ZIP")));
  EXPECT_TRUE(Exists(OnDisk("GAMES", "NEWG.ZIP")));
  EXPECT_EQ(Exists(OnDisk("UTILS", "OLDU.ZIP")), AllLeftAlone());
  if (!AllLeftAlone()) {
    ExpectRebuilt(Listing("UTILS"), {tree_.directories[1].files[1]}, before, std::time(nullptr));
  }
  struct stat gamesAfter {};
  stat(DataFile("GAMES.EXT").c_str(), &gamesAfter);
  EXPECT_EQ(gamesAfter.st_mode, games.st_mode);
  EXPECT_EQ(Names(Root() + "/WORK"), std::vector<std::string>{});
  EXPECT_FALSE(Exists(DataFile("CLR-NEW.TMP")));
  chmod(Data().c_str(), 0755);  // for the clean-up
}

// The data directory on a tmpfs of its own, holding the data files.
bool DataOnTmpfs(FaultTest& test, std::unique_ptr<Tmpfs>& tmpfs, const std::string& size) {
  const std::string data = test.Data();
  const std::string saved = test.Root() + "/saved";
  fs::rename(data, saved);
  fs::create_directory(data);
  tmpfs = std::make_unique<Tmpfs>(data, size);
  if (!tmpfs->Mounted()) return false;
  for (const auto& entry : fs::directory_iterator(saved)) {
    fs::copy_file(entry.path(), data + "/" + entry.path().filename().string());
  }
  return true;
}

bool ReadOnlyFile(const std::string& path) { return chmod(path.c_str(), 0444) == 0; }

INSTANTIATE_TEST_SUITE_P(
    Faults, PlaceFailureTest,
    ::testing::Values(
        PlaceFailure{
            "ReadOnlyExt", false,
            [](FaultTest& test, Mounts&) { return ReadOnlyFile(test.Data() + "/GAMES.EXT"); },
            "GAMES", "C:\\BBS\\DATA\\GAMES.EXT is read-only."},
        // Once refused as "Could not open" and left out without a word: the run ended with 0.
        PlaceFailure{
            "ReadOnlyDir", false,
            [](FaultTest& test, Mounts&) { return ReadOnlyFile(test.Data() + "/GAMES.DIR"); },
            "GAMES", "C:\\BBS\\DATA\\GAMES.DIR is read-only."},
        // The copy-back copies from C:\WORK onto the data directory's own file system.
        PlaceFailure{"FullDataDirectory", true,
                     [](FaultTest& test, Mounts& mounts) {
                       if (!DataOnTmpfs(test, mounts.tmpfs, "64k")) return false;
                       // Every free byte taken: no listing can be written there any more.
                       std::FILE* filler = std::fopen((test.Data() + "/FILLER").c_str(), "wb");
                       if (filler == nullptr) return false;
                       static const char block[4096] = {};
                       while (std::fwrite(block, 1, sizeof block, filler) == sizeof block) {
                       }
                       std::fclose(filler);
                       return true;
                     },
                     "GAMES UTILS", "the data directory C:\\BBS\\DATA\\ has 0 bytes free"},
        PlaceFailure{"ReadOnlyDataDirectory", false,
                     [](FaultTest& test, Mounts& mounts) {
                       if (geteuid() != 0) return chmod(test.Data().c_str(), 0555) == 0;
                       mounts.readOnly = std::make_unique<ReadOnlyBind>(test.Data());
                       return mounts.readOnly->ReadOnly();
                     },
                     "GAMES UTILS", "the data directory C:\\BBS\\DATA\\ cannot be written ("}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A run killed during its backup
// ----------------------------------------------------------------

struct KilledBackup {
  const char* name;
  const char* program;  // the run is killed in its first command of this program
  const char* before;   // what the command does first, in the command processor's script
  bool onDriveD;        // the work drive is D:
};
void PrintTo(const KilledBackup& c, std::ostream* os) { *os << c.name; }

class KilledBackupTest : public FaultTest, public ::testing::WithParamInterface<KilledBackup> {};

// Until the backup is made and verified the run has changed nothing, and the next start ends
// without touching the listings (17), whatever the killed archiver or check left: a cut-short
// archive, the check's scratch directory. It removes the marker, so the run after it is normal.
TEST_P(KilledBackupTest, TheNextStartLeavesTheListingsAndDoesNotBlockTheNextRun) {
  const KilledBackup& c = GetParam();
  const std::string spy = Root() + "/spy";
  bbsgen::WriteFile(spy, "#!/bin/sh\nDOSCMD='" + testsupport::Built("doscmd") +
                             "'\ncase \"$2\" in\n" + c.program + "\\ *) " + c.before +
                             "; kill -9 $PPID; exit 1;;\nesac\n" + "exec \"$DOSCMD\" \"$@\"\n");
  chmod(spy.c_str(), 0755);
  RunOptions options = Env("k");
  options.env["COMSPEC"] = spy;
  std::vector<std::string> args{"/D100"};
  if (c.onDriveD) args.push_back("/WD:\\");
  // The last good backup, which the killed run set aside while it made its own.
  ASSERT_EQ(testsupport::Run("/usr/bin/zip", {"-jq", InMain("CLR-BU.zip"), Data() + "/DIRS.DAT"})
                .exitCode,
            0);
  const std::string previous = Read(InMain("CLR-BU.zip"));
  ASSERT_EQ(testsupport::Run("culler", args, options).exitCode, 128 + SIGKILL) << LogText();
  ASSERT_TRUE(Exists(InMain("CULLER.BUP")));

  EXPECT_EQ(Start(args).exitCode, 17) << LogText();
  EXPECT_TRUE(Logged("CULLER.BUP names no backup archive: the listings are left as they are."))
      << LogText();
  EXPECT_EQ(Listings(Data()), before_);
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
  EXPECT_FALSE(Exists(InMain("CLR-VFY.TMP")));
  EXPECT_EQ(Names(DriveD()), std::vector<std::string>{});
  EXPECT_EQ(Read(InMain("CLR-BU.zip")), previous);  // put back, not the killed run's part
  EXPECT_FALSE(Exists(InMain("CLR-OLD.zip")));
  EXPECT_EQ(Start(args).exitCode, 0) << LogText();
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledBackupTest,
    ::testing::Values(
        // zip writing a new archive: it is left cut short under its own name.
        KilledBackup{"WritingTheFirstArchive", "zip", "printf 'PK\\003\\004' > CLR-BU.zip", false},
        // The check has extracted the archive into its scratch directory on the work drive.
        KilledBackup{"CheckingTheArchive", "unzip", "\"$DOSCMD\" \"$@\"", false},
        KilledBackup{"CheckingTheArchiveOnDriveD", "unzip", "\"$DOSCMD\" \"$@\"", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Temporaries and the log
// ---------------------------------------------------------------------

// The next start after a cut-short run removes the temporaries of the command processor's COPY,
// of the copy-back, of zip, arj and 7z, the staged crash marker and the backup's scratch
// directory, and nothing that merely looks like them.
TEST_F(FaultTest, TheRecoveryRemovesOnlyTheTemporariesOfItsOwnPatterns) {
  InterruptedRun(Data());
  const std::vector<std::string> strays = {Data() + "/~copy-Ab12Cd",        Data() + "/CLR-NEW.$DI",
                                           Data() + "/CLR-NEW.$EX",         InMain("ziQ3xZ9a"),
                                           InMain("ARJTEMP.$01"),           InMain("CLR-BU.7z.tmp"),
                                           InMain("CLR-BU.7z.tmp12"),       InMain("CULLER.$BU"),
                                           InMain("CLR-VFY.TMP/GAMES.DIR"), InMain("CLR-ROOM.TMP")};
  const std::vector<std::string> lookalikes = {
      Data() + "/~copy-notes.txt", Data() + "/~copy-",
      InMain("zipfile"),           InMain("ZI123456.TXT"),
      InMain("zi12345-"),          Data() + "/ziQ3xZ9a",
      InMain("ARJTEMP.$1"),        InMain("ARJTEMP.$0A"),
      Data() + "/ARJTEMP.$01",     InMain("CLR-BU.tmp"),
      InMain("CLR-BU.7z.tmpx"),    InMain("NOTES.7z.tmp"),
      InMain("CLR-BU.ZIPS.tmp"),   Data() + "/CLR-BU.7z.tmp",
      InMain("CULLER.$B"),         Data() + "/CLR-VFY.TMP/GAMES.DIR",
      InMain("CLR-ROOM.TM")};
  bbsgen::MakeDirs(InMain("CLR-VFY.TMP"));
  bbsgen::MakeDirs(Data() + "/CLR-VFY.TMP");
  for (const std::string& path : strays) bbsgen::WriteFile(path, "temporary");
  bbsgen::MakeDirs(Data() + "/CLR-NEW.TMP");  // the copy-back's staging directory
  bbsgen::WriteFile(Data() + "/CLR-NEW.TMP/GAMES.DIR", "staged");
  for (const std::string& path : lookalikes) bbsgen::WriteFile(path, "the sysop's");
  EXPECT_EQ(Start().exitCode, 26) << LogText();
  EXPECT_EQ(Listings(Data()), before_);
  for (const std::string& path : strays) EXPECT_FALSE(Exists(path)) << path;
  EXPECT_FALSE(Exists(InMain("CLR-VFY.TMP")));
  EXPECT_FALSE(Exists(Data() + "/CLR-NEW.TMP"));
  for (const std::string& path : lookalikes) EXPECT_EQ(Read(path), "the sysop's") << path;
}

// A run killed in the middle of its deletions: every file gone from disk has its line in the
// log, none waits in a buffer that the kill threw away.
TEST_F(FaultTest, TheLogOfAKilledRunNamesEveryFileItDeleted) {
  constexpr int kFiles = 4000;
  bbsgen::Directory& big = AddDirectory("BIG");
  for (int i = 0; i < kFiles; ++i) {
    big.files.push_back(File("F" + std::to_string(10000 + i) + ".ZIP", 300 * kDay, 0));
  }
  WriteTree();
  const auto gone = [&](int i) {
    return !Exists(OnDisk("BIG", "F" + std::to_string(10000 + i) + ".ZIP"));
  };

  RunOptions options = Env("k");
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // a traced program has its tracer already
  options.heldAtStart = true;
  testsupport::Process run(testsupport::Built("culler"), {"/C!", "/D100"}, options);
  // Traced from its start, the run is held at the call after a quarter of the files went.
  ASSERT_TRUE(run.StepsUntil([&] { return gone(kFiles / 4); }, [] { return true; })) << LogText();
  run.Kill(SIGKILL);
  run.Wait();
  ASSERT_FALSE(gone(kFiles - 1)) << "the run ended before it was killed";

  const std::string log = LogText();
  int deleted = 0;
  for (int i = 0; i < kFiles; ++i) {
    if (!gone(i)) continue;
    ++deleted;
    const std::string line = "Deleting " +
                             bbsgen::StoredName("F" + std::to_string(10000 + i) + ".ZIP") +
                             ": (300 d.o. - 0 d/l's)\r\n";
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
  EXPECT_GE(deleted, kFiles / 4);
}

// ---- Only the run's own work files
// -----------------------------------------------------------------

// Where a run builds its listings: the main directory (no /W), another folder, the root of the
// drive that holds the BBS, and a drive on another file system.
struct WorkDriveForm {
  const char* name;
  const char* workDrive;  // as /W gives it and the marker records it; "" for none
  std::string folder;     // below the test's root; "elsewhere" for the other file system
};
void PrintTo(const WorkDriveForm& c, std::ostream* os) { *os << c.name; }

class WorkFilesTest : public FaultTest, public ::testing::WithParamInterface<WorkDriveForm> {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    if (GetParam().folder == "elsewhere") {
      elsewhere_ = testsupport::TempDirElsewhere();
      if (elsewhere_ == nullptr) GTEST_SKIP() << "no second file system for the work drive";
      folder_ = elsewhere_->path();
    } else {
      folder_ = Root() + GetParam().folder;
      bbsgen::MakeDirs(folder_);
    }
    // Files of the sysop's that only look like work files, wherever the work drive is.
    lookalikes_ = {{folder_ + "/OTHER.DIR", "other"},
                   {folder_ + "/notes.ext", "notes"},
                   {folder_ + "/MINE.DIR", "mine"},
                   {Root() + "/ROOT.DIR", "root"}};
    for (const auto& [path, bytes] : lookalikes_) bbsgen::WriteFile(path, bytes);
  }

  RunOptions WithDriveE() const {
    RunOptions options = Env("k");
    if (elsewhere_ != nullptr) options.env["DOS_DRIVE_E"] = elsewhere_->path();
    return options;
  }
  std::vector<std::string> Args() const {
    std::vector<std::string> args{"/D100"};
    if (GetParam().workDrive[0] != '\0') args.push_back(std::string("/W") + GetParam().workDrive);
    return args;
  }
  void ExpectLookalikesKept() const {
    for (const auto& [path, bytes] : lookalikes_) EXPECT_EQ(Read(path), bytes) << path;
  }
  void ExpectNoListingsOfDirsDat() const {
    for (const char* name : {"GAMES.DIR", "GAMES.EXT", "UTILS.DIR", "UTILS.EXT"}) {
      EXPECT_FALSE(Exists(folder_ + "/" + name)) << name;
    }
  }

  std::string folder_;
  Files lookalikes_;
  std::unique_ptr<testsupport::TempDir> elsewhere_;
};

// A complete run deletes the listings it built, and nothing else of the work drive.
TEST_P(WorkFilesTest, ARunDeletesOnlyTheWorkFilesItCreated) {
  const std::int64_t before = std::time(nullptr);
  EXPECT_EQ(Start(Args(), WithDriveE()).exitCode, 0) << LogText();
  ExpectRebuilt(Listing("GAMES"), {tree_.directories[0].files[1]}, before, std::time(nullptr));
  ExpectRebuilt(Listing("UTILS"), {tree_.directories[1].files[1]}, before, std::time(nullptr));
  ExpectNoListingsOfDirsDat();
  ExpectLookalikesKept();
}

// The recovery removes what the killed run could have written there, the listing names of
// DIRS.DAT's directories, each with its line, and leaves the rest of the drive alone.
TEST_P(WorkFilesTest, TheRecoveryRemovesOnlyListingNamesOfDirsDat) {
  const std::string workDrive =
      GetParam().workDrive[0] == '\0' ? "C:\\BBS\\" : GetParam().workDrive;
  InterruptedRun(Data(), workDrive);
  bbsgen::WriteFile(folder_ + "/GAMES.DIR", "half built");
  bbsgen::WriteFile(folder_ + "/UTILS.EXT", "half built");
  EXPECT_EQ(Start(Args(), WithDriveE()).exitCode, 26) << LogText();
  EXPECT_EQ(Listings(Data()), before_);
  for (const char* name : {"GAMES.DIR", "UTILS.EXT"}) {
    EXPECT_TRUE(Logged("Removing " + workDrive + name + ", left by a run that was cut short."))
        << LogText();
  }
  ExpectNoListingsOfDirsDat();
  ExpectLookalikesKept();
}

INSTANTIATE_TEST_SUITE_P(Faults, WorkFilesTest,
                         ::testing::Values(WorkDriveForm{"MainDirectory", "", "/BBS"},
                                           WorkDriveForm{"OtherFolder", "C:\\WORK\\", "/WORK"},
                                           WorkDriveForm{"DriveRoot", "C:\\", ""},
                                           WorkDriveForm{"OtherFileSystem", "E:\\", "elsewhere"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The shutdown report on a full disk
// --------------------------------------------------------

// With less than a page free on the disk of the main directory and the log's last page nearly
// full, the crash marker cannot be made (15): the lines before the report give way to it, so
// that the log still ends with the whole report.
TEST_F(FaultTest, AFullDiskStillGetsTheWholeShutdownReport) {
  if (geteuid() != 0) GTEST_SKIP() << "only root mounts a small tmpfs";
  const std::string saved = Root() + "/saved";
  fs::rename(Main(), saved);
  fs::create_directory(Main());
  Tmpfs tmpfs(Main(), "256k");
  ASSERT_TRUE(tmpfs.Mounted());
  fs::copy(saved, Main(), fs::copy_options::recursive);
  const std::string earlier = std::string(4096 - 292, 'x') + "\r\n";
  bbsgen::WriteFile(InMain("CULLER.LOG"), earlier);
  struct statvfs disk {};
  ASSERT_EQ(statvfs(Main().c_str(), &disk), 0);
  const std::uint64_t room = std::uint64_t(disk.f_bavail) * disk.f_frsize;
  const int filler = open(InMain("FILLER").c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_GE(filler, 0);
  ASSERT_EQ(fallocate(filler, 0, 0, static_cast<off_t>(room - 1024)), 0);
  close(filler);

  EXPECT_EQ(Cull({"/D100"}).exitCode, 15);
  const std::string log = LogText();
  EXPECT_TRUE(log.starts_with(earlier));
  EXPECT_TRUE(
      log.ends_with("    Reason: Could not create CULLER.BUP\r\n    Code: 15\r\n"
                    "\xAF\xAF\xAF Total number of files removed 0 (0k).\r\n"
                    "    Total number of remaining files 0 (0k)\r\n"))
      << log.substr(earlier.size());
  EXPECT_EQ(Listings(Data()), before_);
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
}

}  // namespace
}  // namespace passtest
