// The backup archive made before the pass, the archiver table behind it, and /$, run through the
// built programs on a sample BBS with the real zip.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "run.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using Names = std::set<std::string>;

constexpr std::int64_t kNow = 1'800'000'000;

using testsupport::ArchiverRecord;
using testsupport::ArchiverTableHeader;

class BackupTest : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    bbsgen::Tree tree = bbsgen::SampleTree(Root(), 3, 12, 146, kNow);
    tree.directories[2].included = false;  // TEXTS
    bbsgen::WriteTree(tree);
  }

  std::string MainFile(const std::string& name) const { return Main() + "/" + name; }
  std::string Archive() const { return MainFile("CLR-BU.zip"); }

  // CLFILES.DAT as arcbuild writes it, with ARCBUILD.EXE beside it only when asked for.
  void InstallTable() const { ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0); }
  void InstallTool() const {
    ASSERT_EQ(symlink(testsupport::Built("arcbuild").c_str(), MainFile("ARCBUILD.EXE").c_str()), 0);
  }
  void WriteTable(const std::string& bytes) const {
    bbsgen::WriteFile(MainFile("CLFILES.DAT"), bytes);
  }

  RunResult Cull(std::vector<std::string> args = {}) const {
    args.insert(args.begin(), "/D100");
    return RunIn(args);
  }

  Names ArchivedNames() const {
    const RunResult list = testsupport::Run("/usr/bin/unzip", {"-Z1", Archive()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    Names names;
    std::istringstream in(list.out);
    for (std::string name; std::getline(in, name);) names.insert(name);
    return names;
  }
  std::string Archived(const std::string& name) const {
    return testsupport::Run("/usr/bin/unzip", {"-p", Archive(), name}).out;
  }

  // The archiver's command lines as the trace shows them.
  std::vector<std::string> ArchiverRuns() const {
    std::vector<std::string> commands;
    for (const std::string& line : LogLines()) {
      if (line.starts_with("DEBUG: CommandLine: zip")) commands.push_back(line);
    }
    return commands;
  }
};

const Names kIncludedListings = {"GAMES.DIR", "GAMES.EXT", "UTILS.DIR", "UTILS.EXT", "DIRS.DAT"};

TEST_F(BackupTest, RunBacksUpTheIncludedListingsAsTheyWereBeforeThePass) {
  InstallTable();
  bbsgen::WriteFile(MainFile("DEBUG.XXX"), "");
  const auto before = DataFiles();
  const RunResult run = Cull();
  ASSERT_EQ(run.exitCode, 0) << run.out << LogText();

  EXPECT_EQ(ArchivedNames(), kIncludedListings);
  for (const std::string& name : kIncludedListings) {
    EXPECT_EQ(Archived(name), before.at(name)) << name;
  }
  EXPECT_NE(DataFiles().at("GAMES.DIR"), before.at("GAMES.DIR"));  // the pass did its work
  EXPECT_TRUE(Logged("Backing-up using zip"));
  EXPECT_TRUE(Logged("Creating CLR-BU.zip as backup file for *.DIR/*.EXT"));
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));

  // The included directories in inclusion-file order, then DIRS.DAT, in one archiver run.
  EXPECT_EQ(ArchiverRuns(), (std::vector<std::string>{
                                "DEBUG: CommandLine: zip -j CLR-BU C:\\BBS\\DATA\\GAMES.* "
                                "C:\\BBS\\DATA\\UTILS.* C:\\BBS\\DATA\\DIRS.DAT",
                            }));
}

TEST_F(BackupTest, EmptyInclusionFileBacksUpDirsDatAlone) {
  InstallTable();
  bbsgen::WriteFile(MainFile("CULLER.INC"), "");
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  EXPECT_EQ(ArchivedNames(), Names{"DIRS.DAT"});
}

// With /Z the pass works on every directory, so every directory's data files are packed.
TEST_F(BackupTest, EveryDirectoryOfThePassIsBackedUp) {
  InstallTable();
  const auto before = DataFiles();
  ASSERT_EQ(Cull({"/Z"}).exitCode, 0) << LogText();
  const Names all = {"GAMES.DIR", "GAMES.EXT", "UTILS.DIR", "UTILS.EXT",
                     "TEXTS.DIR", "TEXTS.EXT", "DIRS.DAT"};
  EXPECT_EQ(ArchivedNames(), all);
  for (const std::string& name : all) EXPECT_EQ(Archived(name), before.at(name)) << name;
  EXPECT_NE(DataFiles().at("TEXTS.DIR"), before.at("TEXTS.DIR"));
}

TEST_F(BackupTest, StaleArchiveIsReplacedNotAddedTo) {
  InstallTable();
  bbsgen::WriteFile(MainFile("OLD.TXT"), "left by an earlier run");
  ASSERT_EQ(testsupport::Run("/usr/bin/zip", {"-jq", Archive(), MainFile("OLD.TXT")}).exitCode, 0);
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  EXPECT_EQ(ArchivedNames(), kIncludedListings);
}

// While the last run's archive is still there, the crash marker names no archive, so a run cut
// short before its own archive is made is never "recovered" from the listings of before that last
// run. A tool that writes the missing table runs after the marker and before the archiver: it sees
// the moment.
TEST_F(BackupTest, CrashMarkerNamesNoArchiveBeforeTheRunsOwnIsMade) {
  InstallTable();
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  ASSERT_TRUE(Exists(Archive()));
  fs::remove(MainFile("CLFILES.DAT"));
  bbsgen::WriteFile(MainFile("ARCBUILD.EXE"),
                    "#!/bin/sh\nls > SEEN.TXT\ncp CULLER.BUP SEEN.BUP\nexec " +
                        testsupport::Built("arcbuild") + "\n");
  fs::permissions(MainFile("ARCBUILD.EXE"), fs::perms::owner_exec, fs::perm_options::add);

  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  const std::string seen = Read(MainFile("SEEN.TXT"));
  EXPECT_NE(seen.find("CLR-BU"), std::string::npos) << seen;
  EXPECT_TRUE(Read(MainFile("SEEN.BUP")).starts_with("\r\nThis file is used for CULLER"));
  EXPECT_EQ(ArchivedNames(), kIncludedListings);
}

// A line that names no directory of DIRS.DAT, or that cannot be a directory name at all, selects
// nothing the pass would change, so the backup goes on without it; a line in another letter case
// than the stored name selects that directory and has it packed.
TEST_F(BackupTest, OnlyLinesThatSelectADirectoryArePacked) {
  InstallTable();
  bbsgen::WriteFile(MainFile("DEBUG.XXX"), "");
  bbsgen::WriteFile(MainFile("CULLER.INC"), "games*\r\nNOFILES*\r\nGAMES -D*\r\nUtils*rest\r\n");
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  EXPECT_EQ(ArchivedNames(), kIncludedListings);
  EXPECT_EQ(ArchiverRuns().size(), 1u);
}

// Many directories reach the archiver in a few runs, each a command line that can be started,
// and the archive holds exactly their files: none of a directory left out, nor a stray file whose
// name begins like theirs.
TEST_F(BackupTest, ManyDirectoriesArePackedInFewRunsWithExactlyTheirFiles) {
  bbsgen::Tree tree = bbsgen::SampleTree(Root(), 40, 2, 146, kNow);
  Names expected = {"DIRS.DAT"};
  for (std::size_t d = 0; d < tree.directories.size(); ++d) {
    bbsgen::Directory& directory = tree.directories[d];
    directory.included = d % 7 != 3;
    if (!directory.included) continue;
    expected.insert(directory.filename + ".DIR");
    expected.insert(directory.filename + ".EXT");
  }
  bbsgen::WriteTree(tree);
  bbsgen::WriteFile(Data() + "/GAMESOLD.TXT", "not a listing");
  bbsgen::WriteFile(Data() + "/games99.bak", "nor this");
  InstallTable();
  bbsgen::WriteFile(MainFile("DEBUG.XXX"), "");
  ASSERT_EQ(Cull().exitCode, 0) << LogText();

  EXPECT_EQ(ArchivedNames(), expected);
  const std::vector<std::string> runs = ArchiverRuns();
  EXPECT_LE(runs.size(), 6u);
  for (const std::string& run : runs) {
    EXPECT_LE(run.size(), std::strlen("DEBUG: CommandLine: ") + 123) << run;
  }
}

struct FailedBackup {
  const char* name;
  std::string table;  // "" for none
  bool tool;          // ARCBUILD.EXE present
  std::vector<std::string> logged;
};
void PrintTo(const FailedBackup& c, std::ostream* os) { *os << c.name; }

class FailedBackupTest : public BackupTest, public ::testing::WithParamInterface<FailedBackup> {};

// Each ends the run before the pass with the data directory as it was and no crash marker.
TEST_P(FailedBackupTest, EndsTheRunWithCode23) {
  const FailedBackup& c = GetParam();
  if (!c.table.empty()) WriteTable(c.table);
  if (c.tool) InstallTool();
  const auto before = DataFiles();
  const RunResult run = Cull();
  EXPECT_EQ(run.exitCode, 23) << LogText();
  for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  EXPECT_TRUE(Logged("    Reason: Could not make *.DIR/*.EXT backups!"));
  EXPECT_EQ(DataFiles(), before);
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
}

// The backup's check cannot be made (the archive cannot be copied where it is extracted): the run
// ends as after a backup that failed, before anything changed.
TEST_F(BackupTest, ACheckThatCannotBeMadeEndsTheRunWithCode23) {
  InstallTable();
  struct CheckFault {
    const char* name;
    int error;
    std::string logged;
  };
  const CheckFault faults[] = {
      {"the copy of the archive fails", EIO,
       "ERR: Could not copy CLR-BU.zip into C:\\BBS\\CLR-VFY.TMP to test it!"},
      {"the work drive is full", ENOSPC,
       "ERR: The work drive C:\\BBS\\ is full: CLR-BU.zip cannot be extracted there to be "
       "tested!"},
  };
  const auto before = DataFiles();
  for (const CheckFault& c : faults) {
    SCOPED_TRACE(c.name);
    testsupport::RunOptions options = Options();
    options.env["LD_PRELOAD"] = testsupport::Built("faultinject.so");
    options.env["FAULT_CALL"] = "write";
    options.env["FAULT_PATH"] = "/CLR-VFY.TMP/";
    options.env["FAULT_AT"] = "1";
    options.env["FAULT_ERRNO"] = std::to_string(c.error);
    const RunResult run = testsupport::Run("culler", {"/D100"}, options);
    EXPECT_EQ(run.exitCode, 23) << LogText();
    EXPECT_TRUE(Logged(c.logged)) << LogText();
    EXPECT_EQ(DataFiles(), before);
    EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
  }
}

const std::string kZip = ArchiverRecord("ZIP", "unzip", "-oj", "zip", "-j");
const std::string kRunArcbuild =
    "Run arcbuild in this directory, or link it here: ln -s \"$(command -v arcbuild)\" "
    "ARCBUILD.EXE";

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedBackupTest,
    ::testing::Values(
        FailedBackup{"NoTableNoTool",
                     "",
                     false,
                     {"ERR: Culler could not locate CLFILES.DAT!",
                      "ERR: Culler could not locate ARCBUILD.EXE!",
                      "ERR: Could not find CLFILES.DAT -or- ARCBUILD.EXE!",
                      "CLFILES.DAT is missing, and there is no ARCBUILD.EXE here to write it.",
                      kRunArcbuild}},
        FailedBackup{"OldTableNoTool",
                     ArchiverTableHeader("0") + kZip,
                     false,
                     {"CLFILES.DAT is not current - you have 0 and need 1",
                      "No ARCBUILD.EXE is present, can't attempt update!",
                      "CLFILES.DAT is out of date, and there is no ARCBUILD.EXE here to write "
                      "it.",
                      kRunArcbuild}},
        FailedBackup{"HeaderAlone",
                     ArchiverTableHeader("1"),
                     false,
                     {"ERR: No match found for archive type."}},
        FailedBackup{"LowerCaseType",
                     ArchiverTableHeader("1") + ArchiverRecord("zip", "unzip", "-oj", "zip", "-j"),
                     false,
                     {"ERR: No match found for archive type."}},
        FailedBackup{"NoArchiveMade",
                     ArchiverTableHeader("1") + ArchiverRecord("ZIP", "unzip", "-oj", "true", "-j"),
                     false,
                     {"ERR: Culler could not locate CLR-BU.ZIP!",
                      "ERR: Unknown error creating backup archive!"}}),
    [](const auto& info) { return std::string(info.param.name); });

// An archive that lacks some listings would be found out only on the day it is needed.
TEST_F(BackupTest, AddCommandThatFailsForFilesThatExistFailsTheBackup) {
  const std::string archiver = MainFile("ZIPFAIL");
  bbsgen::WriteFile(archiver,
                    "#!/bin/sh\nzip \"$@\" || exit\ncase \"$*\" in *UTILS*) exit 3;; esac\n");
  ASSERT_EQ(chmod(archiver.c_str(), 0755), 0);
  WriteTable(ArchiverTableHeader("1") + ArchiverRecord("ZIP", "unzip", "-oj", "ZIPFAIL", "-j"));
  EXPECT_EQ(Cull().exitCode, 23) << LogText();
  EXPECT_TRUE(
      Logged("ERR: ZIPFAIL failed with status 3 adding C:\\BBS\\DATA\\GAMES.* "
             "C:\\BBS\\DATA\\UTILS.* C:\\BBS\\DATA\\DIRS.DAT!"))
      << LogText();
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
}

// ---- The verification ---------------------------------------------------------------------------

struct Verified {
  const char* type;
  bool workDriveElsewhere;  // /W on drive D:, a folder of its own
};
void PrintTo(const Verified& c, std::ostream* os) { *os << c.type; }

class VerifiedBackupTest : public BackupTest, public ::testing::WithParamInterface<Verified> {};

// Every archiver of the table restores what it packed, tested in a scratch directory on the work
// drive that is gone again after the run.
TEST_P(VerifiedBackupTest, ArchiveIsExtractedAndComparedBeforeThePass) {
  const Verified& c = GetParam();
  InstallTable();
  const std::string work = Root() + "/WORK";
  fs::create_directories(work);
  RunResult run;
  if (c.workDriveElsewhere) {
    testsupport::RunOptions options = Options();
    options.env["DOS_DRIVE_D"] = work;
    run = testsupport::Run("culler", {"/D100", std::string("/C") + c.type, "/WD:\\"}, options);
  } else {
    run = Cull({std::string("/C") + c.type});
  }
  ASSERT_EQ(run.exitCode, 0) << LogText();

  // Named as the archiver spells it on disk.
  const std::string archive = "CLR-BU." + testsupport::Lower(c.type);
  const std::string verified =
      "Verified " + archive + ": it restores all 5 backed-up files byte for byte.";
  const auto lines = LogLines();
  const auto made = std::find(lines.begin(), lines.end(),
                              "Creating " + archive + " as backup file for *.DIR/*.EXT");
  ASSERT_NE(made, lines.end()) << LogText();
  EXPECT_EQ(*(made + 1), verified) << LogText();
  EXPECT_FALSE(Exists(MainFile("CLR-VFY.TMP")));
  EXPECT_FALSE(Exists(work + "/CLR-VFY.TMP"));
}

INSTANTIATE_TEST_SUITE_P(Archivers, VerifiedBackupTest,
                         ::testing::Values(Verified{"ZIP", false}, Verified{"ARJ", false},
                                           Verified{"7Z", true}),
                         [](const auto& info) { return std::string(info.param.type); });

// A check cut short leaves its scratch directory on the work drive: the recovery at the next
// start clears it with the rest of the interrupted run's work files.
TEST_F(BackupTest, RecoveryRemovesTheScratchOfACheckCutShort) {
  InstallTable();
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  const std::string work = Root() + "/WORK";
  fs::create_directories(work + "/CLR-VFY.TMP");
  bbsgen::WriteFile(work + "/CLR-VFY.TMP/GAMES.DIR", "half extracted");
  bbsgen::WriteFile(MainFile("CULLER.BUP"),
                    "ZIP\r\nThis file is used for CULLER crash recovery -- do *NOT* "
                    "delete.\r\nD:\\\r\n");
  testsupport::RunOptions options = Options("k");
  options.env["DOS_DRIVE_D"] = work;
  EXPECT_EQ(testsupport::Run("culler", {"/D100"}, options).exitCode, 26) << LogText();
  EXPECT_FALSE(Exists(work + "/CLR-VFY.TMP"));
  EXPECT_TRUE(Logged("Removing D:\\CLR-VFY.TMP, left by a run that was cut short."));
}

struct Damaged {
  const char* name;
  std::string archiver;  // the add program: a script around zip
  std::vector<std::string> logged;
};
void PrintTo(const Damaged& c, std::ostream* os) { *os << c.name; }

class DamagedBackupTest : public BackupTest, public ::testing::WithParamInterface<Damaged> {};

// A backup the archiver reported as made but that would not restore ends the run before the
// pass, with every listing as it was and the scratch directory gone.
TEST_P(DamagedBackupTest, EndsTheRunWithCode23NamingTheFile) {
  const Damaged& c = GetParam();
  const std::string archiver = MainFile("ZIPBAD");
  bbsgen::WriteFile(archiver, "#!/bin/sh\n" + c.archiver);
  ASSERT_EQ(chmod(archiver.c_str(), 0755), 0);
  WriteTable(ArchiverTableHeader("1") + ArchiverRecord("ZIP", "unzip", "-oj", "ZIPBAD", "-j"));
  const auto before = DataFiles();
  // The last good backup, made by zip itself.
  ASSERT_EQ(testsupport::Run("/usr/bin/zip", {"-jq", Archive(), Data() + "/DIRS.DAT"}).exitCode, 0);
  const std::string previous = Read(Archive());

  EXPECT_EQ(Cull().exitCode, 23) << LogText();
  for (const std::string& line : c.logged) {
    const auto lines = LogLines();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&line](const std::string& l) { return l.starts_with(line); }))
        << line << "\n"
        << LogText();
  }
  EXPECT_TRUE(Logged("    Reason: Could not make *.DIR/*.EXT backups!"));
  EXPECT_EQ(DataFiles(), before);
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
  EXPECT_FALSE(Exists(MainFile("CLR-VFY.TMP")));
  // No partial archive is left: the last good one is there again, byte for byte, alone.
  EXPECT_EQ(Read(Archive()), previous);
  for (const auto& entry : fs::directory_iterator(Main())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("CLR-")) {
      EXPECT_EQ(name, "CLR-BU.zip");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedBackupTest,
    ::testing::Values(
        Damaged{"DropsADirectory",
                "zip \"$@\" && zip -dq CLR-BU 'UTILS.*'\n",
                {"ERR: C:\\BBS\\DATA\\UTILS.DIR is missing from CLR-BU.zip!",
                 "ERR: C:\\BBS\\DATA\\UTILS.EXT is missing from CLR-BU.zip!"}},
        Damaged{"PacksOtherBytes",
                "case \"$*\" in *UTILS*) d=$(mktemp -d); printf junk >\"$d/UTILS.DIR\";"
                " exec zip -jq CLR-BU \"$d/UTILS.DIR\";; esac\nexec zip \"$@\"\n",
                {"ERR: C:\\BBS\\DATA\\UTILS.DIR differs from its copy in CLR-BU.zip!",
                 "ERR: C:\\BBS\\DATA\\UTILS.EXT is missing from CLR-BU.zip!"}},
        // One byte other, the length the same: only a comparison of the bytes finds it.
        Damaged{"PacksOneByteOther",
                "zip \"$@\" || exit\ncase \"$*\" in *UTILS.DIR*) d=$(mktemp -d);"
                " for f in \"$@\"; do case \"$f\" in *UTILS.DIR) cp \"$f\" \"$d/UTILS.DIR\";; esac;"
                " done; printf X | dd of=\"$d/UTILS.DIR\" bs=1 seek=150 conv=notrunc 2>/dev/null;"
                " zip -jq CLR-BU \"$d/UTILS.DIR\";; esac\n",
                {"ERR: C:\\BBS\\DATA\\UTILS.DIR differs from its copy in CLR-BU.zip!"}},
        Damaged{
            "TruncatedAfterwards",
            "zip \"$@\" || exit\ncase \"$*\" in *DIRS.DAT*) truncate -s 200 CLR-BU.zip;; esac\n",
            {"ERR: unzip failed with status ",
             "ERR: C:\\BBS\\DATA\\GAMES.DIR is missing from CLR-BU.zip!",
             "ERR: C:\\BBS\\DATA\\DIRS.DAT is missing from CLR-BU.zip!"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BackupTest, TheFirstRecordOfTheTypeIsUsed) {
  WriteTable(ArchiverTableHeader("2") + ArchiverRecord("ZIP", "unzip", "-oj", "zip", "-j") +
             ArchiverRecord("ZIP", "unzip", "-oj", "false", "-j"));
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  EXPECT_TRUE(Logged("CLFILES.DAT in use is current (rev. 1)"));
  EXPECT_TRUE(Logged("Backing-up using zip"));
}

TEST_F(BackupTest, MissingTableIsWrittenByTheTool) {
  InstallTool();
  ASSERT_EQ(Cull().exitCode, 0) << LogText();
  EXPECT_TRUE(Exists(MainFile("CLFILES.DAT")));
  EXPECT_EQ(ArchivedNames(), kIncludedListings);
}

// ---- /$ -----------------------------------------------------------------------------------------

TEST_F(BackupTest, NewTableWithTheTool) {
  WriteTable(ArchiverTableHeader("1") + ArchiverRecord("LZH", "lha", "x", "lha", "a"));
  InstallTool();
  const RunResult run = RunIn({"/$"});
  EXPECT_EQ(run.exitCode, 29) << LogText();
  EXPECT_TRUE(Logged("/$ switch (Create new CLFILES.DAT file)"));
  EXPECT_TRUE(Logged("    Reason: No error.  Created CLFILES.DAT!"));
  const std::string table = Read(MainFile("CLFILES.DAT"));
  ASSERT_GE(table.size(), 102u);
  EXPECT_STREQ(table.c_str() + 42, "1");
  EXPECT_STREQ(table.c_str() + 51, "ZIP");
}

TEST_F(BackupTest, NewTableWithoutTheToolLeavesNone) {
  InstallTable();
  const RunResult run = RunIn({"/$"});
  EXPECT_EQ(run.exitCode, 28) << LogText();
  EXPECT_FALSE(Exists(MainFile("CLFILES.DAT")));
  // The sysop is told what to run on this host, not to fetch an archive from a BBS of old.
  // Then the line every failed end writes for cron.
  EXPECT_EQ(run.err, "CLFILES.DAT is missing, and there is no ARCBUILD.EXE here to write it.\n" +
                         kRunArcbuild +
                         "\nculler: Error creating CLFILES.DAT file! (exit code 28; log " + Main() +
                         "/CULLER.LOG)\n");
  EXPECT_TRUE(Logged("ERR: Culler could not locate ARCBUILD.EXE!"));
  EXPECT_TRUE(Logged("    Reason: Error creating CLFILES.DAT file!"));
}

}  // namespace
