// The inclusion file a sysop edited is never lost: a preview's /A writes none and shows what it
// would write, a plain /A keeps the old file beside the new one, and a line that names no
// directory is named once. Directories the run was not asked to work on give no lines at all.
#include <filesystem>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

using testsupport::RunResult;

class InclusionFileTest : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    AddDirectory("GAMES").files = {File("OLD.ZIP", 300 * kDay, 0),
                                   File("NEW.ZIP", kDay, 0, "A new game.")};
    AddDirectory("UTILS", false).files = {File("TOOL.ZIP", 300 * kDay, 0)};
    WriteTree();
  }

  std::string InMain(const std::string& name) const { return Main() + "/" + name; }
  void WriteInMain(const std::string& name, const std::string& bytes) const {
    bbsgen::WriteFile(InMain(name), bytes);
  }
  // The log lines that contain `text`.
  std::vector<std::string> LoggedWith(const std::string& text) const {
    std::vector<std::string> lines;
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

const std::string kEdited = "GAMES* only the games, by hand\r\n";
const std::string kEveryDirectory = "GAMES*\nUTILS*\n";

// ---- A preview's /A ----------------------------------------------------------------------------

TEST_F(InclusionFileTest, APreviewWritesNoInclusionFileAndShowsWhatSlashAWouldWrite) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    bool hadFile;
  } cases[] = {
      {"/P /A", {"/P", "/A"}, true},
      {"/A /P", {"/A", "/P"}, true},
      {"/P /AMINE.INC: a file that does not exist yet", {"/P", "/AMINE.INC"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(InMain("CULLER.LOG"));
    WriteInMain("CULLER.INC", kEdited);
    const auto listings = Listings();

    const RunResult run = Cull(c.args);

    EXPECT_EQ(run.exitCode, 33) << run.err << LogText();
    EXPECT_EQ(Read(InMain("CULLER.INC")), kEdited);
    EXPECT_FALSE(Exists(InMain("CULLER.IN~")));
    EXPECT_FALSE(Exists(InMain("MINE.INC")));
    EXPECT_FALSE(Exists(InMain("MINE.IN~")));
    EXPECT_EQ(Listings(), listings);
    EXPECT_TRUE(Exists(OnDisk("GAMES", "OLD.ZIP")));
    const std::string file = c.hadFile ? "CULLER.INC" : "MINE.INC";
    EXPECT_TRUE(Logged("/A  -- Preview: " + file +
                       " is left as it is; the report shows what /A would write."));
    // The report shows the lines, and decides as the run with the new file would: every
    // directory is selected.
    const std::string shown = "/A would write " + file +
                              " with these 2 lines (the file is left as it is):\n  GAMES*\n"
                              "  UTILS*\n";
    EXPECT_NE(run.out.find(shown), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("UTILS -- The UTILS area"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("TOOL.ZIP"), std::string::npos) << run.out;
    EXPECT_EQ(Read(InMain("CULLER.RPT")).find("UTILS -- The UTILS area (") != std::string::npos,
              true);
  }
}

// ---- A plain /A keeps the old file -------------------------------------------------------------

TEST_F(InclusionFileTest, SlashAKeepsTheOldFileBesideTheNewOne) {
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string file;
    std::string kept;
    std::string old;  // "" for none: nothing to keep
    int code;
  } cases[] = {
      {"over an edited file", {"/A"}, "CULLER.INC", "CULLER.IN~", kEdited, 255},
      {"again: the copy kept before is replaced",
       {"/A"},
       "CULLER.INC",
       "CULLER.IN~",
       kEveryDirectory,
       255},
      {"no old file, nothing kept", {"/A"}, "CULLER.INC", "CULLER.IN~", "", 255},
      {"a file of its own name", {"/AMINE.INC"}, "MINE.INC", "MINE.IN~", "OLD*\n", 255},
      {"a name without an extension", {"/AMINE"}, "MINE", "MINE.~", "OLD*\n", 255},
      {"a short extension", {"/AMINE.I"}, "MINE.I", "MINE.I~", "OLD*\n", 255},
      {"and a run that goes on with it", {"/A", "/R!"}, "CULLER.INC", "CULLER.IN~", kEdited, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(InMain("CULLER.LOG"));
    std::filesystem::remove(InMain(c.kept));
    if (c.old.empty()) {
      std::filesystem::remove(InMain(c.file));
    } else {
      WriteInMain(c.file, c.old);
    }

    // /A alone ends once the file is written; Cull would add /C!.
    const RunResult run = c.code == 255 ? RunIn(c.args) : Cull(c.args);

    EXPECT_EQ(run.exitCode, c.code) << LogText();
    EXPECT_EQ(Read(InMain(c.file)), kEveryDirectory);
    const std::string told = "The old " + c.file + " is kept as " + c.kept + ".";
    if (c.old.empty()) {
      EXPECT_FALSE(Exists(InMain(c.kept)));
      EXPECT_EQ(run.out.find("is kept as"), std::string::npos);
      EXPECT_TRUE(LoggedWith("is kept as").empty());
      continue;
    }
    EXPECT_EQ(Read(InMain(c.kept)), c.old);
    EXPECT_NE(run.out.find(told + "\n"), std::string::npos) << run.out;
    EXPECT_EQ(LoggedWith("is kept as"), std::vector<std::string>{"/A  -- " + told});
  }
  // The run that went on used the new file: UTILS was worked on too.
  EXPECT_TRUE(Logged(std::string(kDots) + "Processing dir : UTILS"));
}

// An old file that cannot be kept is not overwritten: the run ends before it writes.
TEST_F(InclusionFileTest, AnOldFileThatCannotBeKeptIsLeftAsItIs) {
  WriteInMain("CULLER.INC", kEdited);
  std::filesystem::create_directory(InMain("CULLER.IN~"));  // in the way of the copy
  const RunResult run = Cull({"/A"});
  EXPECT_EQ(run.exitCode, 6);
  EXPECT_EQ(Read(InMain("CULLER.INC")), kEdited);
  EXPECT_TRUE(Logged("ERR: The old CULLER.INC cannot be kept as CULLER.IN~: it is left as it is."));
}

// ---- Lines that name no directory --------------------------------------------------------------

TEST_F(InclusionFileTest, ALineNamingNoDirectoryIsNamedOnceInTheLogAndTheReport) {
  // GAMSE twice (in two letter cases), a name with a blank before the star, and a good line.
  WriteInMain("CULLER.INC", "GAMSE*\r\ngames*\r\ngamse* again\r\nUTIL *\r\n");
  const std::string gamse =
      "CULLER.INC line \"GAMSE*\" names no directory of DIRS.DAT: it selects nothing.";
  const std::string util =
      "CULLER.INC line \"UTIL *\" names no directory of DIRS.DAT: it selects nothing.";
  for (const std::vector<std::string>& args : {std::vector<std::string>{"/R!"}, {"/P"}}) {
    SCOPED_TRACE(args[0]);
    std::filesystem::remove(InMain("CULLER.LOG"));
    const RunResult run = Cull(args);
    EXPECT_EQ(LoggedWith("names no directory"),
              (std::vector<std::string>{"ERR: " + gamse, "ERR: " + util}));
    if (args[0] == "/P") {
      EXPECT_EQ(run.exitCode, 33);
      EXPECT_NE(run.out.find("\n" + gamse + "\n" + util + "\n"), std::string::npos) << run.out;
    } else {
      EXPECT_EQ(run.exitCode, 0);
    }
  }
  // /Z does not consult the file for selection: its lines select nothing and name nothing.
  std::filesystem::remove(InMain("CULLER.LOG"));
  EXPECT_EQ(Cull({"/Z", "/R!"}).exitCode, 0);
  EXPECT_TRUE(LoggedWith("names no directory").empty());
}

// ---- Directories the run was not asked to work on ---------------------------------------------

TEST_F(InclusionFileTest, UnselectedDirectoriesGiveNoLinesWhateverIsWrongWithThem) {
  // UTILS has no listing; a third directory has no folder and a name that is no plain name.
  std::filesystem::remove(DataFile("UTILS.DIR"));
  AddDirectory("NOFOLDER", false);
  AddDirectory("BAD:NAME", false);
  WriteTree();
  std::filesystem::remove(DataFile("UTILS.DIR"));
  std::filesystem::remove_all(Main() + "/FILES/NOFOLDER");

  const RunResult run = Cull({});

  ASSERT_EQ(run.exitCode, 0) << LogText();
  EXPECT_EQ(PassLines(), (std::vector<std::string>{std::string(kDots) + "Processing dir : GAMES",
                                                   "Deleting OLD     .ZIP: (300 d.o. - 0 d/l's)"}));
  EXPECT_FALSE(Exists(OnDisk("GAMES", "OLD.ZIP")));
  EXPECT_TRUE(Exists(OnDisk("UTILS", "TOOL.ZIP")));
}

}  // namespace
}  // namespace passtest
