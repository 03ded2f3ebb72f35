// The console routines and the screens, with standard input a pipe of keys and standard output a
// file: off a terminal the screen is plain text and a key is one byte of input.
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bbsgen.h"
#include "culler.h"
#include "dos.h"
#include "terminal.h"
#include "tree.h"

namespace {

// Redirects the process's own standard input and output at descriptor level, so that the console
// code runs against a pipe of keys and a temporary file. Keys replaces the input, Screen reads
// back the output, and TearDown restores the saved descriptors. InputTest feeds it a table of key
// sequences, and ScreensTest adds a working directory of its own for the first-run marker. The
// terminal test takes another route: TerminalBytes puts a pseudo-terminal behind standard output,
// and a real terminal then renders the captured bytes.
class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Text still buffered from before the test would otherwise end up in the temporary file and be
    // taken for screen output.
    std::fflush(stdout);
    savedIn_ = dup(STDIN_FILENO);
    savedOut_ = dup(STDOUT_FILENO);
    screen_ = std::tmpfile();
    ASSERT_NE(screen_, nullptr);
    ASSERT_EQ(dup2(fileno(screen_), STDOUT_FILENO), STDOUT_FILENO);
    // A test that sets no keys gets the end of input at once instead of waiting on the runner's
    // own standard input.
    Keys("");
  }

  void TearDown() override {
    // Must come before the descriptors are restored, or the rest of the test's output would appear
    // in the runner's.
    std::fflush(stdout);
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedIn_, STDIN_FILENO);
    close(savedOut_);
    close(savedIn_);
    std::fclose(screen_);
  }

  // From now on standard input holds these keys, and then ends.
  void Keys(const std::string& keys) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    // Nothing reads the pipe yet, so the keys must fit in its buffer; a longer string would block
    // here.
    ASSERT_EQ(write(pipeEnds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    // With the last write end closed, a read past the final key reports the end of input; left
    // open, it would wait forever.
    close(pipeEnds[1]);
    dup2(pipeEnds[0], STDIN_FILENO);
    close(pipeEnds[0]);
  }

  // Everything written to standard output so far.
  std::string Screen() {
    std::fflush(stdout);
    std::string text;
    char buffer[4096];
    for (off_t offset = 0;;) {
      // pread leaves the file offset alone. Standard output shares that offset, so a test can look
      // at the screen and go on writing behind what is there.
      const ssize_t n = pread(fileno(screen_), buffer, sizeof buffer, offset);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      offset += n;
    }
    return text;
  }

 private:
  int savedIn_ = -1;
  int savedOut_ = -1;
  std::FILE* screen_ = nullptr;
};

// ---- StripColor and CenterText -----------------------------------------------------------

TEST(StripColorTest, DropsEachCodeWithTheCharacterItSelects) {
  // The literals are split after \x03 because a digit or a letter from a to f right behind it
  // would be read as part of the hex escape.
  const struct {
    const char* text;
    const char* stripped;
  } cases[] = {
      {"", ""},
      {"\x03"
       "1Hi",
       "Hi"},
      {"Text\x03", "Text"},  // a lone code at the end goes alone
      {"\x03"
       "1\x03"
       "2",
       ""},
      {"a\x03"
       "5b\x03"
       "\x03"
       "c",
       "abc"},  // a code may select the code byte itself
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(StripColor(c.text), c.stripped) << c.text;
}

TEST(StripColorTest, KeepsAtMost160Characters) {
  EXPECT_EQ(StripColor(std::string(300, 'x').c_str()), std::string(160, 'x'));
}

TEST(CenterTextTest, PadsWithFortyLessHalfTheVisibleLength) {
  const std::string title = "Culler v1.30 HELP SCREEN";
  ASSERT_EQ(title.size(), 24u);
  EXPECT_EQ(CenterText(title.c_str()), std::string(28, ' ') + title);
  // The half is rounded down: 25 / 2 is 12, so 25 characters get the same 28 spaces as 24.
  EXPECT_EQ(CenterText((title + "!").c_str()), std::string(28, ' ') + title + "!");
  EXPECT_EQ(CenterText(""), std::string(40, ' '));
  // Colour codes take no room on the screen but stay in the text.
  const std::string coloured =
      "\x03"
      "3" +
      title;
  EXPECT_EQ(CenterText(coloured.c_str()), std::string(28, ' ') + coloured);
}

TEST(CenterTextTest, NeverGivesMoreThanALine) {
  // Half of 100 is more than 40, so no padding is left and the text itself is cut to 80.
  EXPECT_EQ(CenterText(std::string(100, 'x').c_str()), std::string(80, 'x'));
  // 79 / 2 is 39, which leaves one space in front and fills the line to exactly 80.
  EXPECT_EQ(CenterText(std::string(79, 'x').c_str()).size(), 80u);
}

// ---- input ---------------------------------------------------------------------------------

struct InputCase {
  const char* name;
  std::string keys;
  // Counts the ending key as well: with 4, three characters are kept and a fourth key ends the
  // answer.
  unsigned char length;
  unsigned char upper;
  std::string answer;
  int nextKey;  // the key still waiting afterwards: input reads no further than it must
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class InputTest : public ConsoleTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, ReadsTheAnswer) {
  const InputCase& c = GetParam();
  Keys(c.keys);
  EXPECT_EQ(input(c.length, c.upper), c.answer);
  // GetKey gives 0 at the end of the pipe, the value expected where no key is left over.
  EXPECT_EQ(con::GetKey(false), c.nextKey);
}

// The length limits the characters held, not the keys pressed. In BackspaceNeverEnds three of the
// five backspaces empty YES, the other two do nothing, and NO still fits.
INSTANTIATE_TEST_SUITE_P(
    Keys, InputTest,
    ::testing::Values(InputCase{"EnterEnds", "YES\rZ", 4, 0, "YES", 'Z'},
                      InputCase{"LineFeedIsEnter", "YES\nZ", 4, 0, "YES", 'Z'},
                      InputCase{"FourthKeyEndsAndIsDropped", "YESXZ", 4, 0, "YES", 'Z'},
                      InputCase{"EnterAtOnce", "\rZ", 4, 0, "", 'Z'},
                      InputCase{"BackspaceTakesBack", "Y\bN\r", 4, 0, "N", 0},
                      InputCase{"DeleteIsBackspace", "YE\x7fS\r", 4, 0, "YS", 0},
                      InputCase{"BackspaceFirstChangesNothing", "\b\bYES\r", 4, 0, "YES", 0},
                      InputCase{"BackspaceNeverEnds", "YES\b\b\b\b\bNO\r", 4, 0, "NO", 0},
                      InputCase{"KeepsCase", "yEs\r", 4, 0, "yEs", 0},
                      InputCase{"UpperCase", "yEs1\r", 9, 1, "YES1", 0},
                      InputCase{"EndOfInputEnds", "YE", 4, 0, "YE", 0},
                      InputCase{"NothingToRead", "", 4, 0, "", 0},
                      InputCase{"LengthZeroReadsOneKey", "AB", 0, 0, "", 'B'}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, InputEchoesWhatIsTyped) {
  // The answer is ES, but the Y stays in the output because the backspace that takes it back is
  // not echoed.
  Keys("Y\bES\r");
  input(4, 0);
  EXPECT_EQ(Screen(), "YES");  // off a terminal only printable keys are echoed
}

// ---- Positioned output off a terminal ----------------------------------------------------

TEST_F(ConsoleTest, PositionedTextIsAPlainLineInBothPaths) {
  // The percent sign in the argument must come out unchanged, so the formatted text may not be
  // used as a format again.
  dcrlt(1, 15, 27, 3, "File: %s", "100%OFF.ZIP");
  dcrlt(0, 15, 27, 3, "%d%% done", 50);
  direct_write(14, 75, 0, "%s", "0123456789");
  EXPECT_EQ(Screen(), "File: 100%OFF.ZIP\n50% done\n0123456789\n");
}

TEST_F(ConsoleTest, PositionedTextIsCutToOneScreenLine) {
  const std::string longText(100, 'x');
  dcrlt(1, 12, 1, 1, "%s", longText.c_str());
  dcrlt(0, 12, 1, 1, "%s", longText.c_str());
  const std::string line = std::string(80, 'x') + "\n";
  EXPECT_EQ(Screen(), line + line);
}

TEST_F(ConsoleTest, NoEscapeSequenceReachesAFile) {
  con::Clear();
  con::ShowCursor(false);
  con::TextColor(12);
  con::GotoXY(5, 5);
  con::Puts("text");
  con::Puts(" more");
  con::ShowCursor(true);
  // The text that follows GotoXY gets a line break after it; the text that continues without a new
  // position gets none.
  EXPECT_EQ(Screen(), "text\n more");
}

// ---- Positioned output on a terminal ------------------------------------------------------

// Everything `draw` writes to standard output while that is a terminal.
template <typename Draw>
std::string TerminalBytes(Draw draw) {
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "";
  // Keeps text buffered earlier out of the captured bytes.
  std::fflush(stdout);
  const int savedOut = dup(STDOUT_FILENO);
  dup2(slave, STDOUT_FILENO);
  draw();
  std::fflush(stdout);
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  // Once no slave end is open, read on the master hands over what is left and then fails, which
  // ends the loop below. With one still open it would block.
  close(slave);
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  close(master);
  return bytes;
}

TEST(ConsoleOnATerminalTest, BothPathsDrawAtTheirPlacesAndTheDirectOneLeavesTheCursor) {
  ASSERT_FALSE(testsupport::FindTmux().empty()) << "tmux is needed: scripts/setup installs it";
  const std::string bytes = TerminalBytes([] {
    con::Clear();
    con::GotoXY(10, 12);
    direct_write(14, 74, 0, "%s", "0123456789");  // 6 cells on line 1, then 4 on line 2
    // dcrlt counts columns and rows from 1, direct_write from 0. Column 27 of row 3 is therefore
    // lines[2] behind 26 spaces, while 74, 0 above is lines[0] behind 74.
    dcrlt(1, 15, 27, 3, "%s", "100%");
    con::Puts("X");  // where the cursor was before the direct writes
    dcrlt(0, 15, 27, 4, "%s", "50%");
  });
  ASSERT_FALSE(bytes.empty());

  // A real terminal shows the bytes.
  testsupport::TempDir dir;
  bbsgen::WriteFile(dir.path() + "/screen.bin", bytes);
  testsupport::Terminal terminal(dir.path(), dir.path(), {}, {"cat", "screen.bin"});
  ASSERT_TRUE(terminal.started());
  ASSERT_EQ(terminal.ExitCode(), 0);
  const auto lines = terminal.Lines();
  EXPECT_EQ(lines[0], std::string(74, ' ') + "012345");
  EXPECT_EQ(lines[1], "6789");
  EXPECT_EQ(lines[2], std::string(26, ' ') + "100%");
  EXPECT_EQ(lines[3], std::string(26, ' ') + "50%");
  EXPECT_EQ(lines[11], std::string(9, ' ') + "X");
  // Counted from 0: 26 blank cells and the three characters of 50% give column 29.
  EXPECT_EQ(terminal.Cursor(), std::make_pair(29, 3));  // behind the console path's text
}

// ---- The screens ---------------------------------------------------------------------------

// Runs in a temporary directory of its own, which stands for the BBS main directory.
class ScreensTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
  }
  void TearDown() override {
    // An EXPECT, not an ASSERT, so that the base TearDown still gives standard output back when
    // the directory change fails.
    EXPECT_EQ(chdir(previousDir_.c_str()), 0);
    ConsoleTest::TearDown();
  }
  bool MarkerExists() const { return access(kFirstRunMarker, F_OK) == 0; }

 private:
  testsupport::TempDir dir_;
  std::string previousDir_;
};

const std::string kHelpTitle = std::string(28, ' ') + "Culler v1.30 HELP SCREEN";

TEST_F(ScreensTest, HelpShowsBothScreensAndWaitsForOneKey) {
  Keys("ab");
  Help();
  const std::string screen = Screen();
  // rfind from position 0 can match only at the start, so this checks how the screen begins.
  EXPECT_EQ(screen.rfind(kHelpTitle + "\n/$            Create a new CLFILES.DAT file.", 0), 0u);
  EXPECT_NE(screen.find("/W{dr:\\path}  Use this as a work (RAM?) disk\n"), std::string::npos);
  // The second screen follows the key at once, with the title again.
  EXPECT_NE(screen.find("/?            Display this help screen, of course!\n\nPress any key...\n" +
                        kHelpTitle + "\n\nEXAMPLES:\n\nCULLER\n"),
            std::string::npos);
  EXPECT_TRUE(
      screen.ends_with(" -- (DOS) file date, not WWIV's to determine the age of the file.\n\n"));
  EXPECT_EQ(con::GetKey(false), 'b');
}

TEST_F(ScreensTest, YesIsAgreedAndRemembered) {
  // Three ways to the same answer: ended by Enter, ended by a dropped fourth key, and corrected
  // with a backspace. The k is the key that starts the program.
  for (const std::string keys : {"YES\rk", "YESXk", "YE\bES\rk"}) {
    Keys(keys);
    StartUp();
    EXPECT_EQ(con::GetKey(false), 0) << "the key after the agreement was not read: " << keys;
    ASSERT_TRUE(MarkerExists()) << keys;
    EXPECT_EQ(bbsgen::ReadFile(kFirstRunMarker), "Culler v1.30, Culler by Kestrel Landing\n");
    // Each round has to create the marker itself.
    unlink(kFirstRunMarker);
  }
  const std::string screen = Screen();
  EXPECT_EQ(screen.rfind("Welcome to Culler v1.30, a utility to help keep the files on your hard "
                         "drive\ntrimmed down",
                         0),
            0u);
  EXPECT_NE(screen.find("\n\nType Culler /? for help.\n\nCuller v1.30"), std::string::npos);
  EXPECT_NE(screen.find("Type YES at the\nprompt if you understand. -> YES\n\n[To view this screen "
                        "again, delete CULLER.XXX in your main BBS directory.]\n\nPress any key to "
                        "run program!\n\n"),
            std::string::npos);
}

TEST_F(ScreensTest, AnythingButYesEndsTheRunWithCode8) {
  for (const std::string keys : {"yes\r", "Yes\r", "\r", "YE\r", ""}) {
    Keys(keys);
    // The exit test runs StartUp in a child process; output still buffered here could be written a
    // second time by the child.
    std::fflush(nullptr);
    EXPECT_EXIT(StartUp(), ::testing::ExitedWithCode(8), "") << keys;
    EXPECT_FALSE(MarkerExists()) << keys;
  }
  // The child inherits the redirected standard output, so its text is in the same file.
  EXPECT_NE(Screen().find(" -> yes\n\nYou did not type YES.  This program will not run until you "
                          "do.  After you\ndo, you'll not be bothered with this again.\n\n"),
            std::string::npos);
}

}  // namespace
