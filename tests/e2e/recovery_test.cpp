// Crash recovery through the built programs: a run cut short (killed with its whole process group,
// as a power loss would end it) is undone at the next start from the backup archive, through
// every archiver arcbuild lists; and every way the recovery can fail ends with its own code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "run.h"
#include "terminal.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::Files;
using testsupport::RunResult;

constexpr std::int64_t kNow = 1'800'000'000;

const char kRecoveryScreen[] =
    "Culler v1.30 has determined that during the last processing session, it either\n"
    "lost power or rebooted the computer before this program had a chance to finish.\n"
    "Culler will now restore all your *.DIR & *.EXT files to their original status.\n"
    "If you used the /M switch, you can restore the files themselves, too!\n"
    "\n\rPRESS ANY KEY!\r\n";

class RecoveryTest : public testsupport::BbsTest {
 protected:
  void MakeTree(std::size_t directories, std::size_t files) {
    bbsgen::Tree tree = bbsgen::SampleTree(Root(), directories, files, 146, kNow);
    tree.createFiles = false;  // the listings are what is restored
    bbsgen::WriteTree(tree);
  }
  void SetUp() override { MakeTree(3, 12); }

  std::string MainFile(const std::string& name) const { return Main() + "/" + name; }
  std::string DataFile(const std::string& name) const { return Data() + "/" + name; }

  void InstallTable() const { ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0); }
  bool TableLists(const std::string& type) const {
    const std::string table = Read(MainFile("CLFILES.DAT"));
    for (std::size_t offset = 51; offset + 51 <= table.size(); offset += 51) {
      if (type == table.c_str() + offset) return true;
    }
    return false;
  }

  // The crash marker as an interrupted run leaves it.
  void WriteMarker(const std::string& type) const {
    bbsgen::WriteFile(MainFile("CULLER.BUP"),
                      type +
                          "\r\nThis file is used for CULLER crash recovery -- do *NOT* "
                          "delete.\r\n\r\n");
  }
  // CLR-BU.ZIP of the data files as they are now, made with zip itself.
  void ZipDataFiles() const {
    std::vector<std::string> args{"-jq", MainFile("CLR-BU.zip")};
    for (const auto& [name, bytes] : DataFiles()) args.push_back(DataFile(name));
    ASSERT_EQ(testsupport::Run("/usr/bin/zip", args).exitCode, 0);
  }
  void Damage() const {
    bbsgen::WriteFile(DataFile("GAMES.DIR"), "damaged");
    fs::remove(DataFile("UTILS.EXT"));
    fs::resize_file(DataFile("DIRS.DAT"), 100);
  }

  std::vector<std::string> MainListings() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Main())) {
      const std::string extension = entry.path().extension().string();
      if (extension == ".DIR" || extension == ".EXT") names.push_back(entry.path().string());
    }
    return names;
  }

  RunResult Cull(const std::vector<std::string>& args = {"/D100"}) const { return RunIn(args); }
  RunResult Recover() const { return RunIn({"/D100"}, "k"); }

  // After a recovery, a start is a normal run again.
  void ExpectNormalRunNext(const std::vector<std::string>& args = {"/D100"}) const {
    const RunResult next = Cull(args);
    EXPECT_EQ(next.exitCode, 0) << LogText();
    EXPECT_EQ(next.out.find("PRESS ANY KEY!"), std::string::npos);
  }
};

// ---- A round trip through each archiver ------------------------------------------------------

struct Archiver {
  const char* type;
  const char* archiveOnDisk;
  std::vector<std::string> extractWithPaths;  // recreates any paths the archive holds
};
void PrintTo(const Archiver& a, std::ostream* os) { *os << a.type; }

class RoundTripTest : public RecoveryTest, public ::testing::WithParamInterface<Archiver> {
 protected:
  // Every file the archive recreates, with the path it recreates it under.
  std::set<std::string> StoredNames() const {
    const Archiver& archiver = GetParam();
    testsupport::TempDir into;
    std::vector<std::string> args(archiver.extractWithPaths.begin() + 1,
                                  archiver.extractWithPaths.end());
    args.push_back(MainFile(archiver.archiveOnDisk));
    testsupport::RunOptions options;
    options.cwd = into.path();
    EXPECT_EQ(testsupport::Run(archiver.extractWithPaths.front(), args, options).exitCode, 0);
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(into.path())) {
      if (entry.is_regular_file()) names.insert(fs::relative(entry.path(), into.path()).string());
    }
    return names;
  }
};

TEST_P(RoundTripTest, BackupOfARunIsPutBackAfterTheListingsAreDamaged) {
  const Archiver& archiver = GetParam();
  InstallTable();
  if (!TableLists(archiver.type)) GTEST_SKIP() << archiver.type << " is not installed";
  const Files before = DataFiles();
  ASSERT_EQ(Cull({"/D100", std::string("/C") + archiver.type}).exitCode, 0) << LogText();
  ASSERT_TRUE(Exists(MainFile(archiver.archiveOnDisk)));
  ASSERT_NE(DataFiles(), before);
  std::set<std::string> listings;
  for (const auto& [name, bytes] : before) listings.insert(name);
  EXPECT_EQ(StoredNames(), listings);  // under their bare names

  WriteMarker(archiver.type);
  Damage();
  const RunResult recovery = Recover();
  EXPECT_EQ(recovery.exitCode, 26) << LogText();
  EXPECT_NE(recovery.out.find(kRecoveryScreen), std::string::npos) << recovery.out;
  EXPECT_TRUE(Logged("    Reason: Backup archive extraction successful!"));
  EXPECT_EQ(DataFiles(), before);  // the archive's copy is gone from the data directory, too
  EXPECT_TRUE(Exists(MainFile(archiver.archiveOnDisk)));
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
  ExpectNormalRunNext();
}

INSTANTIATE_TEST_SUITE_P(Archivers, RoundTripTest,
                         ::testing::Values(Archiver{"ZIP", "CLR-BU.zip", {"/usr/bin/unzip", "-q"}},
                                           Archiver{
                                               "ARJ", "CLR-BU.arj", {"/usr/bin/arj", "x", "-y"}},
                                           Archiver{"7Z", "CLR-BU.7z", {"/usr/bin/7z", "x", "-y"}}),
                         [](const auto& info) { return std::string("Type") + info.param.type; });

// ---- Recoveries that cannot be carried out ---------------------------------------------------

struct FailedRecovery {
  const char* name;
  std::function<void(const std::string& main)> arrange;  // given the main directory
  int exitCode;
  std::vector<std::string> logged;
  bool screen;  // the recovery screen was shown
};
void PrintTo(const FailedRecovery& c, std::ostream* os) { *os << c.name; }

class FailedRecoveryTest : public RecoveryTest,
                           public ::testing::WithParamInterface<FailedRecovery> {};

// The data directory stays as the interrupted run left it. A recovery that could not be
// carried out (14) keeps the marker, so that the next start tries again instead of backing up
// the damaged listings over the only good archive; the other ends remove it.
TEST_P(FailedRecoveryTest, EndsWithItsCodeAndLeavesTheDataDirectoryAlone) {
  const FailedRecovery& c = GetParam();
  InstallTable();
  WriteMarker("ZIP");
  ZipDataFiles();
  Damage();
  c.arrange(Main());
  const Files damaged = DataFiles();

  const RunResult recovery = Recover();
  EXPECT_EQ(recovery.exitCode, c.exitCode) << LogText();
  for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
  EXPECT_EQ(recovery.out.find("PRESS ANY KEY!") != std::string::npos, c.screen) << recovery.out;
  EXPECT_EQ(DataFiles(), damaged);
  EXPECT_EQ(fs::is_regular_file(MainFile("CULLER.BUP")), c.exitCode == 14);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRecoveryTest,
    ::testing::Values(
        FailedRecovery{"ArchiveMissing",
                       [](const std::string& main) { fs::remove(main + "/CLR-BU.zip"); },
                       17,
                       {"    Reason: Could not find CLR-BU.ZIP for crash recovery!"},
                       false},
        // The interrupted run had backups off: there is nothing to restore from.
        FailedRecovery{"MarkerOfARunWithoutBackup",
                       [](const std::string& main) {
                         bbsgen::WriteFile(main + "/CULLER.BUP", "\r\nrest\r\n");
                       },
                       17,
                       {"    Reason: Could not find CLR-BU. for crash recovery!"},
                       false},
        FailedRecovery{"MarkerUnreadable",
                       [](const std::string& main) {
                         fs::remove(main + "/CULLER.BUP");
                         fs::create_directory(main + "/CULLER.BUP");
                       },
                       25,
                       {"    Reason: Cannot open CULLER.BUP for reading!"},
                       false},
        FailedRecovery{"NoTable",
                       [](const std::string& main) { fs::remove(main + "/CLFILES.DAT"); },
                       14,
                       {"Could not open CLFILES.DAT for crash recovery",
                        "    Reason: Could NOT dearchive backup data files!"},
                       true},
        FailedRecovery{"TypeNotInTable",
                       [](const std::string& main) {
                         bbsgen::WriteFile(main + "/CULLER.BUP", "LZH\r\n");
                         fs::rename(main + "/CLR-BU.zip", main + "/CLR-BU.LZH");
                       },
                       14,
                       {"No known archive type found for CLR-BU.*"},
                       true},
        // A COPY that starts but copies nothing, an archive the extract program rejects, and an
        // extract program that is not there all leave the listings unrestored.
        FailedRecovery{"CopyFails",
                       [](const std::string& main) {
                         fs::remove(main + "/CLR-BU.zip");
                         fs::create_directory(main + "/CLR-BU.ZIP");
                       },
                       14,
                       {"ERR: COPY CLR-BU.ZIP C:\\BBS\\DATA /V failed with status 1!",
                        "    Reason: Could NOT dearchive backup data files!"},
                       true},
        FailedRecovery{"ArchiveDamaged",
                       [](const std::string& main) {
                         bbsgen::WriteFile(main + "/CLR-BU.zip", "not an archive");
                       },
                       14,
                       {"ERR: unzip -oj CLR-BU.ZIP failed with status 9!",
                        "    Reason: Could NOT dearchive backup data files!"},
                       true},
        FailedRecovery{"ExtractProgramMissing",
                       [](const std::string& main) {
                         bbsgen::WriteFile(
                             main + "/CLFILES.DAT",
                             testsupport::ArchiverTableHeader("1") +
                                 testsupport::ArchiverRecord("ZIP", "NOSUCH", "-oj", "", ""));
                       },
                       14,
                       {"ERR: NOSUCH -oj CLR-BU.ZIP failed with status 127!"},
                       true}),
    [](const auto& info) { return std::string(info.param.name); });

// Once the cause of a failed recovery is mended, the next start recovers.
TEST_F(RecoveryTest, AFailedRecoveryIsTriedAgainAtTheNextStart) {
  InstallTable();
  WriteMarker("ZIP");
  ZipDataFiles();
  const Files before = DataFiles();
  Damage();
  fs::rename(MainFile("CLFILES.DAT"), MainFile("CLFILES.SAV"));
  ASSERT_EQ(Recover().exitCode, 14) << LogText();

  fs::rename(MainFile("CLFILES.SAV"), MainFile("CLFILES.DAT"));
  EXPECT_EQ(Recover().exitCode, 26) << LogText();
  EXPECT_EQ(DataFiles(), before);
  EXPECT_FALSE(fs::exists(MainFile("CULLER.BUP")));
}

// ---- The recovery screen in a real terminal ---------------------------------------------------

// Nothing is restored before the sysop has seen the screen and pressed a key.
TEST_F(RecoveryTest, ScreenWaitsForAKeyBeforeRestoring) {
  InstallTable();
  WriteMarker("ZIP");
  ZipDataFiles();
  const Files before = DataFiles();
  Damage();
  const Files damaged = DataFiles();

  testsupport::Terminal terminal(Root(), Main(), Options().env,
                                 {testsupport::Built("culler"), "/D100"});
  ASSERT_TRUE(terminal.started());
  const std::string screen =
      "Culler v1.30 has determined that during the last processing session, it either\n"
      "lost power or rebooted the computer before this program had a chance to finish.\n"
      "Culler will now restore all your *.DIR & *.EXT files to their original status.\n"
      "If you used the /M switch, you can restore the files themselves, too!\n"
      "\n"
      "PRESS ANY KEY!\n";
  ASSERT_TRUE(terminal.Shows(screen)) << terminal.Screen();
  EXPECT_TRUE(terminal.Screen().starts_with(screen)) << terminal.Screen();
  Files waiting = DataFiles();
  EXPECT_TRUE(waiting.erase("CULLER.LCK")) << "the recovery holds no lock";
  EXPECT_EQ(waiting, damaged);

  terminal.Type("q");
  EXPECT_EQ(terminal.ExitCode(), 26);
  EXPECT_EQ(DataFiles(), before);
}

// ---- Runs killed at a moment of their work ---------------------------------------------------

const char kFinishingScreen[] =
    "Culler v1.30 has determined that during the last processing session, it either\n"
    "lost power or rebooted the computer before this program had a chance to finish.\n"
    "Culler will now finish that work: the listings it replaced stay, and the files\n"
    "they no longer name are deleted or moved as that run would have done.\n"
    "\n\rPRESS ANY KEY!\r\n";

struct Moment {
  const char* name;
  // True once the killed run has reached the moment; given the main directory and the listings
  // before the run.
  std::function<bool(const std::string& main, const Files& before)> reached;
  // A moment that lasts is looked for with the run going on, on a tree large enough to take a
  // good while to poll through; a short one with the run held at each of its system calls.
  bool shortMoment = false;
};
void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

class KilledRunTest : public RecoveryTest, public ::testing::WithParamInterface<Moment> {
 protected:
  void SetUp() override { MakeTree(6, GetParam().shortMoment ? 1000 : 12000); }
};

bool SizeChanged(const std::string& path, std::size_t size) {
  std::error_code error;
  const auto now = fs::file_size(path, error);
  return !error && now != size;
}

// The listing the killed run had placed: its .DIR replaced, its .EXT perhaps not yet.
std::string PlacedListing(const std::string& main, const Files& before) {
  for (const auto& [name, bytes] : before) {
    if (name.ends_with(".DIR") && SizeChanged(main + "/DATA/" + name, bytes.size())) {
      return name.substr(0, name.size() - 4);
    }
  }
  return "";
}

// A listing the killed run had placed stays, its .EXT placed too if the kill came between the two;
// every other listing is as it was. Nothing is put back, and nothing of the run is left.
TEST_P(KilledRunTest, NextStartFinishesThePlacedListingAndPutsNothingBack) {
  const Moment& moment = GetParam();
  InstallTable();
  const Files before = Listings();
  {
    testsupport::RunOptions options = Options();
    // LeakSanitizer stops a sanitized program at its exit with a tracer of its own, which a stop
    // from outside can leave spinning; a run that is killed has no leaks to report anyway.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    // A short moment is traced from the run's very start, however late the test gets to it.
    options.heldAtStart = moment.shortMoment;
    testsupport::Process run(testsupport::Built("culler"), {"/D100", "/R!", "/Q"}, options);
    const auto reached = [&] { return moment.reached(Main(), before); };
    const bool landed =
        moment.shortMoment ? run.StepsUntil(reached, [] { return true; }) : run.RunsUntil(reached);
    ASSERT_TRUE(landed) << LogText();
    run.Kill(SIGKILL);
    EXPECT_EQ(run.Wait().exitCode, 128 + SIGKILL);
  }
  ASSERT_TRUE(Exists(MainFile("CULLER.BUP")));
  const std::string placed = PlacedListing(Main(), before);
  const Files atTheKill = Listings();

  const RunResult recovery = Recover();
  EXPECT_EQ(recovery.exitCode, 26) << LogText();
  EXPECT_EQ(recovery.out.find(kFinishingScreen) != std::string::npos, !placed.empty())
      << recovery.out;
  Files expected = before;
  if (!placed.empty()) {
    expected[placed + ".DIR"] = atTheKill.at(placed + ".DIR");
    expected[placed + ".EXT"] = Listings().at(placed + ".EXT");
    EXPECT_NE(expected[placed + ".EXT"], before.at(placed + ".EXT"));
  }
  EXPECT_EQ(Listings(), expected);
  EXPECT_EQ(MainListings(), std::vector<std::string>{});  // the rebuilt work files are gone
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
  for (const std::string& name : testsupport::NamesIn(Data())) {
    EXPECT_FALSE(name.starts_with("CLR")) << name << " is left in the data directory";
  }
  ExpectNormalRunNext({"/D100", "/R!", "/Q"});
}

INSTANTIATE_TEST_SUITE_P(
    Moments, KilledRunTest,
    ::testing::Values(
        // The first rebuilt listing has appeared on the work drive (the main directory).
        Moment{"DuringThePass", [](const std::string& main,
                                   const Files&) { return fs::exists(main + "/GAMES.DIR"); }},
        // The first rebuilt .DIR has replaced the data directory's own, its .EXT not yet; the two
        // renames are well under a millisecond apart.
        Moment{"BetweenTheTwoRenames",
               [](const std::string& main, const Files& before) {
                 return !PlacedListing(main, before).empty();
               },
               true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
