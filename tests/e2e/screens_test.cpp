// The screens of the built program in a real terminal: culler runs in an 80x25 tmux pane of a
// private tmux server, the test types into it and reads the screen back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "terminal.h"
#include "tree.h"

namespace {

using testsupport::Eventually;
using testsupport::FindTmux;
using testsupport::Terminal;

// Where the kernel holds culler, as /proc/<pid>/wchan names it: waiting for a key, and opening
// a FIFO that no writer has open.
constexpr char kKeyWait[] = "do_sys_poll";
constexpr char kFifoWait[] = "wait_for_partner";

class ScreensTest : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FindTmux().empty()) << "tmux is needed: scripts/setup installs it";
  }

  void MakeTree(bool agreed, std::time_t now = std::time(nullptr)) {
    tree_ = bbsgen::SampleTree(Root(), 2, 6, 146, now);
    tree_.agreed = agreed;
    bbsgen::WriteTree(tree_);
  }

  // Starts culler in the BBS main directory, in a terminal of its own.
  std::unique_ptr<Terminal> Start(const std::vector<std::string>& args) {
    std::vector<std::string> command{testsupport::Built("culler")};
    command.insert(command.end(), args.begin(), args.end());
    auto terminal = std::make_unique<Terminal>(Root(), Main(), Options().env, command);
    EXPECT_TRUE(terminal->started());
    return terminal;
  }

  bool Agreed() const { return Exists(Main() + "/CULLER.XXX"); }
  // A CHAIN.TXT that names no data directory: the folder is a BBS, and a start ends (2) where
  // it reads the file, after the screens that come first.
  void EmptyChain() const { bbsgen::WriteFile(Main() + "/CHAIN.TXT", ""); }

  bbsgen::Tree tree_;
};

// ---- The warning of a start without switches -----------------------------------------------

TEST_F(ScreensTest, AStartWithoutSwitchesWarnsAndNAborts) {
  MakeTree(true);
  auto terminal = Start({});
  ASSERT_TRUE(terminal->Shows("(y/N)")) << terminal->Screen();
  const auto lines = terminal->Lines();
  EXPECT_EQ(lines[0], "WARNING:  You're running Culler without any command line switches.  This");
  EXPECT_EQ(lines[1], "means that ALL files in the directories listed in the inclusion file(s)");
  EXPECT_EQ(lines[2], "that are 178 days old and older and with fewer than 12 downloads will be");
  EXPECT_EQ(lines[3],
            "***DELETED***.  Are you _certain_ you want to proceed with this action? (y/N)");
  terminal->Type("n");
  EXPECT_EQ(terminal->ExitCode(), 30);
  EXPECT_TRUE(terminal->ModeRestored());
  EXPECT_TRUE(Logged("    Reason: User has decided to abort process!"));
}

TEST_F(ScreensTest, AnInterruptWhileAKeyIsAwaitedLeavesTheTerminalAsItWas) {
  MakeTree(true);
  auto terminal = Start({});
  ASSERT_TRUE(terminal->Shows("(y/N)")) << terminal->Screen();
  // In the wait itself, not just before it: a stop noted before the wait begins is seen only
  // after the next key.
  ASSERT_TRUE(terminal->WaitsIn(kKeyWait)) << terminal->WaitChannel();
  terminal->Press("C-c");
  EXPECT_EQ(terminal->ExitCode(), 35);
  EXPECT_TRUE(terminal->ModeRestored());
}

TEST_F(ScreensTest, AStartWithoutSwitchesGoesOnWithY) {
  MakeTree(true);
  EmptyChain();  // so that the run ends right after the warning
  auto terminal = Start({});
  ASSERT_TRUE(terminal->Shows("(y/N)")) << terminal->Screen();
  terminal->Type("y");
  EXPECT_EQ(terminal->ExitCode(), 2);
  EXPECT_TRUE(Logged(
      "User has consented to DELETE files 178 days old and older, with fewer than 12 downloads"));
}

// ---- The first-run agreement -----------------------------------------------------------------

struct Answer {
  const char* name;
  const char* keys;
  bool enter;  // Enter after the keys
  bool agreed;
};
void PrintTo(const Answer& a, std::ostream* os) { *os << a.name; }

class AgreementTest : public ScreensTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(AgreementTest, OnlyYesInCapitalsAgrees) {
  const Answer& answer = GetParam();
  MakeTree(false);
  EmptyChain();  // so that an agreed run ends right after the agreement
  auto terminal = Start({"/Z"});
  ASSERT_TRUE(terminal->Shows("prompt if you understand. ->")) << terminal->Screen();
  EXPECT_EQ(terminal->Lines()[0],
            "Welcome to Culler v1.30, a utility to help keep the files on your hard drive");
  terminal->Type(answer.keys);
  if (answer.enter) terminal->Press("Enter");
  if (answer.agreed) {
    ASSERT_TRUE(terminal->Shows("Press any key to run program!")) << terminal->Screen();
    EXPECT_TRUE(
        terminal->Shows(std::string(" -> ") + answer.keys + "\n\n[To view this screen again"));
    EXPECT_TRUE(Agreed());
    terminal->Type("k");
    EXPECT_EQ(terminal->ExitCode(), 2);  // on to the CHAIN.TXT that names no data directory
  } else {
    EXPECT_EQ(terminal->ExitCode(), 8);
    EXPECT_TRUE(terminal->Shows("You did not type YES.  This program will not run until you do."));
    EXPECT_FALSE(Agreed());
    EXPECT_TRUE(Logged("    Reason: Failed agreement."));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, AgreementTest,
                         ::testing::Values(Answer{"YesEnter", "YES", true, true},
                                           Answer{"FourthKey", "YESX", false, true},
                                           Answer{"LowerCase", "yes", true, false},
                                           Answer{"EnterAlone", "", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The help screens --------------------------------------------------------------------------

TEST_F(ScreensTest, HelpShowsTwoScreensWithTheirTitleCentred) {
  MakeTree(true);
  const std::string title = std::string(28, ' ') + "Culler v1.30 HELP SCREEN";
  auto terminal = Start({"/?"});
  ASSERT_TRUE(terminal->Shows("Press any key...")) << terminal->Screen();
  auto lines = terminal->Lines();
  EXPECT_EQ(lines[0], title);
  EXPECT_EQ(lines[1], "/$            Create a new CLFILES.DAT file.  ARCBUILD.EXE is required.");
  EXPECT_EQ(lines[12], "/O:CSV        Record what the run did in CULLRUN.CSV");
  EXPECT_EQ(lines[13], "/P{:CSV}      Preview: report what would be done, change nothing");
  EXPECT_EQ(lines[21], "/?            Display this help screen, of course!");
  EXPECT_EQ(lines[22], "");
  EXPECT_EQ(lines[23], "Press any key...");

  terminal->Type("x");
  ASSERT_TRUE(terminal->Shows("EXAMPLES:")) << terminal->Screen();
  EXPECT_EQ(terminal->ExitCode(), 24);  // the second screen waits for no key
  lines = terminal->Lines();
  EXPECT_EQ(lines[0], title);
  EXPECT_EQ(lines[2], "EXAMPLES:");
  EXPECT_EQ(lines[4], "CULLER");
}

// ---- The banner ------------------------------------------------------------------------------

// The first directory's extended descriptions are a FIFO: the run stops when it first reads them,
// with the banner and the status line of the first staying file on the screen, until the test
// feeds the FIFO.
class BannerTest : public ScreensTest, public ::testing::WithParamInterface<const char*> {
 protected:
  std::string Fifo() const { return Data() + "/" + tree_.directories[0].filename + ".EXT"; }

  void HoldTheRunAtTheFirstDirectory() {
    std::filesystem::remove(Fifo());
    ASSERT_EQ(mkfifo(Fifo().c_str(), 0644), 0);
  }

  // Opens the FIFO for writing once the run has it open for reading, and closes it: the run
  // reads no extended descriptions and goes on.
  bool ReleaseTheRun() const {
    return Eventually([&] {
      const int fd = open(Fifo().c_str(), O_WRONLY | O_NONBLOCK);
      if (fd < 0) return false;
      close(fd);
      return true;
    });
  }
};

TEST_P(BannerTest, TheBannerAndTheStatusLineStandAtTheirPlaces) {
  MakeTree(true);
  HoldTheRunAtTheFirstDirectory();
  std::vector<std::string> args{"/Z", "/C!"};
  if (*GetParam() != '\0') args.push_back(GetParam());
  auto terminal = Start(args);

  const std::string directory = "Directory: " + tree_.directories[0].filename;
  ASSERT_TRUE(terminal->Shows(directory)) << terminal->Screen();
  ASSERT_TRUE(terminal->Shows("File: F")) << terminal->Screen();
  const auto lines = terminal->Lines();
  EXPECT_EQ(lines[0], "Culler v1.30 is now processing your directories");
  EXPECT_TRUE(lines[1].starts_with("Culler by Kestrel Landing")) << lines[1];
  EXPECT_EQ(lines[2].substr(0, 27), "Directory: GAMES    File: F");
  EXPECT_EQ(lines[2].size(), 26u + 12u) << lines[2];  // the file's name in column 27
  EXPECT_EQ(lines[3], "[Removing files older than 178 days, less than 12 downloads.]");

  ASSERT_TRUE(ReleaseTheRun());
  EXPECT_EQ(terminal->ExitCode(), 0);
}

TEST_F(BannerTest, AnInterruptDuringThePassShowsTheCursorAgain) {
  MakeTree(true);
  HoldTheRunAtTheFirstDirectory();
  auto terminal = Start({"/Z", "/C!", "/B"});
  ASSERT_TRUE(terminal->Shows("File: F")) << terminal->Screen();
  EXPECT_FALSE(terminal->CursorVisible());
  ASSERT_TRUE(terminal->WaitsIn(kFifoWait)) << terminal->WaitChannel();
  ASSERT_TRUE(terminal->Interrupt()) << terminal->Screen();
  // The stop comes at the next file, once the run is let go on.
  ASSERT_TRUE(ReleaseTheRun());
  EXPECT_EQ(terminal->ExitCode(), 35);
  EXPECT_TRUE(terminal->CursorVisible());
}

TEST_F(BannerTest, QuietKeepsTheBannerWithoutNames) {
  MakeTree(true);
  HoldTheRunAtTheFirstDirectory();
  auto terminal = Start({"/Z", "/C!", "/Q"});
  ASSERT_TRUE(terminal->Shows("[Removing files older")) << terminal->Screen();
  EXPECT_EQ(terminal->Lines()[2], "Directory:          File:");
  ASSERT_TRUE(ReleaseTheRun());
  EXPECT_EQ(terminal->ExitCode(), 0);
}

// Held at its second directory (its extended descriptions a FIFO), the run shows where it is on
// the status screen's free lines, the banner's lines in their places; at its end the totals
// stand above the closing line.
TEST_F(ScreensTest, ProgressAndTotalsOnTheStatusScreen) {
  // Dated an hour back, no upload is within an hour of the cut-off: the count below and the run
  // a few seconds later agree on every file.
  MakeTree(true, std::time(nullptr) - 3600);
  const std::string fifo = Data() + "/" + tree_.directories[1].filename + ".EXT";
  std::filesystem::remove(fifo);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  long deleted = 0;
  std::uint64_t freed = 0;
  for (const bbsgen::Directory& directory : tree_.directories) {
    for (const bbsgen::Upload& upload : directory.files) {
      const std::int64_t age = std::time(nullptr) - upload.daten;
      if (age > 178 * 86400 && upload.numdloads < 12) {
        ++deleted;
        freed += upload.numbytes;
      }
    }
  }
  ASSERT_GT(deleted, 0);
  ASSERT_LT(freed, 10u * 1024);  // shown in bytes

  auto terminal = Start({"/Z", "/C!"});
  ASSERT_TRUE(terminal->Shows("Directory 2 of 2, ")) << terminal->Screen();
  auto lines = terminal->Lines();
  EXPECT_EQ(lines[0], "Culler v1.30 is now processing your directories");
  EXPECT_TRUE(lines[2].starts_with("Directory: UTILS    File: F")) << lines[2];
  EXPECT_EQ(lines[3], "[Removing files older than 178 days, less than 12 downloads.]");
  EXPECT_EQ(lines[4], "");
  // The first directory's 6 entries of 12 are judged; those of the second are being judged.
  unsigned percent = 0;
  char left[64] = "";
  ASSERT_EQ(std::sscanf(lines[5].c_str(), "Directory 2 of 2, %u%% done, %63[^\n]", &percent, left),
            2)
      << lines[5];
  EXPECT_GE(percent, 50u);
  EXPECT_LE(percent, 100u);
  EXPECT_TRUE(std::string(left) == "time left: estimating" ||
              (std::string(left).starts_with("about ") && std::string(left).ends_with(" left")))
      << left;

  const int writer = open(fifo.c_str(), O_WRONLY);  // the run has it open: it goes on
  ASSERT_GE(writer, 0);
  close(writer);
  ASSERT_EQ(terminal->ExitCode(), 0);
  lines = terminal->Lines();
  const auto closing = std::find(lines.begin(), lines.end(), "Culler v1.30 finished run.");
  ASSERT_NE(closing, lines.end()) << terminal->Screen();
  ASSERT_GE(closing - lines.begin(), 5);
  const std::vector<std::string> totals(closing - 5, closing - 1);
  EXPECT_EQ(totals, (std::vector<std::string>{
                        "Files deleted: " + std::to_string(deleted) + " (" + std::to_string(freed) +
                            " bytes freed)",
                        "Files moved: 0 (0 bytes)",
                        "Entries taken off the listings only: 0",
                        "Directories done: 2, left alone: 0",
                    }))
      << terminal->Screen();
  // The hold counts too: a loaded machine may take seconds.
  EXPECT_TRUE((closing - 1)->starts_with("Time taken: ")) << *(closing - 1);
}

// The closing line ends with a line end, so that the shell's prompt starts on a line of its own.
TEST_F(ScreensTest, TheClosingLineEndsTheLine) {
  MakeTree(true);
  auto terminal = Start({"/Z", "/C!"});
  ASSERT_EQ(terminal->ExitCode(), 0);
  const auto lines = terminal->Lines();
  const auto closing = std::find(lines.begin(), lines.end(), "Culler v1.30 finished run.");
  ASSERT_NE(closing, lines.end()) << terminal->Screen();
  EXPECT_EQ(terminal->Cursor(), std::make_pair(0, static_cast<int>(closing - lines.begin()) + 1));
}

INSTANTIATE_TEST_SUITE_P(Paths, BannerTest, ::testing::Values("", "/B"), [](const auto& info) {
  return std::string(*info.param ? "ConsolePath" : "DirectPath");
});

}  // namespace
