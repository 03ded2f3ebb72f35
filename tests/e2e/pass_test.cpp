// The directory pass of the built programs: which files go and stay, the rebuilt listings and
// extended descriptions, the log and the totals, each mode's switch, and listings that are
// missing, empty or miscounted.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

using testsupport::RunResult;
using testsupport::SetFileTime;

// ---- The default criteria, in both record layouts ---------------------------------------------

struct Layout {
  const char* program;
  // Size in bytes of one listing record in this program's layout. The test copies it to
  // `tree_.recordSize`, so the tree written and the listing expected are built with the same size.
  std::size_t recordSize;
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `Layout`. Without it a failing case would be shown as raw bytes.
void PrintTo(const Layout& l, std::ostream* os) { *os << l.program; }

// Joins the tree fixture with the layout parameter, so the same body runs once for each program
// and its record size.
class DefaultRunTest : public PassTest, public ::testing::WithParamInterface<Layout> {};

TEST_P(DefaultRunTest, RemovesOldUnusedFilesAndRebuildsTheListing) {
  // Replaces the 146 set by `SetUp`. This has to come before `WriteTree` and `ExpectRebuilt`,
  // which both work from `tree_`.
  tree_.recordSize = GetParam().recordSize;
  // The reference points into `tree_.directories`. Fill `games.files` before the next
  // `AddDirectory`, because its `push_back` may move the elements.
  bbsgen::Directory& games = AddDirectory("GAMES");
  // One second past the age limit and one download below 12, so it just goes. `now_` is taken when
  // the fixture is built and the run starts later, which can only make the file older.
  const auto justOld = File("JUSTOLD.ZIP", 178 * kDay + 1, 11, "", 1536);
  // Ten minutes short of 178 days. The margin keeps a slow start of the run from pushing the file
  // over the limit.
  const auto nearly = File("NEARLY.ZIP", 178 * kDay - 600, 11, "", 1024);
  // Very old, but 12 downloads are not fewer than 12, so the count alone keeps it.
  const auto popular = File("POPULAR.ZIP", 900 * kDay, 12, "", 1024);
  const auto ancient = File("ANCIENT.ZIP", 300 * kDay, 0, "An old game.", 2048);
  const auto fresh = File("FRESH.ZIP", 10 * kDay, 3, "A fresh game.", 1024);
  auto future = File("FUTURE.ZIP", 0, 0, "", 1024);
  // Read as a signed 32-bit number this stamp would be negative, a moment before 1970, and the
  // file would be culled as very old with its 0 downloads.
  future.daten = 0xF0000000;  // in 2097: a stamp past 2038 is in the future, not long past
  // The odd 511 bytes bring the removed total to 4095, one short of 4096. The expected 3k
  // therefore shows that kilobytes are cut off, not rounded. The size counts although no file is
  // on disk.
  auto gone = File("GONE.ZIP", 400 * kDay, 1, "", 511);
  gone.onDisk = false;
  games.files = {justOld, nearly, popular, ancient, fresh, future, gone};
  bbsgen::Directory& utils = AddDirectory("UTILS", false);
  // Old and without downloads, so it meets both criteria. Being left out of the selection is all
  // that keeps it.
  utils.files = {File("OLDUTIL.ZIP", 500 * kDay, 0)};
  WriteTree();
  const std::string utilsListing = Listing("UTILS");

  // The two clock readings enclose the run. `ExpectRebuilt` accepts the stamp in the new marker
  // record only if it lies between them.
  const std::int64_t before = std::time(nullptr);
  const RunResult run = Cull({}, GetParam().program);
  const std::int64_t after = std::time(nullptr);

  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // The whole list is compared, so an extra or reordered line fails too. Entries appear in listing
  // order, and the missing file gets its judgement line first and the N/A line after it. An age of
  // 178 days and one second is logged as 178 whole days.
  EXPECT_EQ(PassLines(), (std::vector<std::string>{
                             std::string(kDots) + "Processing dir : GAMES",
                             "Deleting JUSTOLD .ZIP: (178 d.o. - 11 d/l's)",
                             "Deleting ANCIENT .ZIP: (300 d.o. - 0 d/l's)",
                             "Deleting GONE    .ZIP: (400 d.o. - 1 d/l's)",
                             "C:\\BBS\\FILES\\GAMES\\GONE.ZIP is N/A - removing from WWIV",
                         }));
  // 1536 + 2048 + 511 = 4095 bytes removed, 4 × 1024 bytes kept.
  EXPECT_EQ(Totals(), (std::vector<std::string>{
                          "\xAF\xAF\xAF Total number of files removed 3 (3k).",
                          "    Total number of remaining files 4 (4k)",
                      }));
  ExpectRebuilt(Listing("GAMES"), {nearly, popular, fresh, future}, before, after);
  // FRESH.ZIP is the one kept file with a description. The text of ANCIENT.ZIP has to leave the
  // .EXT together with its record.
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), bbsgen::ExtEntry(fresh.stored, fresh.extended));
  // GONE.ZIP is not in this list, since it had no file on disk to begin with and the check would
  // prove nothing.
  for (const char* name : {"JUSTOLD.ZIP", "ANCIENT.ZIP"})
    EXPECT_FALSE(Exists(OnDisk("GAMES", name)));
  for (const char* name : {"NEARLY.ZIP", "POPULAR.ZIP", "FRESH.ZIP", "FUTURE.ZIP"}) {
    EXPECT_TRUE(Exists(OnDisk("GAMES", name))) << name;
  }
  // A directory the inclusion file does not name is left exactly as it was.
  EXPECT_EQ(Listing("UTILS"), utilsListing);
  EXPECT_TRUE(Exists(OnDisk("UTILS", "OLDUTIL.ZIP")));
  // Looks at the main directory itself, without descending, so the real listings in its data
  // folder do not count as leftovers.
  ExpectNoWorkFiles(Main());
}

INSTANTIATE_TEST_SUITE_P(Layouts, DefaultRunTest,
                         ::testing::Values(Layout{"culler", 146}, Layout{"culler144", 144}),
                         [](const auto& info) { return std::string(info.param.program); });

// ---- The switches that change the judgement or the disposal -----------------------------------

// GAMES (included): OLD with a description, NEW with one, GONE listed but not on disk.
// UTILS (not included): OLDU.
class ModesTest : public PassTest {
 protected:
  // The base call comes first because it sets the root and record size, and `WriteTree` comes last
  // because it writes `tree_` as it stands at that moment. Every file here has the default 100
  // bytes, so no total in these tests reaches 1k.
  void SetUp() override {
    PassTest::SetUp();
    bbsgen::Directory& games = AddDirectory("GAMES");
    old_ = File("OLD.ZIP", 300 * kDay, 0, "Old text.");
    new_ = File("NEW.ZIP", 5 * kDay, 0, "New text.");
    gone_ = File("GONE.ZIP", 300 * kDay, 0);
    gone_.onDisk = false;
    games.files = {old_, new_, gone_};
    AddDirectory("UTILS", false).files = {File("OLDU.ZIP", 300 * kDay, 0)};
    WriteTree();
  }

  std::string GamesFile(const std::string& name) const { return "C:\\BBS\\FILES\\GAMES\\" + name; }

  // Kept as members so that the tests can build the expected records and descriptions from the
  // same values the tree was written with.
  bbsgen::Upload old_, new_, gone_;
};

// One switch and everything a run with it should leave behind. The tree is the same for each case,
// apart from the disk stamps set for /T.
struct ModeCase {
  const char* name;
  std::vector<std::string> args;
  // What follows the "Processing dir : GAMES" line, which the test itself puts in front.
  std::vector<std::string> passLines;
  // Use OLD.ZIP or NEW.ZIP here: the test turns OLD.ZIP into `old_` and takes any other name as
  // `new_`.
  std::vector<std::string> kept;     // disk names of the GAMES records that stay, in order
  std::vector<std::string> present;  // files still on disk afterwards (directory/name)
  std::vector<std::string> absent;
  std::vector<std::string> totals;
};
void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class ModeTableTest : public ModesTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTableTest, JudgesAndDisposesAsTheSwitchSays) {
  const ModeCase& c = GetParam();
  // Compares the whole argument list, so a case that combines /T with another switch would not get
  // these stamps.
  if (c.args == std::vector<std::string>{"/T"}) {
    // On disk OLD is young and NEW is old: /T judges by these stamps.
    SetFileTime(OnDisk("GAMES", "OLD.ZIP"), now_ - kDay);
    // Gives the 400 days in the expected log line, although the upload date says 5. GONE.ZIP has
    // no disk stamp to read and is judged by its upload date, 300 days.
    SetFileTime(OnDisk("GAMES", "NEW.ZIP"), now_ - 400 * kDay);
  }
  const std::int64_t before = std::time(nullptr);
  const RunResult run = Cull(c.args);
  const std::int64_t after = std::time(nullptr);
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;

  std::vector<std::string> expected{std::string(kDots) + "Processing dir : GAMES"};
  expected.insert(expected.end(), c.passLines.begin(), c.passLines.end());
  EXPECT_EQ(PassLines(), expected);
  std::vector<bbsgen::Upload> kept;
  for (const std::string& name : c.kept) kept.push_back(name == "OLD.ZIP" ? old_ : new_);
  // Checks GAMES only. With /Z the effect on UTILS shows in the log lines, the files on disk and
  // the totals.
  ExpectRebuilt(Listing("GAMES"), kept, before, after);
  for (const std::string& path : c.present) EXPECT_TRUE(Exists(Main() + "/FILES/" + path)) << path;
  for (const std::string& path : c.absent) EXPECT_FALSE(Exists(Main() + "/FILES/" + path)) << path;
  EXPECT_EQ(Totals(), c.totals);
  ExpectNoWorkFiles(Main());
}

// The totals follow the judgement, not the disk. /X takes GONE.ZIP off the listing yet counts 0
// removed and 2 remaining, while /R! counts 2 removed although it deletes nothing. /Z counts OLD,
// GONE and OLDU, 3 files of 100 bytes each, which is shown as 0k.
INSTANTIATE_TEST_SUITE_P(
    Switches, ModeTableTest,
    ::testing::Values(ModeCase{"NotAvailable",
                               {"/X"},
                               {"C:\\BBS\\FILES\\GAMES\\GONE.ZIP is N/A - removing from WWIV"},
                               {"OLD.ZIP", "NEW.ZIP"},
                               {"GAMES/OLD.ZIP", "GAMES/NEW.ZIP", "UTILS/OLDU.ZIP"},
                               {},
                               {"\xAF\xAF\xAF Total number of files removed 0 (0k).",
                                "    Total number of remaining files 2 (0k)"}},
                      ModeCase{
                          "TrueDate",
                          {"/T"},
                          {"C:\\BBS\\FILES\\GAMES\\GONE.ZIP is not on disk: its age is taken from "
                           "its upload date.",
                           "Deleting NEW     .ZIP: (400 d.o. - 0 d/l's)",
                           "Deleting GONE    .ZIP: (300 d.o. - 0 d/l's)",
                           "C:\\BBS\\FILES\\GAMES\\GONE.ZIP is N/A - removing from WWIV"},
                          {"OLD.ZIP"},
                          {"GAMES/OLD.ZIP"},
                          {"GAMES/NEW.ZIP"},
                          {"\xAF\xAF\xAF Total number of files removed 2 (0k).",
                           "    Total number of remaining files 1 (0k)"}},
                      ModeCase{"NoRemove",
                               {"/R!"},
                               {"Not removing OLD     .ZIP: (300 d.o. - 0 d/l's)",
                                "Not removing GONE    .ZIP: (300 d.o. - 0 d/l's)"},
                               {"NEW.ZIP"},
                               {"GAMES/OLD.ZIP", "GAMES/NEW.ZIP"},
                               {},
                               {"\xAF\xAF\xAF Total number of files removed 2 (0k).",
                                "    Total number of remaining files 1 (0k)"}},
                      ModeCase{"AllDirectories",
                               {"/Z"},
                               {"Deleting OLD     .ZIP: (300 d.o. - 0 d/l's)",
                                "Deleting GONE    .ZIP: (300 d.o. - 0 d/l's)",
                                "C:\\BBS\\FILES\\GAMES\\GONE.ZIP is N/A - removing from WWIV",
                                std::string(kDots) + "Processing dir : UTILS",
                                "Deleting OLDU    .ZIP: (300 d.o. - 0 d/l's)"},
                               {"NEW.ZIP"},
                               {"GAMES/NEW.ZIP"},
                               {"GAMES/OLD.ZIP", "UTILS/OLDU.ZIP"},
                               {"\xAF\xAF\xAF Total number of files removed 3 (0k).",
                                "    Total number of remaining files 1 (0k)"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModesTest, NoExtendedDescriptionsLeavesTheExtAlone) {
  // Read before the run, while it still holds the texts of both OLD.ZIP and NEW.ZIP. With /E the
  // entry of OLD.ZIP must stay although its record leaves the listing.
  const std::string ext = Read(DataFile("GAMES.EXT"));
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull({"/E"}).exitCode, 0);
  ExpectRebuilt(Listing("GAMES"), {new_}, before, std::time(nullptr));
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), ext);
}

TEST_F(ModesTest, WorkDriveOnAnotherDrive) {
  const std::string work = Root() + "/work";
  // The folder must exist for the check at the end as well: `directory_iterator` throws on a path
  // that is not there.
  bbsgen::MakeDirs(work);
  testsupport::RunOptions options;
  // Maps the DOS drive D: to the new folder. `Cull` adds this entry to the environment of the
  // default options, so the other settings stay in force.
  options.env["DOS_DRIVE_D"] = work;
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull({"/WD:\\"}, "culler", options).exitCode, 0);
  ExpectRebuilt(Listing("GAMES"), {new_}, before, std::time(nullptr));
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), bbsgen::ExtEntry(new_.stored, new_.extended));
  ExpectNoWorkFiles(work);
  // The main directory is checked too, so a run that ignored /W and left its files there would
  // also fail.
  ExpectNoWorkFiles(Main());
}

// Off a terminal (cron, a pipe) no status display is drawn: a real tree would print a line for
// every file. The closing line is all a person reading the output needs.
TEST_F(ModesTest, OffATerminalOnlyTheClosingLineIsPrinted) {
  const RunResult run = Cull({});
  ASSERT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Culler v1.30 finished run.\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(PassLines().front(), std::string(kDots) + "Processing dir : GAMES");  // the log has all
}

TEST_F(ModesTest, ASecondRunRemovesNothingMore) {
  ASSERT_EQ(Cull({}).exitCode, 0);
  const std::string listing = Listing("GAMES");
  const std::string ext = Read(DataFile("GAMES.EXT"));

  // Taken again after the first run, so the marker is held to the time of the second one.
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull({}).exitCode, 0);
  // `PassLines` starts over at each log opening, so deletions logged by the first run do not show
  // here. The single line left means that no file was judged ready to go.
  EXPECT_EQ(PassLines(), (std::vector<std::string>{std::string(kDots) + "Processing dir : GAMES"}));
  // Only the marker record's stamp is new.
  ExpectRebuilt(Listing("GAMES"), {new_}, before, std::time(nullptr));
  // Skipping one record size passes over the marker record, leaving the file records for a byte by
  // byte comparison.
  EXPECT_EQ(Listing("GAMES").substr(tree_.recordSize), listing.substr(tree_.recordSize));
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), ext);
}

// ---- Which inclusion file selects ---------------------------------------------------------------

TEST_F(ModesTest, AnotherInclusionFileSelectsItsDirectories) {
  const std::string games = Listing("GAMES");
  // The directory name in the file and the file name in the switch are both in lower case here,
  // while the tree has UTILS and OTHER.INC. The selection has to work regardless of case.
  bbsgen::WriteFile(Main() + "/OTHER.INC", "utils*\r\n");
  ASSERT_EQ(Cull({"/Iother.inc"}).exitCode, 0) << LogText();
  EXPECT_EQ(PassLines(), (std::vector<std::string>{std::string(kDots) + "Processing dir : UTILS",
                                                   "Deleting OLDU    .ZIP: (300 d.o. - 0 d/l's)"}));
  // Not even the marker stamp may change, since GAMES is not named in the other inclusion file.
  EXPECT_EQ(Listing("GAMES"), games);
  EXPECT_TRUE(Exists(OnDisk("GAMES", "OLD.ZIP")));
}

// /A with further switches writes the new inclusion file and goes on with a run that uses it.
TEST_F(ModesTest, ANewInclusionFileIsUsedByTheSameRun) {
  ASSERT_EQ(Cull({"/AALL.INC", "/Q"}).exitCode, 0) << LogText();
  // The new file names every directory of the tree, including UTILS, which the usual inclusion
  // file leaves out.
  EXPECT_EQ(Read(Main() + "/ALL.INC"), "GAMES*\nUTILS*\n");
  const std::vector<std::string> lines = LogLines();
  // Searched in the full log because `PassLines` drops everything up to the last line that starts
  // with "/".
  EXPECT_NE(std::find(lines.begin(), lines.end(), "/A  -- Creating ALL.INC as new inclusion file."),
            lines.end());
  // UTILS being processed without /Z is the proof that the run used the file it had just written.
  EXPECT_EQ(PassLines(),
            (std::vector<std::string>{std::string(kDots) + "Processing dir : GAMES",
                                      "Deleting OLD     .ZIP: (300 d.o. - 0 d/l's)",
                                      "Deleting GONE    .ZIP: (300 d.o. - 0 d/l's)",
                                      "C:\\BBS\\FILES\\GAMES\\GONE.ZIP is N/A - removing from WWIV",
                                      std::string(kDots) + "Processing dir : UTILS",
                                      "Deleting OLDU    .ZIP: (300 d.o. - 0 d/l's)"}));
}

// ---- Listings that are missing, empty or miscounted -------------------------------------------

TEST_F(PassTest, UnusualListingsAreLeftAloneOrReadOnlyAsFarAsTheyGo) {
  for (const char* name : {"OVER", "UNDER", "NODIR", "EMPTY", "PIPE"}) AddDirectory(name);
  // Has to come before the listings made by hand below, which replace the ones it writes.
  WriteTree();
  const std::size_t size = tree_.recordSize;
  // At one day old none of these files meets the age limit, so whatever disappears from a listing
  // does so because of the listing's shape.
  const auto a = File("A.ZIP", kDay, 0);
  const auto b = File("B.ZIP", kDay, 0);
  const auto c = File("C.ZIP", kDay, 0);
  const auto record = [&](const bbsgen::Upload& u) { return bbsgen::UploadRecord(u, size); };
  // OVER counts five records but holds two and a half; UNDER counts two of three.
  bbsgen::WriteFile(DataFile("OVER.DIR"), bbsgen::MarkerRecord(5, size) + record(a) + record(b) +
                                              record(c).substr(0, 50));
  // The third record is whole but lies beyond the count, so it is not read and is missing from the
  // rebuilt listing.
  bbsgen::WriteFile(DataFile("UNDER.DIR"),
                    bbsgen::MarkerRecord(2, size) + record(a) + record(b) + record(c));
  std::filesystem::remove(DataFile("NODIR.DIR"));
  // One byte short of a single record, so not even the marker can be read.
  bbsgen::WriteFile(DataFile("EMPTY.DIR"), std::string(size - 1, '\0'));
  // A record whose name starts with "|" stays, is counted, and is never written.
  auto pipe = File("|NOTE", kDay, 0, "", 700);
  bbsgen::WriteFile(DataFile("PIPE.DIR"), bbsgen::MarkerRecord(2, size) + record(pipe) + record(a));
  const std::string empty = Read(DataFile("EMPTY.DIR"));

  const std::int64_t before = std::time(nullptr);
  // A listing without a whole record is damaged, and one the inclusion file names is missing:
  // the run says so in its end.
  ASSERT_EQ(Cull({}).exitCode, 32) << LogText();
  const std::vector<std::string> log = LogLines();
  // The names stand in the order in which the directories were added above.
  EXPECT_NE(std::find(log.begin(), log.end(),
                      "    Reason: Completed with errors -- left alone: NODIR EMPTY"),
            log.end());
  const std::int64_t after = std::time(nullptr);

  EXPECT_TRUE(
      PassLogged("ERR: C:\\BBS\\DATA\\NODIR.DIR is not there, the directory is left alone."));
  EXPECT_TRUE(PassLogged("ERR: C:\\BBS\\DATA\\EMPTY.DIR has no files listed!"));
  // A directory that is left alone gets its ERR line but no processing line.
  EXPECT_FALSE(PassLogged(std::string(kDots) + "Processing dir : NODIR"));
  EXPECT_FALSE(PassLogged(std::string(kDots) + "Processing dir : EMPTY"));
  // The expected marker carries the number of records kept, so the wrong count of 5 becomes 2.
  ExpectRebuilt(Listing("OVER"), {a, b}, before, after);
  ExpectRebuilt(Listing("UNDER"), {a, b}, before, after);
  // The new marker counts 1, as the "|" record is not written back, although the totals below
  // still include it.
  ExpectRebuilt(Listing("PIPE"), {a}, before, after);
  EXPECT_FALSE(Exists(DataFile("NODIR.DIR")));
  EXPECT_EQ(Read(DataFile("EMPTY.DIR")), empty);
  // Two files each from OVER, UNDER and PIPE make 6. Their 1200 bytes are cut down to 1k.
  EXPECT_EQ(Totals()[1], "    Total number of remaining files 6 (1k)");  // 5 × 100 + 700 bytes
}

}  // namespace
}  // namespace passtest
