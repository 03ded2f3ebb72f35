// The extended descriptions of staying files, copied into the rebuilt .EXT of one directory.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "culler.h"
#include "log_fixture.h"

namespace {

using bbsgen::ExtEntry;

// A record's 13-byte filename field.
std::string Field(const std::string& stored) {
  std::string field = stored;
  field.resize(13, '\0');
  return field;
}

// An .EXT header with any `len`, even one no writer should make.
std::string Header(const std::string& stored, std::int16_t len) {
  std::string header = Field(stored);
  header += static_cast<char>(len & 0xFF);
  header += static_cast<char>((len >> 8) & 0xFF);
  return header;
}

// The data directory is the test's own folder; the work drive is WORK in it.
class ExtDescTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    ASSERT_EQ(mkdir(Path("WORK").c_str(), 0755), 0);
    CopyText(WorkDrive, "WORK\\");
    CopyText(ExtFile, "GAMES.EXT");
  }

  // Copies the descriptions of `staying` (stored names) as the pass does, and returns the
  // rebuilt .EXT ("" when none was made).
  std::string Rebuild(const std::vector<std::string>& staying) {
    ExtDescOpen("GAMES");
    for (const std::string& name : staying) EXPECT_EQ(ExtDesc(Field(name).data()), 1) << name;
    EXPECT_EQ(ExtDescClose(false), 1);
    return Exists("WORK/GAMES.EXT") ? Read("WORK/GAMES.EXT") : "";
  }

  std::vector<std::string> ErrLines() const {
    std::vector<std::string> errors;
    for (const std::string& line : LogLines()) {
      if (line.rfind("ERR: ", 0) == 0) errors.push_back(line);
    }
    return errors;
  }
};

TEST_F(ExtDescTest, CopiesTheFirstEntryOfEachStayingFileInListingOrder) {
  const std::string a = ExtEntry("A       .ZIP", "first A");
  const std::string c = ExtEntry("C       .ZIP", "C text");
  const std::string empty = ExtEntry("E       .ZIP", "");
  Write("GAMES.EXT", ExtEntry("B       .ZIP", "gone") + c + a +
                         ExtEntry("A       .ZIP", "second A") +
                         ExtEntry("d       .zip", "lower case") + empty);
  Write("WORK/GAMES.EXT", "left from an earlier run");

  // D is listed in capitals, its entry in lower case; X has no entry at all.
  EXPECT_EQ(
      Rebuild({"A       .ZIP", "C       .ZIP", "D       .ZIP", "E       .ZIP", "X       .ZIP"}),
      a + c + empty);
  EXPECT_TRUE(ErrLines().empty());
}

TEST_F(ExtDescTest, NoEntryForAnyStayingFileLeavesNoRebuiltFile) {
  Write("GAMES.EXT", ExtEntry("B       .ZIP", "gone"));
  Write("WORK/GAMES.EXT", "left from an earlier run");
  EXPECT_EQ(Rebuild({"A       .ZIP"}), "");
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
}

TEST_F(ExtDescTest, HeadersCarryTheBytesAfterTheirNameThrough) {
  std::string header = Header("A       .ZIP", 3);
  header[12] = 'Q';  // a name field filled to its last byte is compared as 13 characters
  std::string odd = Header("B.ZIP", 2);
  odd[8] = '\x7F';  // bytes after the name's terminator
  const std::string file = odd + "hi" + header + "abc";
  Write("GAMES.EXT", file);
  EXPECT_EQ(Rebuild({"B.ZIP", "A       .ZIPQ"}), file);
}

struct BrokenCase {
  const char* what;
  std::string tail;  // after a good entry for A
  std::string staying;
};
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.what; }

class BrokenExtTest : public ExtDescTest, public ::testing::WithParamInterface<BrokenCase> {};

// A broken entry ends the scan: the entries before it are still found, nothing after it is, and
// no text is ever read as a header.
TEST_P(BrokenExtTest, EndsTheScan) {
  const std::string a = ExtEntry("A       .ZIP", "A text");
  Write("GAMES.EXT", a + GetParam().tail);
  EXPECT_EQ(Rebuild({"A       .ZIP", GetParam().staying}), a) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenExtTest,
    ::testing::Values(
        BrokenCase{"negative len", Header("N       .ZIP", -15) + ExtEntry("B       .ZIP", "b"),
                   "B       .ZIP"},
        BrokenCase{"negative len names itself", Header("N       .ZIP", -1) + "x", "N       .ZIP"},
        BrokenCase{"text past the end", Header("T       .ZIP", 50) + "short", "T       .ZIP"},
        BrokenCase{"half a header", Header("H       .ZIP", 0).substr(0, 10), "H"}));

// A directory none of whose files has an extended description has no .EXT: no error, one line
// says so however many files stay, and the next directory says it again.
TEST_F(ExtDescTest, MissingExtIsNoErrorAndSaidOncePerDirectory) {
  EXPECT_EQ(Rebuild({"A       .ZIP", "B       .ZIP", "C       .ZIP"}), "");
  EXPECT_EQ(Rebuild({"A       .ZIP", "B       .ZIP"}), "");
  EXPECT_EQ(ErrLines(), std::vector<std::string>{});
  const std::vector<std::string> log = LogLines();
  EXPECT_EQ(
      std::count_if(log.begin(), log.end(),
                    [](const std::string& line) {
                      return line.ends_with("GAMES.EXT is not there: no descriptions to keep.");
                    }),
      2);
}

TEST_F(ExtDescTest, RebuiltExtThatCannotBeCreatedIsReportedAndSkipped) {
  Write("GAMES.EXT", ExtEntry("A       .ZIP", "a") + ExtEntry("B       .ZIP", "b"));
  CopyText(WorkDrive, "NOWHERE\\");
  EXPECT_EQ(Rebuild({"A       .ZIP", "B       .ZIP"}), "");
  EXPECT_EQ(ErrLines(),
            (std::vector<std::string>(2, "ERR: Error creating or adding to NOWHERE\\GAMES.EXT")));
}

// An entry that can no longer be read (the .EXT shrank meanwhile) would be missing from the
// rebuilt .EXT, so the pass is told that it cannot be made whole. B lies far enough behind A that
// it is not in the piece of the file read for A.
TEST_F(ExtDescTest, EntryThatCannotBeReadBackIsReportedToThePass) {
  const std::string longText(30000, 'x');
  Write("GAMES.EXT", ExtEntry("A       .ZIP", "a") + ExtEntry("C       .ZIP", longText) +
                         ExtEntry("D       .ZIP", longText) + ExtEntry("E       .ZIP", longText) +
                         ExtEntry("B       .ZIP", "b"));
  ExtDescOpen("GAMES");
  EXPECT_EQ(ExtDesc(Field("A       .ZIP").data()), 1);
  ASSERT_EQ(truncate(Path("GAMES.EXT").c_str(), 20), 0);
  EXPECT_EQ(ExtDesc(Field("B       .ZIP").data()), 0);
  ExtDescClose(true);
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
}

// No file may grow past `bytes` while it lives: writes past it fail as on a full disk.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
    handler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FullDisk() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, handler_);
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

 private:
  rlimit saved_{};
  void (*handler_)(int) = SIG_DFL;
};

TEST_F(ExtDescTest, WriteFailureIsReportedToThePassAndDiscardDeletesTheFile) {
  Write("GAMES.EXT", ExtEntry("A       .ZIP", std::string(100, 'a')));
  ExtDescOpen("GAMES");
  unsigned char written = 1;
  {
    const FullDisk full(50);
    EXPECT_EQ(ExtDesc(Field("A       .ZIP").data()), 1);  // copied, not yet written
    written = ExtDescFlush();
  }
  EXPECT_EQ(written, 0);
  ExtDescClose(true);
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
}

}  // namespace
