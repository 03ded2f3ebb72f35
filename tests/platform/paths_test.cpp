// DOS paths: drives, separators, letter case, rooted and relative paths, the current directory.
#include <cerrno>
#include <string>

#include "dos.h"
#include "dos_fixture.h"

namespace {

class PathTest : public DosTest {
 protected:
  void SetUp() override {
    MakeDir("BBS/DATA");
    MakeDir("BBS/Files");
    WriteFile("BBS/DATA/Games.Dir", "games");
    WriteFile("BBS/DATA/ReadMe", "read me");
    Map('C');
  }
  // The host path a DOS path names, relative to the test folder; "FAILED errno" when it fails.
  std::string Resolve(const char* dosPath) {
    std::string host;
    errno = 0;
    if (!dos::HostPath(dosPath, host)) return "FAILED " + std::to_string(errno);
    return host.rfind(Host(), 0) == 0 ? host.substr(Host().size()) : host;
  }
};

TEST_F(PathTest, DosPathsNameHostFilesWhateverTheirSpelling) {
  const struct {
    const char* dosPath;
    const char* host;
  } cases[] = {
      {"C:\\BBS\\DATA\\GAMES.DIR", "/BBS/DATA/Games.Dir"},  // the one inexact match
      {"c:/bbs/data/games.dir", "/BBS/DATA/Games.Dir"},     // drive letter and '/' in any case
      {"C:\\BBS\\FILES\\NEW.ZIP", "/BBS/Files/NEW.ZIP"},    // a new file keeps the given name
      {"C:\\NEW\\SUB\\X.TXT", "/NEW/SUB/X.TXT"},            // so does everything below a new dir
      {"C:\\BBS\\.\\DATA\\..\\FILES", "/BBS/Files"},
      {"C:\\BBS\\DATA\\README.", "/BBS/DATA/ReadMe"},  // a name ending in a dot: no extension
      {"C:\\BBS\\DATA.\\GAMES.DIR..", "/BBS/DATA/Games.Dir"},
      {"C:\\BBS\\FILES\\NEW.", "/BBS/Files/NEW"},  // and is created without the dot
      {"C:\\BBS\\DATA\\...", "/BBS/DATA/..."},     // only dots: never a parent
      {"C:\\\\BBS\\DATA\\", "/BBS/DATA"},
      {"C:\\", ""},
      {"C:\\..", "FAILED 2"},            // nothing above a drive's root
      {"C:\\NEW\\..\\BBS", "FAILED 2"},  // no parent of a missing directory
      {"D:\\BBS", "FAILED 2"},           // a drive that is not mapped
      {"", "FAILED 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(Resolve(c.dosPath), c.host) << c.dosPath;
}

TEST_F(PathTest, ExactSpellingWinsOverCaseVariants) {
  WriteFile("BBS/DATA/GAMES.DIR", "upper");
  EXPECT_EQ(Resolve("C:\\BBS\\DATA\\GAMES.DIR"), "/BBS/DATA/GAMES.DIR");
  EXPECT_EQ(Resolve("C:\\BBS\\DATA\\Games.Dir"), "/BBS/DATA/Games.Dir");
}

TEST_F(PathTest, SeveralInexactMatchesAreAmbiguousAndNothingIsTouched) {
  WriteFile("BBS/DATA/GAMES.DIR", "upper");
  EXPECT_EQ(Resolve("C:\\BBS\\DATA\\games.dir"), "FAILED 2");
  EXPECT_EQ(dos::Create("C:\\BBS\\DATA\\games.dir"), -1);
  EXPECT_EQ(dos::Remove("C:\\BBS\\DATA\\games.dir"), -1);
  EXPECT_EQ(dos::Exists("C:\\BBS\\DATA\\games.dir"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(ReadFile("BBS/DATA/GAMES.DIR"), "upper");
  EXPECT_EQ(ReadFile("BBS/DATA/Games.Dir"), "games");
  EXPECT_FALSE(HostExists("BBS/DATA/games.dir"));
}

TEST_F(PathTest, CreatingAFileReusesItsCaseVariant) {
  const int handle = dos::Create("C:\\BBS\\DATA\\GAMES.DIR");
  ASSERT_GE(handle, 0);
  EXPECT_EQ(dos::Write(handle, "new", 3), 3);
  dos::Close(handle);
  EXPECT_EQ(ReadFile("BBS/DATA/Games.Dir"), "new");
  EXPECT_FALSE(HostExists("BBS/DATA/GAMES.DIR"));
}

TEST_F(PathTest, MappingsAreReadAtEachCallAndMustBeAbsolute) {
  Map('D', "BBS/DATA");
  EXPECT_EQ(Resolve("D:\\GAMES.DIR"), "/BBS/DATA/Games.Dir");
  Map('D', "BBS/Files");
  EXPECT_EQ(Resolve("d:games.dir"), "/BBS/Files/games.dir");
  setenv("DOS_DRIVE_D", "BBS/DATA", 1);  // relative: would move with every change of directory
  EXPECT_EQ(Resolve("D:\\GAMES.DIR"), "FAILED 2");
}

TEST_F(PathTest, RootedPathsStartAtTheDeepestDriveHoldingTheCurrentDirectory) {
  Map('E', "BBS");
  Enter("BBS/DATA");
  EXPECT_EQ(Resolve("\\DATA\\GAMES.DIR"), "/BBS/DATA/Games.Dir");
  EXPECT_EQ(Resolve("/files"), "/BBS/Files");
  EXPECT_EQ(Resolve("..\\..\\X"), "FAILED 2");  // not above E:'s root
  EXPECT_EQ(Resolve("..\\files"), "/BBS/Files");
  EXPECT_EQ(Resolve("games.dir"), "/BBS/DATA/Games.Dir");
  EXPECT_EQ(Resolve("E:games.dir"), "/BBS/DATA/Games.Dir");  // E:'s current directory
  EXPECT_EQ(Resolve("C:games.dir"), "/games.dir");           // C: is not current: its root
}

TEST_F(PathTest, RootedPathsAreHostPathsWhenNoDriveHoldsTheCurrentDirectory) {
  Map('C', "BBS/DATA");
  Enter("BBS");
  EXPECT_EQ(Resolve(Host("BBS/data/games.dir").c_str()), "/BBS/DATA/Games.Dir");
}

TEST_F(PathTest, CurrentDirectoryIsGivenInDosFormOnAMappedDrive) {
  char buffer[81];
  Enter("BBS/Files");
  ASSERT_TRUE(dos::GetCurrentDir(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\BBS\\FILES");

  Map('D', "BBS/Files");
  ASSERT_TRUE(dos::GetCurrentDir(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "D:\\");

  char tiny[3];
  EXPECT_FALSE(dos::GetCurrentDir(tiny, sizeof tiny));
  EXPECT_EQ(errno, ERANGE);
}

TEST_F(PathTest, CurrentDirectoryIsTheHostPathOffTheDrives) {
  unsetenv("DOS_DRIVE_C");
  Enter("BBS");
  char buffer[4096];
  ASSERT_TRUE(dos::GetCurrentDir(buffer, sizeof buffer));
  EXPECT_EQ(std::string(buffer), std::filesystem::canonical(Host("BBS")).string());
}

TEST_F(PathTest, ChangeDirAndSameFileFollowDosNames) {
  ASSERT_EQ(dos::ChangeDir("c:\\bbs\\data"), 0);
  char buffer[81];
  ASSERT_TRUE(dos::GetCurrentDir(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "C:\\BBS\\DATA");
  EXPECT_EQ(dos::ChangeDir("C:\\NOWHERE"), -1);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_TRUE(dos::SameFile("C:\\BBS\\DATA", "."));
  EXPECT_TRUE(dos::SameFile("GAMES.DIR", "\\BBS\\DATA\\games.dir"));
  EXPECT_FALSE(dos::SameFile("C:\\BBS\\DATA", "C:\\BBS\\FILES"));
  EXPECT_FALSE(dos::SameFile("C:\\BBS\\DATA", "C:\\NOWHERE"));
}

}  // namespace
