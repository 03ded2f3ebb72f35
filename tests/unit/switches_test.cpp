// The switch parser: every switch's effect, its log line, and the switches that end the program.
#include <algorithm>
#include <cstring>
#include <functional>

#include "log_fixture.h"

namespace {

// Runs the command-line parser and the argument check on made-up command lines, then looks at the
// settings they leave, the lines they log and the exit codes they end with. A test passes its
// arguments to Parse or Check, which build an argv the way a program receives it and call the
// function under test. Settings are globals and the log adds up within a test, so tests that run
// several command lines note the log's length before each one. A table covers the switches that
// return, separate tests cover those that end the program, and the last tests cover the report of
// the settings.
class SwitchesTest : public LoggedTest {
 protected:
  // Runs the parser over `args` as the command line after the program name. The arguments are
  // writable copies, as the parser upper-cases them in place.
  void Parse(const std::vector<std::string>& args) {
    // ReadSwitches runs here without CheckArguments before it, so a test can give the parser
    // arguments that the check would have refused.
    Prepare(args);
    ReadSwitches(static_cast<int>(arguments_.size()), argv_.data(), ArcName);
  }
  void Prepare(const std::vector<std::string>& args) {
    arguments_.assign(1, "CULLER.EXE");
    arguments_.insert(arguments_.end(), args.begin(), args.end());
    // The pointers are collected only after every string is in place: a vector that grows may move
    // its strings, and pointers taken earlier would then dangle. Clearing first drops the pointers
    // of the previous command line, and the closing null ends the list as in a real argv.
    argv_.clear();
    for (auto& a : arguments_) argv_.push_back(a.data());
    argv_.push_back(nullptr);
  }
  // Index 0 is the first argument after the program name, hence the 1 added. After Parse this
  // shows the text as the parser left it.
  const std::string& Argument(std::size_t i) const { return arguments_[i + 1]; }
  void Check(const std::vector<std::string>& args) {
    Prepare(args);
    CheckArguments(static_cast<int>(arguments_.size()), argv_.data());
  }

 private:
  std::vector<std::string> arguments_;
  std::vector<char*> argv_;
};

// One row of the table: the command line, the complete log expected from it, and a check of the
// settings afterwards. The settings are read as globals inside `check`, while the archiver name is
// handed to it, as it is to the parser.
struct SwitchCase {
  std::vector<std::string> args;
  std::vector<std::string> log;
  std::function<void(const char* ArcName)> check;
};

// GoogleTest finds this through the namespace of SwitchCase and uses it to name the parameter by
// its command line; without it a failure would show the raw bytes of the struct.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << a << ' ';
}

class SwitchTable : public SwitchesTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTable, SetsTheSettingsAndLogsEachSwitch) {
  // A known work drive is set before parsing because a /W without a colon must leave it alone and
  // name it in the error line: /WTEMP has to report C:\BBS and keep it.
  std::strcpy(WorkDrive, "C:\\BBS");
  Parse(GetParam().args);
  // The whole log is compared, so a line too many fails a case just as a missing one does.
  EXPECT_EQ(LogLines(), GetParam().log);
  GetParam().check(ArcName);
}

// With the two characters of "/M" this makes exactly 80, the length of the working buffer, so the
// TAIL that follows it in the case below is what gets cut.
const std::string k78(78, 'P');

// Switches take effect from left to right, and some rows depend on it. /N says "moved" only when
// /M came before it, and of /D90 and /D30 the later one stays in DaysOld though both are logged.
// The months in the /D line are approximate: 178 days are given as 6, where a plain division by 30
// would cut them to 5.
INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchTable,
    ::testing::Values(
        // A count means what it says, up to the 65535 a record can store.
        SwitchCase{{"/N300"},
                   {"/N  -- File(s) with less that 300 downloads will be deleted."},
                   [](const char*) { EXPECT_EQ(DownLoads, 300); }},
        SwitchCase{{"/N+65535"},
                   {"/N  -- File(s) with less that 65535 downloads will be deleted."},
                   [](const char*) { EXPECT_EQ(DownLoads, 65535); }},
        SwitchCase{{"/N"},
                   {"/N  -- File(s) with less that 12 downloads will be deleted."},
                   [](const char*) { EXPECT_EQ(DownLoads, 12); }},
        SwitchCase{{"/MD:\\X", "/N5"},
                   {"/M  -- Moving files to D:\\X -- not deleting them.",
                    "/N  -- File(s) with less that 5 downloads will be moved."},
                   [](const char*) {
                     EXPECT_EQ(MoveFile, 1);
                     EXPECT_STREQ(MovePath, "D:\\X");
                   }},
        SwitchCase{{"/N5", "/MD:\\X"},
                   {"/N  -- File(s) with less that 5 downloads will be deleted.",
                    "/M  -- Moving files to D:\\X -- not deleting them."},
                   [](const char*) { EXPECT_EQ(DownLoads, 5); }},
        SwitchCase{{"/MC:\\STORE\\\\"},
                   {"/M  -- Moving files to C:\\STORE\\ -- not deleting them."},
                   [](const char*) { EXPECT_STREQ(MovePath, "C:\\STORE\\"); }},
        SwitchCase{{"/M"},
                   {"ERROR: /M switch used  -- no path specified."},
                   [](const char*) {
                     // Without a path, moving is not switched on, so the error line is the only
                     // trace the switch leaves.
                     EXPECT_EQ(MoveFile, 0);
                     EXPECT_STREQ(MovePath, "");
                   }},
        // An argument longer than the 80-character working buffer is cut.
        SwitchCase{{"/M" + k78 + "TAIL"},
                   {"/M  -- Moving files to " + k78 + " -- not deleting them."},
                   [](const char*) { EXPECT_EQ(std::string(MovePath), k78); }},
        SwitchCase{{"/D"},
                   {"/D  -- Removing file(s) 178 days (approx 6 months) old and older."},
                   [](const char*) { EXPECT_EQ(DaysOld, 178); }},
        SwitchCase{{"/D365"},
                   {"/D  -- Removing file(s) 365 days (approx 12 months) old and older."},
                   [](const char*) { EXPECT_EQ(DaysOld, 365); }},
        // Days that reach back before 1970 (68 years and more): no file is old enough.
        SwitchCase{{"/D25000"},
                   {"/D  -- Removing file(s) older than any time stamp: no file is old enough."},
                   [](const char*) { EXPECT_EQ(DaysOld, 25000); }},
        SwitchCase{{"/D40000"},
                   {"/D  -- Removing file(s) older than any time stamp: no file is old enough."},
                   [](const char*) { EXPECT_EQ(DaysOld, 40000); }},
        // Days past what 64-bit seconds hold mean the same: before any time stamp.
        SwitchCase{{"/D99999999999999999999"},
                   {"/D  -- Removing file(s) older than any time stamp: no file is old enough."},
                   [](const char*) { EXPECT_EQ(DaysOld, kMostDays); }},
        SwitchCase{{"/D90", "/D30"},
                   {"/D  -- Removing file(s) 90 days (approx 3 months) old and older.",
                    "/D  -- Removing file(s) 30 days (approx 1 months) old and older."},
                   [](const char*) { EXPECT_EQ(DaysOld, 30); }},
        SwitchCase{{"/L", "/Q"},
                   {"/L  -- Disabling CULLER.LOG entries now."},
                   [](const char*) {
                     // /L still logs its own line and silences what comes after it: /Q takes
                     // effect here but leaves no line.
                     EXPECT_EQ(OkLogEntry, 0);
                     EXPECT_EQ(Quiet, 1);
                   }},
        SwitchCase{{"/WTEMP"},
                   {"ERR: /W switch is missing a : using C:\\BBS as work drive"},
                   [](const char*) { EXPECT_STREQ(WorkDrive, "C:\\BBS"); }},
        SwitchCase{{"/WD:"},
                   {"/W  -- Using D: as the work drive."},
                   [](const char*) { EXPECT_STREQ(WorkDrive, "D:"); }},
        SwitchCase{{"/wd:\\work"},
                   {"/W  -- Using D:\\WORK as the work drive."},
                   [](const char*) { EXPECT_STREQ(WorkDrive, "D:\\WORK"); }},
        SwitchCase{{"/C!", "/C"},
                   {"/C! -- Disable all archive backups.",
                    "/C  -- Used this switch, no archiver specified, using ZIP!"},
                   [](const char* arc) { EXPECT_STREQ(arc, ""); }},
        SwitchCase{{"/Carj"},
                   {"/C  -- Backing up data files using ARJ"},
                   [](const char* arc) { EXPECT_STREQ(arc, "ARJ"); }},
        SwitchCase{{"/CLONGER"},
                   {"/C  -- Backing up data files using LON"},
                   [](const char* arc) { EXPECT_STREQ(arc, "LON"); }},
        // What CheckArguments lets through only: what is not a switch at all is skipped, an
        // unknown one said in a line (CheckArguments ends the run on both first).
        SwitchCase{{"/", "-D90", "/K", "D90", "/7", "/!x"},
                   {"/   -- Unknown switch, ignored.", "/K  -- Unknown switch, ignored.",
                    "/7  -- Unknown switch, ignored.", "/!X -- Unknown switch, ignored."},
                   [](const char* arc) {
                     // These are the defaults. Neither "-D90" nor "D90" begins with a slash, so
                     // they set no days and log nothing, which is why five of the six arguments
                     // being odd in some way does not matter to the settings.
                     EXPECT_EQ(DaysOld, 178);
                     EXPECT_STREQ(arc, "ZIP");
                   }},
        SwitchCase{
            {"/q"}, {"/Q  -- Turn off screen updating."}, [](const char*) { EXPECT_EQ(Quiet, 1); }},

        SwitchCase{{"/ifoo.inc"},
                   {"/I  -- Using FOO.INC as the inclusion filename."},
                   [](const char*) { EXPECT_STREQ(InclusionFile, "FOO.INC"); }},
        SwitchCase{{"/I"},
                   {"/I  -- Using CULLER.INC as the inclusion filename."},
                   [](const char*) { EXPECT_STREQ(InclusionFile, "CULLER.INC"); }},
        SwitchCase{{"/IABCDEFGHIJKLMNOP"},
                   {"/I  -- Using ABCDEFGHIJKLM as the inclusion filename."},
                   [](const char*) { EXPECT_STREQ(InclusionFile, "ABCDEFGHIJKLM"); }},
        SwitchCase{{"/R!", "/R!XYZ"},
                   {"/R! -- Do not remove, or delete, files from subdirectory.",
                    "/R! -- Do not remove, or delete, files from subdirectory."},
                   [](const char*) { EXPECT_EQ(NoRemove, 1); }},
        SwitchCase{{"/B"},
                   {"/B  -- Turn off direct screen writes."},
                   [](const char*) { EXPECT_EQ(DIRECT, 0); }},
        SwitchCase{{"/S", "/E", "/T", "/X", "/Z"},
                   {"/S  -- Turn off direct screen writes.",
                    "/E  -- Turning off extended description processing.",
                    "/T  -- Use the file's true (DOS) file date, not WWIV's.",
                    "/X  -- Removing all N/A files from WWIV.",
                    "/Z  -- Processing ALL directories, no inclusion file used!"},
                   [](const char*) {
                     // /S clears the same setting as /B and logs the same words; only the letter
                     // in the line differs.
                     EXPECT_EQ(DIRECT, 0);
                     EXPECT_EQ(ExtProc, 0);
                     EXPECT_EQ(TrueDate, 1);
                     EXPECT_EQ(RemoveNA, 1);
                     EXPECT_EQ(DoAll, 1);
                   }},
        // This host always has sharing: the check reports success and Share stays on.
        SwitchCase{{"/2"},
                   {"/2  -- Attempting file sharing.",
                    "   File sharing has been successfully implemented."},
                   [](const char*) { EXPECT_EQ(Share, 1); }}));

TEST_F(SwitchesTest, UpperCasesTheArgumentsInPlace) {
  // The second argument is no switch and is upper-cased all the same.
  Parse({"/ifoo.inc", "plain"});
  EXPECT_EQ(Argument(0), "/IFOO.INC");
  EXPECT_EQ(Argument(1), "PLAIN");
}

// Nothing is parsed here, so these are the values a run without switches works with. The 12
// downloads and 178 days are also what a bare /N and a bare /D give in the table above.
TEST_F(SwitchesTest, DefaultsAreTheDocumentedOnes) {
  EXPECT_EQ(ExtProc, 1);
  EXPECT_EQ(DIRECT, 1);
  EXPECT_EQ(OkLogEntry, 1);
  EXPECT_EQ(DownLoads, 12);
  EXPECT_EQ(DaysOld, 178);
  EXPECT_STREQ(ArcName, "ZIP");
  EXPECT_STREQ(InclusionFile, "CULLER.INC");
}

// The lines of the log of a program that has ended, from the first line given on.
void ExpectLogStartsWith(const std::vector<std::string>& log,
                         const std::vector<std::string>& first) {
  // The range built next would run past the end of a shorter log, so the size is settled first. A
  // failed ASSERT leaves only this helper; the calling test carries on.
  ASSERT_GE(log.size(), first.size());
  EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + first.size()), first);
}

TEST_F(SwitchesTest, RWithoutTheBangEndsWith19AndReadsNoFurther) {
  std::size_t before = 0;
  for (const char* bad : {"/R", "/RX"}) {
    SCOPED_TRACE(bad);
    ExpectExitCode([&] { Parse({bad, "/Q"}); }, 19);
    const auto log = LogLines();
    // Exactly three new lines also show that the /Q after the bad switch was never reached, as it
    // would have logged a line of its own.
    ASSERT_EQ(log.size(), before + 3);
    EXPECT_EQ(log[before + 1], "    Reason: /R  -- Switch used improperly, the ! was left out.");
    EXPECT_EQ(log[before + 2], "    Code: 19");
    before = log.size();
  }
}

TEST_F(SwitchesTest, QuestionMarkShowsHelpAndEndsWith24) {
  for (const char* help : {"/?", "-?"}) {
    SCOPED_TRACE(help);
    const std::size_t before = LogLines().size();
    ExpectExitCode([&] { Parse({help, "/Q"}); }, 24);
    auto log = LogLines();
    // With the lines of the earlier pass dropped, the fixed positions below count from the start
    // of this run.
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    ExpectLogStartsWith(log, {"/?  -- Display the help screens, normal exit."});
    EXPECT_EQ(log[2], "    Reason: Normal exit - no error.");
    EXPECT_EQ(log[3], "    Code: 24");
  }
}

// A command line that cannot be meant ends the program before any switch is acted on.
TEST_F(SwitchesTest, ArgumentsThatAreNotSwitchesOrNumbersEndWith31) {
  // Each row holds a command line and the reason it is refused for, which quotes the offending
  // argument as it was typed, lower case included. A good switch beside the bad one does not help:
  // /Z before --HELP is still refused. The numeric rows sit close to what is allowed, such as
  // 65536, one past the highest count, and "18O", which ends in a letter.
  const struct {
    std::vector<std::string> args;
    std::string reason;
  } refused[] = {
      {{"help"}, "Not a switch (switches begin with /, values follow without a blank): help"},
      {{"/Z", "--HELP"},
       "Not a switch (switches begin with /, values follow without a blank): --HELP"},
      {{"/D", "180"}, "Not a switch (switches begin with /, values follow without a blank): 180"},
      {{"-D90"}, "Not a switch (switches begin with /, values follow without a blank): -D90"},
      {{"/D=180", "/N1"}, "Not a number of days (0 or more): /D=180"},
      {{"/dabc"}, "Not a number of days (0 or more): /dabc"},
      {{"/D18O"}, "Not a number of days (0 or more): /D18O"},
      {{"/D-"}, "Not a number of days (0 or more): /D-"},
      {{"/d-5"}, "Not a number of days (0 or more): /d-5"},
      {{"/D-0"}, "Not a number of days (0 or more): /D-0"},
      {{"/D+"}, "Not a number of days (0 or more): /D+"},
      {{"/N 5"}, "Not a number of downloads (0 to 65535): /N 5"},
      {{"/N1x"}, "Not a number of downloads (0 to 65535): /N1x"},
      {{"/N-1"}, "Not a number of downloads (0 to 65535): /N-1"},
      {{"/N65536"}, "Not a number of downloads (0 to 65535): /N65536"},
      {{"/N99999999999999999999999"},
       "Not a number of downloads (0 to 65535): /N99999999999999999999999"},
      // A switch guessed at never runs a cull: a letter the program does not know, or text
      // after a letter that takes none.
      {{"/V"}, "Unknown switch (/? shows the switches): /V"},
      {{"/D180", "/version"}, "Unknown switch (/? shows the switches): /version"},
      {{"/quiet"},
       "Unknown switch: it takes no text after its letter (/? shows the switches): "
       "/quiet"},
      {{"/TEST"},
       "Unknown switch: it takes no text after its letter (/? shows the switches): "
       "/TEST"},
      {{"/Q/S"},
       "Unknown switch: it takes no text after its letter (/? shows the switches): "
       "/Q/S"},
      {{"/R!XYZ"},
       "Unknown switch: it takes no text after its letter (/? shows the switches): "
       "/R!XYZ"},
      {{"/K"}, "Unknown switch (/? shows the switches): /K"},
      {{"/O"}, "Not a form of the run's record (/O:CSV): /O"},
      {{"/O:TXT"}, "Not a form of the run's record (/O:CSV): /O:TXT"},
      {{"/"}, "Unknown switch (/? shows the switches): /"},
      {{"/7"}, "Unknown switch (/? shows the switches): /7"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.reason);
    // Taken anew for each row, because the reports of the rows before stay in the log.
    const std::size_t before = LogLines().size();
    ExpectExitCode([&] { Check(c.args); }, 31);
    auto log = LogLines();
    log.erase(log.begin(), log.begin() + static_cast<long>(before));
    // Once, as the reason of the shutdown report.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[1], "    Reason: " + c.reason);
    // std::count compares whole lines, so the indented "Reason:" line does not match; a match
    // would mean that the reason had also been logged by itself.
    EXPECT_EQ(std::count(log.begin(), log.end(), c.reason), 0);
  }
  // Each inner list is one command line that must pass as a whole. Bare /D and /N pass, as do a
  // plus sign and either case. A number of days with twenty digits passes too, since the parser
  // caps it at kMostDays, whereas a count of downloads above 65535 is refused above.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"/D180", "/N300", "/d+5", "/N+3", "/D", "/N", "/N65535", "/N0", "/D0",
            "/D99999999999999999999"},
           {"-?"},
           {"/h", "/HELP", "/Help"},
           {"/R!", "/C!", "/Carj", "/P:CSV", "/WD:\\", "/O:CSV", "/ocsv"}}) {
    const std::size_t before = LogLines().size();
    Check(args);  // returns, and logs nothing
    EXPECT_EQ(LogLines().size(), before);
  }
}

TEST_F(SwitchesTest, DollarDeletesTheTableFirstAndEnds28WithoutTheTool) {
  // An old table has to exist first, or its absence afterwards would prove nothing about the
  // switch deleting it.
  Write("CLFILES.DAT", "old table");
  ExpectExitCode([&] { Parse({"/$"}); }, 28);
  EXPECT_FALSE(Exists("CLFILES.DAT"));
  const auto log = LogLines();
  ExpectLogStartsWith(log, {"/$ switch (Create new CLFILES.DAT file)"});
  // The reason is searched for in the whole log, so the test does not depend on how many lines
  // come between it and the first one.
  EXPECT_NE(std::find(log.begin(), log.end(), "    Reason: Error creating CLFILES.DAT file!"),
            log.end());
}

// Adds a directory table with a single record and points DataFile at it, for the tests of /A, the
// switch that creates an inclusion file. The base set-up runs first, so that the table and its
// name are put on top of what it prepares.
class InclusionSwitchTest : public SwitchesTest {
 protected:
  void SetUp() override {
    SwitchesTest::SetUp();
    Write("DIRS.DAT", bbsgen::DirectoryRecord("Games", "GAMES", "C:\\FILES\\GAMES\\"));
    std::strcpy(DataFile, "DIRS.DAT");
  }
};

TEST_F(InclusionSwitchTest, AAloneWritesTheFileAndEndsWith255) {
  // The name is typed in lower case and the file is looked for as NEW.INC, since arguments are
  // upper-cased before they are used.
  ExpectExitCode([&] { Parse({"/anew.inc"}); }, 255);
  EXPECT_TRUE(Exists("NEW.INC"));
  const auto log = LogLines();
  ExpectLogStartsWith(log, {"/A  -- Creating NEW.INC as new inclusion file."});
  EXPECT_NE(std::find(log.begin(), log.end(), "    Reason: Normal exit -- no error."), log.end());
  EXPECT_NE(std::find(log.begin(), log.end(), "    Code: 255"), log.end());
}

// The counterpart of the test above: with another argument on the command line, /A creates the
// file and parsing continues instead of ending with 255. That /Q wrote the last line of the log
// and set Quiet shows that the parser came back from /A. Without a name, the default CULLER.INC is
// used.
TEST_F(InclusionSwitchTest, AWithMoreArgumentsGoesOn) {
  Parse({"/A", "/Q"});
  EXPECT_TRUE(Exists("CULLER.INC"));
  const auto log = LogLines();
  ExpectLogStartsWith(log, {"/A  -- Creating CULLER.INC as new inclusion file."});
  EXPECT_EQ(log.back(), "/Q  -- Turn off screen updating.");
  EXPECT_EQ(Quiet, 1);
}

// The report of the settings, in seconds without a 32-bit wrap.
class SettingsReportTest : public LoggedTest {};

TEST_F(SettingsReportTest, WritesTheTraceAndTheParameters) {
  Write(kDebugMarker);
  // 25000 days are 25000 * 86400 = 2160000000 seconds, just above 2147483647, the highest signed
  // 32-bit value, so a 32-bit product would show up in the DEBUG line. It is also far enough back
  // for the report to say that no file is old enough.
  DaysOld = 25000;
  SettingsReport();
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "DEBUG: Extended description processing is: ON (1)",
                            "DEBUG: Remove N/A files is: OFF (0)",
                            "DEBUG: Processing ALL dirs is: OFF (0)",
                            "DEBUG: DaysOld (/D, in seconds) is 2160000000",
                            ">>> Using these parameters: no file is old enough, 12 times d/l'ed",
                        }));
}

// Two reports go into one log. The first, with RemoveNA on, has neither the line of DaysOld nor
// the one of the parameters. The second has RemoveNA off again, so the DaysOld line returns, but
// with log entries disabled the ">>>" line stays out while the DEBUG lines are still written.
TEST_F(SettingsReportTest, RemoveNaSkipsTheAgeLinesAndLOnlyKeepsTraces) {
  Write(kDebugMarker);
  RemoveNA = 1;
  DoAll = 1;
  ExtProc = 0;
  SettingsReport();
  // Changed only after the first report, so that one runs with entries enabled; DoAll and ExtProc
  // keep their values for both.
  OkLogEntry = 0;
  RemoveNA = 0;
  SettingsReport();
  // The first three lines belong to the first report and the other four to the second. The last is
  // the default age in seconds: 178 * 86400 = 15379200.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "DEBUG: Extended description processing is: OFF (0)",
                            "DEBUG: Remove N/A files is: ON (1)",
                            "DEBUG: Processing ALL dirs is: ON (1)",
                            "DEBUG: Extended description processing is: OFF (0)",
                            "DEBUG: Remove N/A files is: OFF (0)",
                            "DEBUG: Processing ALL dirs is: ON (1)",
                            "DEBUG: DaysOld (/D, in seconds) is 15379200",
                        }));
}

}  // namespace
