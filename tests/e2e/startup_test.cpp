// The start-up sequence of the built program: every way it ends before the directory pass, the
// data directory from CHAIN.TXT, the crash marker, and the work drive that must never be the
// data directory.
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

const std::string kNotASwitch =
    "Not a switch (switches begin with /, values follow without a blank): ";

class StartupTest : public testsupport::BbsTest {
 protected:
  void SetUp() override { FreshTree(); }

  // A new sample tree in place of whatever the last run left, log included, its ages counted
  // from `now`.
  void FreshTree(std::int64_t now = std::time(nullptr)) {
    std::filesystem::remove_all(Main());
    tree_ = bbsgen::SampleTree(Root(), 2, 6, 146, now);
    bbsgen::WriteTree(tree_);
  }

  void Write(const std::string& hostPath, const std::string& bytes) const {
    bbsgen::WriteFile(hostPath, bytes);
  }
  std::string InMain(const std::string& name) const { return Main() + "/" + name; }

  bbsgen::Tree tree_;
};

// ---- Every early end: its code and reason, and the BBS left as it was --------------------------

struct EarlyExit {
  const char* name;
  std::vector<std::string> args;
  std::function<void(RunOptions&)> arrange;
  int code;
  std::string reason;
  std::string told = "";  // what the standard error shows
};

TEST_F(StartupTest, EarlyExitsLeaveTheBbsAlone) {
  const std::string longName(300, 'X');
  const EarlyExit cases[] = {
      {"no COMSPEC",
       {"/Z"},
       [](RunOptions& o) {
         o.env.erase("COMSPEC");
         o.unset = {"COMSPEC"};
       },
       22,
       "COMSPEC enviroment variable not set!"},
      {"empty COMSPEC",
       {"/Z"},
       [](RunOptions& o) { o.env["COMSPEC"] = ""; },
       22,
       "COMSPEC enviroment variable not set!"},
      {"no arguments, N",
       {},
       [](RunOptions& o) { o.input = "n"; },
       30,
       "User has decided to abort process!"},
      {"no arguments, end of input", {}, nullptr, 30, "User has decided to abort process!"},
      {"no arguments on a first run: the confirmation comes first",
       {},
       [this](RunOptions& o) {
         std::remove(InMain("CULLER.XXX").c_str());
         o.input = "nYES\r";
       },
       30,
       "User has decided to abort process!"},
      {"empty CHAIN.TXT",
       {"/Z"},
       [this](RunOptions&) { Write(InMain("CHAIN.TXT"), ""); },
       2,
       "Unknown error reading CHAIN.TXT"},
      {"unreadable CHAIN.TXT",
       {"/Z"},
       [this](RunOptions&) {
         std::remove(InMain("CHAIN.TXT").c_str());
         mkdir(InMain("CHAIN.TXT").c_str(), 0755);
       },
       2,
       "Unknown error reading CHAIN.TXT"},
      {"a long data directory that is not there",
       {"/Z", "/C!"},
       [this](RunOptions&) { WriteChain("C:\\" + std::string(75, 'D') + "\\"); },
       3,
       "Could not find C:\\" + std::string(75, 'D') + "\\DIRS.DAT!"},
      {"no inclusion file",
       {"/Z", "/C!"},
       [this](RunOptions&) { std::remove(InMain("CULLER.INC").c_str()); },
       20,
       "Could not open inclusion file"},
      {"inclusion name cut to its buffer",
       {"/Z", "/C!", "/I" + longName},
       nullptr,
       20,
       "Could not open inclusion file"},
      {"inclusion line without a star",
       {"/Z", "/C!"},
       [this](RunOptions&) { Write(InMain("CULLER.INC"), "GAMES*\r\nUTILS\r\n"); },
       21,
       "INC file - no terminating *, line 2"},
      {"no DIRS.DAT",
       {"/Z", "/C!"},
       [this](RunOptions&) { std::remove((Data() + "/DIRS.DAT").c_str()); },
       3,
       "Could not find C:\\BBS\\DATA\\DIRS.DAT!"},
      {"DIRS.DAT without a whole record",
       {"/Z", "/C!"},
       [this](RunOptions&) { Write(Data() + "/DIRS.DAT", std::string(140, 'x')); },
       5,
       "C:\\BBS\\DATA\\DIRS.DAT is *EMPTY*.  Cannot proceed."},
      {"no /M directory",
       {"/Z", "/C!", "/MC:\\NOWHERE"},
       nullptr,
       10,
       "Path specified in /M command is not correct. (C:\\NOWHERE)"},
      {"COMSPEC naming no file",
       {"/Z"},
       [](RunOptions& o) { o.env["COMSPEC"] = "/nonexistent/doscmd"; },
       22,
       "COMSPEC names a command processor that does not exist!",
       "COMSPEC names /nonexistent/doscmd, which does not exist.\n"},
      {"data directory on a drive that is not mapped",
       {"/Z"},
       [this](RunOptions&) { WriteChain("E:\\WWIV\\DATA\\"); },
       2,
       "The data directory is on drive E:, which names no host folder!",
       "The data directory E:\\WWIV\\DATA\\ is on drive E:, which names no host folder (no "
       "DOS_DRIVE_E).\n"},
      // A command line that cannot be meant ends the run before even the first-run agreement,
      // said once: in the line for cron.
      {"an argument that is not a switch",
       {"/Z", "help"},
       [this](RunOptions&) { std::remove(InMain("CULLER.XXX").c_str()); },
       31,
       kNotASwitch + "help"},
      {"a value given apart from its switch", {"/D", "180"}, nullptr, 31, kNotASwitch + "180"},
      {"days that are not a number",
       {"/D=180", "/N1"},
       nullptr,
       31,
       "Not a number of days (0 or more): /D=180"},
      {"downloads that are not a number",
       {"/D30", "/N1O"},
       nullptr,
       31,
       "Not a number of downloads (0 to 65535): /N1O"},
  };
  for (const EarlyExit& c : cases) {
    SCOPED_TRACE(c.name);
    FreshTree();
    RunOptions options = Options();
    if (c.arrange) c.arrange(options);
    const auto before = Listings();

    const RunResult result = testsupport::Run("culler", c.args, options);

    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_EQ(Reason(), c.reason);
    // What the run told, then the one line that says it failed, for cron's mail.
    EXPECT_EQ(result.err, c.told + "culler: " + c.reason + " (exit code " + std::to_string(c.code) +
                              "; log " + Main() + "/CULLER.LOG)\n");
    if (!c.told.empty()) {
      EXPECT_TRUE(Logged(c.told.substr(0, c.told.size() - 1)));
    }
    EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
    EXPECT_EQ(Listings(), before);
  }
}

// ---- A folder that holds no BBS ------------------------------------------------------------

// Started where there is no BBS (an empty folder, a file area), the program looks for one before
// it writes anything: the folder keeps exactly what it held, no log, no first-run marker, and the
// standard error says what was looked for and what to do. Help needs no BBS, and no COMSPEC.
struct NoBbsCase {
  const char* name;
  std::vector<std::string> args;
  bool inFileArea;  // the first directory's folder of files, else an empty folder
  bool comspec;     // COMSPEC set
  int code;
  std::string out;    // shown on the standard output
  bool toldNoBbs;     // the two lines that say there is no BBS here
  std::string ended;  // the reason of the line for cron; empty: there is none
};

TEST_F(StartupTest, AFolderWithoutABbsGetsNoFile) {
  const std::string empty = Root() + "/EMPTY";
  std::filesystem::create_directory(empty);
  const std::string closing = "Culler v1.30 finished run -- the lines above say why.\n";
  const NoBbsCase cases[] = {
      {"a cull in an empty folder",
       {"/D180"},
       false,
       true,
       1,
       closing,
       true,
       "Cannot find CHAIN.TXT -- run from main BBS directory!"},
      {"no switches: nobody is asked",
       {},
       false,
       true,
       1,
       closing,
       true,
       "Cannot find CHAIN.TXT -- run from main BBS directory!"},
      {"a cull in a file area",
       {"/D180", "/N12", "/Z"},
       true,
       true,
       1,
       closing,
       true,
       "Cannot find CHAIN.TXT -- run from main BBS directory!"},
      {"no COMSPEC either",
       {"/D180"},
       false,
       false,
       1,
       closing,
       true,
       "Cannot find CHAIN.TXT -- run from main BBS directory!"},
      {"a guessed switch",
       {"/V"},
       false,
       true,
       31,
       closing,
       false,
       "Unknown switch (/? shows the switches): /V"},
      {"help without COMSPEC",
       {"/?"},
       false,
       false,
       24,
       "/D{days old}  Remove files {days old} and older",
       false,
       ""},
      {"help as /H in a file area", {"/H"}, true, false, 24, "EXAMPLES:", false, ""},
  };
  const bbsgen::Directory& area = tree_.directories[0];
  for (const NoBbsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = c.inFileArea ? tree_.FilesDir(area) : empty;
    std::string dosFolder = c.inFileArea ? tree_.ListedPath(area) : "C:\\EMPTY";
    if (dosFolder.ends_with("\\")) dosFolder.pop_back();
    RunOptions options = Options("x");
    options.cwd = folder;
    if (!c.comspec) {
      options.env.erase("COMSPEC");
      options.unset = {"COMSPEC"};
    }
    const auto before = DataFiles(folder);
    const auto listings = Listings();

    const RunResult result = testsupport::Run("culler", c.args, options);

    EXPECT_EQ(result.exitCode, c.code);
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    std::string told;
    if (c.toldNoBbs) {
      told = "No BBS here: " + testsupport::Upper(dosFolder) + " (" + folder +
             ") holds no CHAIN.TXT, config.json or config.dat.\n"
             "Start Culler in the BBS main directory (cd to it first); nothing was changed.\n";
    }
    if (!c.ended.empty()) {
      told += "culler: " + c.ended + " (exit code " + std::to_string(c.code) + ")\n";
    }
    EXPECT_EQ(result.err, told);
    EXPECT_EQ(DataFiles(folder), before);  // byte for byte, and nothing added
    EXPECT_EQ(Listings(), listings);
  }
}

// Any one of the files a BBS main directory holds makes the folder a BBS: it gets its log.
TEST_F(StartupTest, EachFileOfAMainDirectoryMakesTheFolderABbs) {
  const std::string folder = Root() + "/OTHER";
  for (const char* name : {"CHAIN.TXT", "config.json", "config.dat"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    Write(folder + "/" + name, "");
    RunOptions options = Options();
    options.cwd = folder;
    const RunResult result = testsupport::Run("culler", {"/V"}, options);
    EXPECT_EQ(result.exitCode, 31);
    EXPECT_TRUE(Exists(folder + "/CULLER.LOG")) << result.err;
  }
}

// The consented run goes through to its end and culls by the default rule: older than 178 days
// and fewer than 12 downloads.
TEST_F(StartupTest, ConsentGoesOnWithTheDefaults) {
  constexpr std::int64_t kDay = 86400;
  FreshTree(std::time(nullptr) - kDay / 2);          // whole days and a half: none at the cut-off
  ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);  // the backup needs the archiver table
  const RunResult result = RunIn({}, "y");
  ASSERT_EQ(result.exitCode, 0) << LogText();
  EXPECT_TRUE(Logged("No command lines used, checking user's intent!"));
  EXPECT_TRUE(Logged(
      "User has consented to DELETE files 178 days old and older, with fewer than 12 downloads"));
  for (const bbsgen::Directory& directory : tree_.directories) {
    for (const bbsgen::Upload& upload : directory.files) {
      const std::int64_t age = std::time(nullptr) - upload.daten;
      const bool goes = age > 178 * kDay && upload.numdloads < 12;
      EXPECT_EQ(Exists(tree_.ListedFile(directory, upload)), !goes)
          << tree_.ListedFile(directory, upload);
    }
  }
}

// Any switch counts as an argument: nobody is asked.
TEST_F(StartupTest, AnyArgumentSkipsTheConfirmation) {
  const RunResult result = RunIn({"/E", "/C!"}, "n");
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_FALSE(Logged("No command lines used, checking user's intent!"));
  EXPECT_TRUE(Logged("/E  -- Turning off extended description processing."));
}

// A switch a newcomer guesses at (help, a version, a test run, quiet) ends the program before
// anything changes, naming it and pointing to /?.
TEST_F(StartupTest, AGuessedSwitchNeverRunsACull) {
  const auto before = Listings();
  const std::vector<std::pair<std::string, std::string>> guessed = {
      {"/V", "Unknown switch (/? shows the switches): /V"},
      {"/version", "Unknown switch (/? shows the switches): /version"},
      {"/test", "Unknown switch: it takes no text after its letter (/? shows the switches): /test"},
      {"/quiet",
       "Unknown switch: it takes no text after its letter (/? shows the switches): /quiet"},
  };
  for (const auto& [argument, reason] : guessed) {
    SCOPED_TRACE(argument);
    const RunResult result = RunIn({argument});
    EXPECT_EQ(result.exitCode, 31);
    EXPECT_EQ(result.err, "culler: " + reason + " (exit code 31; log " + Main() + "/CULLER.LOG)\n");
    EXPECT_EQ(Reason(), reason);
    EXPECT_EQ(Listings(), before);
    EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
  }
}

// Other programs' spellings of the help switch (-?, /H, /HELP) show the help screens, as /? does.
TEST_F(StartupTest, HelpSpellingsShowTheHelpScreens) {
  const auto before = Listings();
  for (const char* help : {"-?", "/?", "/h", "/HELP"}) {
    SCOPED_TRACE(help);
    const RunResult result = RunIn({help});
    EXPECT_EQ(result.exitCode, 24);
    EXPECT_NE(result.out.find("/D{days old}  Remove files {days old} and older"),
              std::string::npos);
    EXPECT_EQ(Listings(), before);
  }
}

// ---- The data directory from CHAIN.TXT ---------------------------------------------------------

TEST_F(StartupTest, DataDirectoryIsTheEighteenthReadWithoutItsLineEnd) {
  const std::string data = "C:\\BBS\\DATA\\";
  const struct {
    const char* name;
    std::string chain;
  } cases[] = {
      {"thirty lines", bbsgen::ChainText(data, 30)},
      {"line ends without CR", bbsgen::ChainText(data, 18, "\n")},
      {"three lines: the last one stays in the buffer", bbsgen::ChainText(data, 3)},
      {"last line without a line end loses nothing", bbsgen::ChainText(data, 18, "")},
      {"a directory without its backslash", bbsgen::ChainText("C:\\BBS\\DATA")},
  };
  Write(InMain("DEBUG.XXX"), "");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove(InMain("CULLER.LOG").c_str());
    Write(InMain("CHAIN.TXT"), c.chain);
    const RunResult result = RunIn({"/Z", "/C!", "/R!"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Logged("DEBUG: Using C:\\BBS\\DATA\\DIRS.DAT as database file."));
  }
}

// ---- Crash marker and recovery
// -------------------------------------------------------------------

// The marker names the archive only once the backup is made and verified: the archiver's runs and
// the check see it name none. It names the work drive, no storage folder, the staging folder of
// this main directory and, for /R!, that the run leaves the files of the entries it takes off.
TEST_F(StartupTest, CrashMarkerLivesForTheRunOnly) {
  const std::unique_ptr<testsupport::TempDir> work = testsupport::TempDirElsewhere();
  if (work == nullptr) GTEST_SKIP() << "no second file system for the work drive";
  // The command processor notes each command with the marker's first line, and copies the
  // marker aside; the check runs its command in a directory of its own.
  const std::string spy = Root() + "/spy";
  Write(spy, "#!/bin/sh\nprintf '%s|' \"$2\" >> '" + InMain("SEEN.TXT") + "'\nhead -n 1 '" +
                 InMain("CULLER.BUP") + "' >> '" + InMain("SEEN.TXT") + "'\ncp '" +
                 InMain("CULLER.BUP") + "' '" + InMain("SEEN.BUP") + "'\nexec '" +
                 testsupport::Built("doscmd") + "' \"$@\"\n");
  chmod(spy.c_str(), 0755);
  Write(InMain("ARCBUILD.EXE"), Read(testsupport::Built("arcbuild")));
  chmod(InMain("ARCBUILD.EXE").c_str(), 0755);
  RunOptions options = Options();
  options.env["COMSPEC"] = spy;
  options.env["DOS_DRIVE_D"] = work->path();

  const RunResult result = testsupport::Run("culler", {"/Z", "/R!", "/WD:\\"}, options);

  EXPECT_EQ(result.exitCode, 0) << LogText();
  std::map<std::string, std::set<std::string>> namedBy;  // program: the first lines it saw
  std::istringstream seen(Read(InMain("SEEN.TXT")));
  for (std::string line; std::getline(seen, line);) {
    const std::size_t bar = line.find('|');
    ASSERT_NE(bar, std::string::npos) << line;
    namedBy[line.substr(0, std::min(line.find(' '), bar))].insert(line.substr(bar + 1));
  }
  using Lines = std::set<std::string>;
  EXPECT_EQ(namedBy["ARCBUILD.EXE"], Lines{"\r"});
  EXPECT_EQ(namedBy["zip"], Lines{"\r"});
  EXPECT_EQ(namedBy["unzip"], Lines{"\r"});
  const std::string marker = Read(InMain("SEEN.BUP"));
  EXPECT_TRUE(marker.starts_with(
      "\r\nThis file is used for CULLER crash recovery -- do *NOT* delete.\r\nD:\\\r\n\r\nCLR"))
      << marker;
  EXPECT_TRUE(marker.ends_with(".TMP\r\nKEEP\r\n")) << marker;
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
}

TEST_F(StartupTest, MarkerWithoutArchiveEndsTheRecovery) {
  const struct {
    std::string line1;
    std::string archive;
  } cases[] = {
      {"", "CLR-BU."},  // the interrupted run made no backup
      {"LZ", "CLR-BU.LZ"},
      {"ZIPPED", "CLR-BU.ZIP"},  // at most three characters
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line1);
    FreshTree();
    const auto before = Listings();
    Write(InMain("CULLER.BUP"),
          c.line1 + "\r\nThis file is used for CULLER crash recovery\r\n\r\n");
    const std::string stale = InMain(tree_.directories[0].filename + ".DIR");
    Write(stale, "left by the interrupted run");
    Write(InMain("STALE.DIR"), "the sysop's");

    const RunResult result = RunIn({"/Z", "/C!"});

    EXPECT_EQ(result.exitCode, 17);
    EXPECT_EQ(Reason(), "Could not find " + c.archive + " for crash recovery!");
    EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
    EXPECT_FALSE(Exists(stale));  // work files of the old run are discarded, nothing else
    EXPECT_EQ(Read(InMain("STALE.DIR")), "the sysop's");
    EXPECT_EQ(Listings(), before);
  }
}

// ---- The work drive
// ------------------------------------------------------------------------------

TEST_F(StartupTest, WorkDriveNamingTheDataDirectoryIsReset) {
  const char* spellings[] = {"/WD:\\DATA", "/WC:\\BBS\\.\\DATA\\", "/Wc:\\bbs\\data"};
  for (const char* spelling : spellings) {
    SCOPED_TRACE(spelling);
    FreshTree();
    RunOptions options = Options();
    options.env["DOS_DRIVE_D"] = Main();

    const RunResult result = testsupport::Run("culler", {"/Z", "/C!", spelling}, options);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(Logged("ERR: Work drive and DATA directory may not be the same, resetting!"));
    // The rebuilt listings were written in the main directory and copied over the old ones:
    // each still has its marker record and no file went missing from under the pass.
    for (const auto& d : tree_.directories) {
      const auto listing = bbsgen::ParseListing(Read(Data() + "/" + d.filename + ".DIR"), 146);
      EXPECT_EQ(listing.count, listing.records.size()) << d.filename;
      EXPECT_GT(listing.count, 0u) << d.filename;
      EXPECT_LT(listing.count, d.files.size()) << d.filename;
      EXPECT_FALSE(Exists(InMain(d.filename + ".DIR")));
    }
  }
}

TEST_F(StartupTest, StartedFromTheDataDirectoryItEndsBeforeAnyChange) {
  for (const char* name : {"CHAIN.TXT", "CULLER.INC", "CULLER.XXX"}) {
    Write(Data() + "/" + name, Read(InMain(name)));
  }
  const auto before = Listings();
  RunOptions options = Options();
  options.cwd = Data();

  const RunResult result = testsupport::Run("culler", {"/Z", "/C!"}, options);

  EXPECT_EQ(result.exitCode, 13);
  const std::string log = Read(Data() + "/CULLER.LOG");
  EXPECT_NE(log.find("    Reason: Work drive and DATA directory are the same -- cannot proceed!"),
            std::string::npos);
  EXPECT_EQ(Listings(), before);
  EXPECT_FALSE(Exists(Data() + "/CULLER.BUP"));
}

TEST_F(StartupTest, UnusableWorkDriveIsReset) {
  const struct {
    std::string arg;
    std::string logged;  // how the line ends
  } cases[] = {
      {"/WC:\\NOWHERE", "C:\\NOWHERE\\ is not an existing directory, resetting!"},
      // cut by the switch reader, and then too long for a file name behind it
      {"/WC:\\" + std::string(200, 'W'), "WWW\\ is too long for its file names, resetting!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    FreshTree();
    const RunResult result = RunIn({"/Z", "/C!", c.arg});
    EXPECT_EQ(result.exitCode, 0);
    bool logged = false;
    for (const std::string& line : LogLines()) {
      logged = logged || (line.starts_with("ERR: Work drive ") && line.ends_with(c.logged));
    }
    EXPECT_TRUE(logged) << LogText();
    EXPECT_FALSE(Exists(InMain("GAMES.DIR")));  // no work file left behind
  }
}

// ---- The inclusion file gone between its validation and the pass
// ---------------------------------

TEST_F(StartupTest, InclusionFileVanishingDuringTheBackup) {
  // The command processor removes the inclusion file when the backup runs its first add
  // command: after the validation, before start-up looks for the file again.
  const std::string remover = Root() + "/remover";
  Write(remover, "#!/bin/sh\ncase \"$*\" in *CLR-BU*) rm -f CULLER.INC;; esac\nexec '" +
                     testsupport::Built("doscmd") + "' \"$@\"\n");
  chmod(remover.c_str(), 0755);
  Write(InMain("ARCBUILD.EXE"), Read(testsupport::Built("arcbuild")));
  chmod(InMain("ARCBUILD.EXE").c_str(), 0755);
  RunOptions options = Options();
  options.env["COMSPEC"] = remover;
  const auto before = Listings();

  const RunResult result = testsupport::Run("culler", {"/Z"}, options);

  EXPECT_EQ(result.exitCode, 7) << LogText();
  EXPECT_EQ(Reason(), "Could not open inclusion file: CULLER.INC");
  EXPECT_EQ(Listings(), before);
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
}

// ---- A tree from mkbbs
// ---------------------------------------------------------------------------

TEST_F(StartupTest, MkbbsTreeRunsWithTheEnvironmentItPrints) {
  for (const char* record : {"146", "144"}) {
    SCOPED_TRACE(record);
    const std::string root = Root() + "/mk" + record;
    const RunResult made = testsupport::Run(
        "mkbbs", {root, "--dirs", "3", "--files", "12", "--record", record, "--now", "1800000000"});
    ASSERT_EQ(made.exitCode, 0) << made.err;

    RunOptions options;
    options.env["TZ"] = "UTC";
    std::istringstream lines(made.out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("export ")) continue;
      const auto eq = line.find('=');
      options.env[line.substr(7, eq - 7)] = line.substr(eq + 1);
    }
    ASSERT_EQ(options.env["DOS_DRIVE_C"], root);
    ASSERT_EQ(options.env["COMSPEC"], testsupport::Built("doscmd"));
    options.cwd = root + "/BBS";
    const std::string program = std::string(record) == "146" ? "culler" : "culler144";
    const auto list = [&] {
      return testsupport::Run("mkbbs", {"--list", root + "/BBS/DATA/GAMES.DIR", "--record", record})
          .out;
    };
    const std::string before = list();
    ASSERT_TRUE(before.starts_with("marker count 12\nF0000000.ZIP  ")) << before;

    const RunResult result = testsupport::Run(program, {"/C!", "/R!", "/D30000"}, options);

    EXPECT_EQ(result.exitCode, 0) << result.out;
    // Nothing is that old, so the listing comes back whole, in its own record size.
    EXPECT_EQ(list(), before);
  }
}

}  // namespace
