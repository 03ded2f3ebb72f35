// The string helpers and the existence test.
#include <sys/stat.h>
#include <unistd.h>

#include "log_fixture.h"
#include "run.h"

namespace {

// Tables of an argument and its expected result drive the four string helpers, and a logging
// fixture runs FileExist against real files and directories in a temporary folder. One pair type
// serves all the tables, so a row reads the same in each. The FileExist tests check two things
// together, the returned value and the exact log lines, because a miss may also be reported there.
struct StripCase {
  std::string argument;
  std::string result;
};
// GoogleTest finds this overload through the namespace of StripCase. PrintToString quotes and
// escapes the text, so an empty string or a line end stays visible in a failure message.
void PrintTo(const StripCase& c, std::ostream* os) {
  *os << ::testing::PrintToString(c.argument) << " -> " << ::testing::PrintToString(c.result);
}

class StripNewlineTable : public ::testing::TestWithParam<StripCase> {};
TEST_P(StripNewlineTable, DropsTheLastCharacter) {
  EXPECT_EQ(StripNewline(GetParam().argument.c_str()), GetParam().result);
}
// The last character goes whatever it is: the row without a line end loses the A of DATA, and the
// row ending in a backslash and a newline loses just the newline. An empty argument stays empty,
// and a result has at most 80 characters.
INSTANTIATE_TEST_SUITE_P(Helpers, StripNewlineTable,
                         ::testing::Values(StripCase{"C:\\WWIV\\DATA\\", "C:\\WWIV\\DATA"},
                                           StripCase{"C:\\WWIV\\DATA\\\n", "C:\\WWIV\\DATA\\"},
                                           StripCase{"C:\\WWIV\\DATA", "C:\\WWIV\\DAT"},
                                           StripCase{"X", ""}, StripCase{"", ""},
                                           StripCase{std::string(100, 'a'), std::string(80, 'a')}));

// A drive's root keeps its backslash: "C:" alone is the drive's current directory, not its root.
class DirectoryFormTable : public ::testing::TestWithParam<StripCase> {};
TEST_P(DirectoryFormTable, DropsTheTrailingSeparatorOfAllButARoot) {
  EXPECT_EQ(DirectoryForm(GetParam().argument.c_str()), GetParam().result);
}
// Unlike StripNewline, a path without a trailing separator comes back whole. Both kinds of slash
// count as separators, and an empty path becomes ".", the current directory.
INSTANTIATE_TEST_SUITE_P(Helpers, DirectoryFormTable,
                         ::testing::Values(StripCase{"C:\\WWIV\\DATA\\", "C:\\WWIV\\DATA"},
                                           StripCase{"C:\\WWIV\\DATA", "C:\\WWIV\\DATA"},
                                           StripCase{"C:\\", "C:\\"}, StripCase{"\\", "\\"},
                                           StripCase{"DATA\\", "DATA"},
                                           StripCase{"/srv/bbs/", "/srv/bbs"}, StripCase{"", "."}));

class StripSpaceTable : public ::testing::TestWithParam<StripCase> {};
TEST_P(StripSpaceTable, KeepsTheNonBlanksOfTheFirst13) {
  EXPECT_EQ(StripSpace(GetParam().argument.c_str()), GetParam().result);
}
// Spaces are dropped inside the name as well as at its end, but a tab is kept: "A B\tC" gives
// "AB\tC".
INSTANTIATE_TEST_SUITE_P(Helpers, StripSpaceTable,
                         ::testing::Values(StripCase{"FOO     .ZIP", "FOO.ZIP"},
                                           StripCase{"README.TXT ", "README.TXT"},
                                           StripCase{"             ", ""},
                                           StripCase{"A B\tC", "AB\tC"},
                                           // Only 13 characters are looked at.
                                           StripCase{"LONGNAME.ZIP XTRA", "LONGNAME.ZIP"},
                                           StripCase{"ABCDEFGH.ZIPQ", "ABCDEFGH.ZIPQ"}));

class StripStarTable : public ::testing::TestWithParam<StripCase> {};
TEST_P(StripStarTable, CutsAtTheFirstStar) {
  EXPECT_EQ(StripStar(GetParam().argument.c_str()), GetParam().result);
}
// Without a star the text is returned with its newline. With 90 letters before the star, the limit
// of 80 cuts first.
INSTANTIATE_TEST_SUITE_P(
    Helpers, StripStarTable,
    ::testing::Values(StripCase{"GAMES*\n", "GAMES"}, StripCase{"GAMES\n", "GAMES\n"},
                      StripCase{"*", ""}, StripCase{"", ""}, StripCase{"A*B*", "A"},
                      StripCase{std::string(90, 'g') + "*", std::string(80, 'g')}));

class FileExistTest : public LoggedTest {};

TEST_F(FileExistTest, FindsFilesAndDirectoriesSilently) {
  Write("CHAIN.TXT");
  bbsgen::MakeDirs(Path("DATA"));
  EXPECT_EQ(FileExist("CHAIN.TXT"), 1);
  EXPECT_EQ(FileExist("chain.txt"), 1);
  EXPECT_EQ(FileExist("DATA"), 1);
  EXPECT_TRUE(LogLines().empty());
}

// Three misses return 0 but leave two lines, since the exempt name is matched exactly as
// CULLER.BUP.
TEST_F(FileExistTest, ReportsAMissingFileUnlessItIsTheCrashMarker) {
  EXPECT_EQ(FileExist("CULLER.BUP"), 0);
  EXPECT_EQ(FileExist("CULLER.XXX"), 0);
  EXPECT_EQ(FileExist("culler.bup"), 0);  // the exemption is case-sensitive
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"ERR: Culler could not locate CULLER.XXX!",
                                                  "ERR: Culler could not locate culler.bup!"}));
}

TEST_F(FileExistTest, ReportsAFileItMayNotReach) {
  bbsgen::MakeDirs(Path("LOCKED"));
  Write("LOCKED/FILE.TXT");
  // Mode bits do not stop the superuser, so the locked directory proves something just for an
  // ordinary user.
  EXPECT_TRUE(testsupport::AsUnprivileged(Path(""), [this] {
    const bool locked = chmod(Path("LOCKED").c_str(), 0) == 0;
    const bool unreached = FileExist("LOCKED\\FILE.TXT") == 0;
    // Both results are held in variables so that access is restored on either outcome; a directory
    // left at mode 0 could not be emptied by its ordinary owner.
    chmod(Path("LOCKED").c_str(), 0700);
    return locked && unreached;
  }));
  EXPECT_EQ(LogLines(),
            std::vector<std::string>{"ERR: Permission to access LOCKED\\FILE.TXT denied!"});
}

}  // namespace
