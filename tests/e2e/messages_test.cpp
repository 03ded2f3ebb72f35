// What the program says is what happened: a full work drive is named as such, a missing
// DIRS.DAT ends with its own code before any backup, a preview names the host folder of a
// missing folder, and a first run logs no error about the marker it is about to write.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

class MessagesTest : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    // 300 records: GAMES.DIR is some 44 KB, and packs into far less.
    std::vector<bbsgen::Upload> files;
    for (int i = 0; i < 300; ++i) {
      files.push_back(File("F" + std::to_string(100000 + i) + ".ZIP", (100 + i) * kDay, 1));
    }
    AddDirectory("GAMES").files = files;
    AddDirectory("UTILS").files = {File("TOOL.ZIP", 300 * kDay, 0)};
    WriteTree();
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
  }

  std::string InMain(const std::string& name) const { return Main() + "/" + name; }
  std::vector<std::string> LoggedWith(const std::string& text) const {
    std::vector<std::string> lines;
    for (const std::string& line : LogLines()) {
      if (line.find(text) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
};

struct Message {
  const char* name;
  std::vector<std::string> args;
  std::function<void(RunOptions&)> arrange;
  int code;
  std::vector<std::string> logged;          // lines the log must have
  std::vector<std::string> notLogged = {};  // texts no log line may hold
  // The end of the standard error: the lines that say what to do, then the line for cron.
  std::vector<std::string> told = {};
  std::string closing = "";  // the closing line, when the case is about it
};

const std::string kBackupFailed = "Could not make *.DIR/*.EXT backups!";
const std::string kInstall =
    "Install it (Debian: apt-get install zip unzip; arj; p7zip-full), or back up with another "
    "archiver (/C).";

TEST_F(MessagesTest, EachEndSaysWhatHappened) {
  const std::string gamesDir = "C:\\BBS\\DATA\\GAMES.DIR";
  const Message cases[] = {
      // No file of the check may grow past 16 KB: the work drive is full for GAMES.DIR.
      {"a full work drive during the check",
       {"/D100"},
       [](RunOptions& o) { o.fileSizeLimit = 16 * 1024; },
       23,
       {"ERR: The work drive C:\\BBS\\ is full: CLR-BU.zip cannot be extracted there to be "
        "tested!",
        "    Reason: Could not make *.DIR/*.EXT backups!"},
       {"is missing from", "differs from"}},
      // A listing of 1000 records with descriptions that do not pack: the archive cannot be
      // written within 16 KB.
      {"a full main directory (the work drive) during the backup",
       {"/D100"},
       [this](RunOptions& o) {
         std::uint32_t noise = 12345;
         auto& files = AddDirectory("BIG").files;
         for (int i = 0; i < 1000; ++i) {
           auto upload = File("B" + std::to_string(100000 + i) + ".ZIP", kDay, 1);
           upload.description.clear();
           for (int c = 0; c < 58; ++c) {
             noise = noise * 1103515245 + 12345;
             upload.description += static_cast<char>('!' + (noise >> 16) % 90);
           }
           files.push_back(upload);
         }
         WriteTree();
         o.fileSizeLimit = 16 * 1024;
       },
       23,
       {"ERR: The drive of C:\\BBS is full: CLR-BU.ZIP cannot be written there!",
        "    Reason: Could not make *.DIR/*.EXT backups!"}},
      {"no DIRS.DAT, backups on",
       {"/D100"},
       [this](RunOptions&) { std::filesystem::remove(DataFile("DIRS.DAT")); },
       3,
       {"    Reason: Could not find C:\\BBS\\DATA\\DIRS.DAT!"},
       {"backup", "CLR-BU"}},
      {"a first run: no error about the marker the agreement writes",
       {"/D100", "/C!"},
       [this](RunOptions& o) {
         std::filesystem::remove(InMain("CULLER.XXX"));
         o.input = "YES\rk";
       },
       0,
       {"    Reason: Normal exit -- no error."},
       {"CULLER.XXX"}},
      {"zip not on PATH",
       {"/D100"},
       [](RunOptions& o) { o.env["PATH"] = "/nowhere"; },
       23,
       {"    Reason: " + kBackupFailed},
       {},
       {"zip, which makes the backup, is not there: looked in C:\\BBS and on PATH (/nowhere).",
        kInstall}},
      {"zip not on PATH: the preview warns",
       {"/D100", "/P"},
       [](RunOptions& o) { o.env["PATH"] = "/nowhere"; },
       33,
       {"    Reason: Preview made -- nothing was changed."},
       {},
       {"zip, which makes the backup, is not there: looked in C:\\BBS and on PATH (/nowhere).",
        kInstall,
        "unzip, which extracts the backup to test it, is not there: looked in C:\\BBS and on PATH "
        "(/nowhere).",
        kInstall, "The run with these switches would end before its pass (23)."},
       "Culler v1.30 finished run -- the report is in CULLER.RPT.\n"},
      {"the agreement never accepted, from cron",
       {"/D100"},
       [this](RunOptions&) { std::filesystem::remove(InMain("CULLER.XXX")); },
       8,
       {"    Reason: Failed agreement."},
       {},
       {"The first-run agreement has never been accepted here: start Culler once by hand in "
        "C:\\BBS and type YES."}},
      {"/A alone is an ordinary end",
       {"/A"},
       [](RunOptions&) {},
       255,
       {"    Reason: Normal exit -- no error."}},
      {"/? is an ordinary end",
       {"/?"},
       [](RunOptions&) {},
       24,
       {"    Reason: Normal exit - no error."}},
      {"CLFILES.DAT made by ARCBUILD.EXE: no error",
       {"/D100"},
       [this](RunOptions&) {
         std::filesystem::remove(InMain("CLFILES.DAT"));
         std::filesystem::create_symlink(testsupport::Built("arcbuild"), InMain("ARCBUILD.EXE"));
       },
       0,
       {"CLFILES.DAT is missing: ARCBUILD.EXE writes it now.",
        "    Reason: Normal exit -- no error."}},
      {"a /M path keeps its letter case",
       {"/D100", "/MC:\\Old\\Files"},
       [this](RunOptions&) { std::filesystem::create_directories(Root() + "/Old/Files"); },
       0,
       {"/M  -- Moving files to C:\\Old\\Files -- not deleting them."}},
  };
  for (const Message& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(InMain("CULLER.LOG"));
    std::filesystem::remove(InMain("CLR-BU.zip"));
    std::filesystem::remove(InMain("ARCBUILD.EXE"));
    WriteTree();
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
    RunOptions options = Options();
    c.arrange(options);
    const auto before = Listings();

    const RunResult run = testsupport::Run("culler", c.args, options);

    EXPECT_EQ(run.exitCode, c.code) << LogText();
    for (const std::string& line : c.logged) EXPECT_TRUE(Logged(line)) << line << "\n" << LogText();
    for (const std::string& text : c.notLogged) {
      EXPECT_EQ(LoggedWith(text), std::vector<std::string>{}) << text;
    }
    // A run that ends 0, or does what was asked, has no ERR line and no line for cron.
    std::string told;
    for (const std::string& line : c.told) told += line + "\n";
    const bool ordinary = c.code == 0 || c.code == 24 || c.code == 33 || c.code == 255;
    if (!ordinary) {
      told += "culler: " + Reason() + " (exit code " + std::to_string(c.code) + "; log " +
              InMain("CULLER.LOG") + ")\n";
    }
    if (c.code == 0) {
      EXPECT_EQ(LoggedWith("ERR:"), std::vector<std::string>{});
    }
    // Last, after whatever the outside programs said.
    EXPECT_TRUE(run.err.ends_with(told)) << run.err;
    if (told.empty()) {
      EXPECT_EQ(run.err, "");
    }
    if (!c.closing.empty()) {
      EXPECT_TRUE(run.out.ends_with(c.closing)) << run.out;
    }
    if (c.code != 0) {
      EXPECT_EQ(Listings(), before);
      EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
      EXPECT_FALSE(Exists(InMain("CLR-VFY.TMP")));
    }
  }
}

// The preview names the host folder of a missing folder, as the run's log does.
TEST_F(MessagesTest, APreviewNamesTheHostFolderOfAMissingFolder) {
  std::filesystem::remove_all(Main() + "/FILES/UTILS");
  const std::string where = "On the host that is " + Main() + "/FILES/UTILS";
  const RunResult preview = Cull({"/P"});
  EXPECT_EQ(preview.exitCode, 33);
  EXPECT_NE(preview.out.find("UTILS -- The UTILS area: left alone, folder missing (on the host "
                             "that is " +
                             Main() + "/FILES/UTILS)."),
            std::string::npos)
      << preview.out;
  const RunResult run = Cull({"/R!"});
  // A directory the run was asked to process and had to leave alone ends it with errors.
  EXPECT_EQ(run.exitCode, 32);
  EXPECT_TRUE(PassLogged("     " + where)) << LogText();
}

}  // namespace
}  // namespace passtest
