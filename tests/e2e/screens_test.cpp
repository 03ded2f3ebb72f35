// The screens of the built program in a real terminal: culler runs in an 80x25 tmux pane of a
// private tmux server, the test types into it and reads the screen back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tree.h"

namespace {

using namespace std::chrono_literals;
using testsupport::RunResult;

constexpr auto kPatience = 15s;  // the longest any wait may take before the test fails

std::string FindTmux() {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// Polls `ready` until it holds or the patience runs out.
template <typename Condition>
bool Eventually(Condition ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// One program in an 80x25 pane of a tmux server of its own, which goes when this object does.
// A small shell around the program records its exit status and the terminal's mode before and
// after it, and then keeps the pane open, so that the program's last screen stays as it left it.
class Terminal {
 public:
  Terminal(const std::string& dir, const std::string& cwd,
           const std::map<std::string, std::string>& env, const std::vector<std::string>& command)
      : tmux_(FindTmux()),
        socket_("culler-screens-" + std::to_string(getpid()) + "-" + std::to_string(++count_)),
        config_(dir + "/tmux.conf"),
        dir_(dir) {
    bbsgen::WriteFile(config_, "set -g status off\nset -g default-shell /bin/sh\n");
    std::vector<std::string> args{"new-session", "-d", "-s", "t",  "-x",
                                  "80",          "-y", "25", "-c", cwd};
    for (const auto& [name, value] : env) {
      args.push_back("-e");
      args.push_back(name + "=" + value);
    }
    std::string program;
    for (const std::string& word : command) program += Quoted(word) + " ";
    // The shell outlives an interrupt of the program, which still gets the default action.
    args.push_back("trap true INT; stty -g >" + Quoted(File("mode.before")) + "; " + program +
                   "; echo $? >" + Quoted(File("status.new")) + "; stty -g >" +
                   Quoted(File("mode.after")) + "; mv " + Quoted(File("status.new")) + " " +
                   Quoted(File("status")) + "; exec sleep 600");
    started_ = !tmux_.empty() && Tmux(args).exitCode == 0;
  }
  ~Terminal() {
    if (!tmux_.empty()) Tmux({"kill-server"});
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return started_; }

  void Type(const std::string& keys) { Tmux({"send-keys", "-t", "t", "-l", keys}); }
  void Press(const std::string& keyName) { Tmux({"send-keys", "-t", "t", keyName}); }

  // The 25 lines of the screen, trailing blanks cut.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    std::istringstream screen(Tmux({"capture-pane", "-p", "-t", "t"}).out);
    for (std::string line; std::getline(screen, line);) lines.push_back(line);
    lines.resize(25);
    return lines;
  }
  std::string Screen() {
    std::string text;
    for (const std::string& line : Lines()) text += line + "\n";
    return text;
  }
  bool Shows(const std::string& text) {
    return Eventually([&] { return Screen().find(text) != std::string::npos; });
  }

  // The program's exit status once it has ended; nothing when it does not end in time.
  std::optional<int> ExitCode() {
    if (!Eventually([&] { return access(File("status").c_str(), F_OK) == 0; })) return {};
    return std::atoi(bbsgen::ReadFile(File("status")).c_str());
  }
  bool CursorVisible() {
    return Tmux({"display-message", "-p", "-t", "t", "#{cursor_flag}"}).out == "1\n";
  }
  // After the program has ended: whether it left the terminal in the mode it found.
  bool ModeRestored() const {
    return bbsgen::ReadFile(File("mode.before")) == bbsgen::ReadFile(File("mode.after"));
  }

 private:
  RunResult Tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"-L", socket_, "-f", config_});
    testsupport::RunOptions options;
    options.unset = {"TMUX"};
    return testsupport::Run(tmux_, args, options);
  }

  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  static inline int count_ = 0;
  std::string tmux_;
  std::string socket_;
  std::string config_;
  std::string dir_;
  bool started_ = false;
};

class ScreensTest : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(FindTmux().empty()) << "tmux is needed: scripts/setup installs it";
  }

  void MakeTree(bool agreed) {
    tree_ = bbsgen::SampleTree(Root(), 2, 6, 146, std::time(nullptr));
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

  bool Logged(const std::string& wanted) const {
    for (const std::string& line : LogLines()) {
      if (line == wanted) return true;
    }
    return false;
  }
  bool Agreed() const { return Exists(Main() + "/CULLER.XXX"); }
  void RemoveChain() const { std::filesystem::remove(Main() + "/CHAIN.TXT"); }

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
  EXPECT_EQ(lines[2], "that are 12 months old and older and with less than 12 downloads will be");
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
  terminal->Press("C-c");
  EXPECT_EQ(terminal->ExitCode(), 128 + SIGINT);
  EXPECT_TRUE(terminal->ModeRestored());
}

TEST_F(ScreensTest, AStartWithoutSwitchesGoesOnWithY) {
  MakeTree(true);
  RemoveChain();  // so that the run ends right after the warning
  auto terminal = Start({});
  ASSERT_TRUE(terminal->Shows("(y/N)")) << terminal->Screen();
  terminal->Type("y");
  EXPECT_EQ(terminal->ExitCode(), 1);
  EXPECT_TRUE(Logged("User has consented to DELETE files 12 months old, <12 d/l's"));
}

// ---- The first-run agreement -----------------------------------------------------------------

struct Answer {
  const char* name;
  const char* keys;
  bool enter;  // Enter after the keys
  bool agreed;
};

class AgreementTest : public ScreensTest, public ::testing::WithParamInterface<Answer> {};

TEST_P(AgreementTest, OnlyYesInCapitalsAgrees) {
  const Answer& answer = GetParam();
  MakeTree(false);
  RemoveChain();  // so that an agreed run ends right after the agreement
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
    EXPECT_EQ(terminal->ExitCode(), 1);  // on to the missing CHAIN.TXT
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
  EXPECT_EQ(lines[19], "/?            Display this help screen, of course!");
  EXPECT_EQ(lines[20], "");
  EXPECT_EQ(lines[21], "Press any key...");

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
  terminal->Press("C-c");
  EXPECT_EQ(terminal->ExitCode(), 128 + SIGINT);
  EXPECT_TRUE(terminal->CursorVisible());
}

INSTANTIATE_TEST_SUITE_P(Paths, BannerTest, ::testing::Values("", "/B"), [](const auto& info) {
  return std::string(*info.param ? "ConsolePath" : "DirectPath");
});

}  // namespace
