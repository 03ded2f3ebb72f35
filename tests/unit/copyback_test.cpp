// The final copy-back of the rebuilt listings, and the pattern delete it uses.
#include <sys/stat.h>
#include <sys/xattr.h>

#include "log_fixture.h"
#include "run.h"

namespace {

// Drive C: is the test's folder, the work drive C:\WORK\ and the data directory C:\DATA\.
class CopyBackTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    SetEnv("DOS_DRIVE_C", Path("").c_str());
    bbsgen::MakeDirs(Path("WORK"));
    bbsgen::MakeDirs(Path("DATA"));
    std::strcpy(WorkDrive, "C:\\WORK\\");
    std::strcpy(DataDir, "C:\\DATA\\");
    Write("DATA/GAMES.DIR", "old dir");
    Write("DATA/GAMES.EXT", "old ext");
    Write("DATA/APPS.DIR", "other dir");
    Write("WORK/GAMES.DIR", "new dir");
    Write("WORK/GAMES.EXT", "new ext");
  }
  void UseDoscmd() { SetEnv("COMSPEC", testsupport::Built("doscmd").c_str()); }
  void ExpectDataUntouched() const {
    EXPECT_EQ(Read("DATA/GAMES.DIR"), "old dir");
    EXPECT_EQ(Read("DATA/GAMES.EXT"), "old ext");
  }
};

const char kDirCopy[] = "COPY C:\\WORK\\*.DIR C:\\DATA /V";
const char kExtCopy[] = "COPY C:\\WORK\\*.EXT C:\\DATA /V";
const char kCopyDirByHand[] = "Make certain to manually copy the new *.DIR files to your DATA dir!";
const char kCopyExtByHand[] = "Make certain to manually copy the new *.EXT files to your DATA dir!";

TEST_F(CopyBackTest, ANormalEndCopiesTheListingsBackAndClearsTheWorkDrive) {
  UseDoscmd();
  Write(kDebugMarker);
  FinalMove(0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{std::string("DEBUG: CommandLine: ") + kDirCopy,
                                                  std::string("DEBUG: CommandLine: ") + kExtCopy}));
  EXPECT_EQ(Read("DATA/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("DATA/GAMES.EXT"), "new ext");
  EXPECT_EQ(Read("DATA/APPS.DIR"), "other dir");
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
}

TEST_F(CopyBackTest, AnErrorEndOnlyClearsTheWorkDrive) {
  UseDoscmd();
  Write(kDebugMarker);
  FinalMove(1);
  EXPECT_TRUE(LogLines().empty());  // not even a command trace: nothing was run
  ExpectDataUntouched();
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
}

TEST_F(CopyBackTest, ACopyThatDoesNotStartLeavesTheWorkCopies) {
  SetEnv("COMSPEC", "/nonexistent/doscmd");
  FinalMove(0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            std::string("ERR: Culler could not locate ") + kDirCopy + "!",
                            kCopyDirByHand,
                            std::string("ERR: Culler could not locate ") + kExtCopy + "!",
                            kCopyExtByHand,
                        }));
  ExpectDataUntouched();
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("WORK/GAMES.EXT"), "new ext");
}

// A COPY that starts and fails must not cost the trimmed listings: the work copies stay.
TEST_F(CopyBackTest, ACopyThatFailsLeavesTheWorkCopies) {
  SetEnv("COMSPEC", "/bin/false");
  FinalMove(0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{kCopyDirByHand, kCopyExtByHand}));
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("WORK/GAMES.EXT"), "new ext");
}

// COPY also fails when there is nothing to copy; with no .EXT work file that is a normal end.
TEST_F(CopyBackTest, NothingToCopyIsNoFailure) {
  SetEnv("COMSPEC", "/bin/false");
  std::remove(Path("WORK/GAMES.EXT").c_str());
  FinalMove(0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{kCopyDirByHand});
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
}

TEST_F(CopyBackTest, ARealCopyIntoAMissingDirectoryKeepsTheWorkCopies) {
  UseDoscmd();
  std::remove(Path("WORK/GAMES.EXT").c_str());
  std::strcpy(DataDir, "C:\\NODATA\\");
  FinalMove(0);
  EXPECT_EQ(LogLines(), std::vector<std::string>{kCopyDirByHand});
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
}

// An end before or during crash recovery clears the current directory; started from the data
// directory, that would delete the listings themselves.
TEST_F(CopyBackTest, TheDataDirectoryIsNeverClearedAsAWorkDrive) {
  ASSERT_EQ(chdir(Path("DATA").c_str()), 0);
  WorkDrive[0] = '\0';
  FinalMove(1);
  EXPECT_EQ(
      LogLines(),
      std::vector<std::string>{
          "ERR: The work drive is the DATA directory, its *.DIR and *.EXT files are left alone."});
  ExpectDataUntouched();
}

class DeleteFilesTest : public CopyBackTest {};

TEST_F(DeleteFilesTest, DeletesReadOnlyFilesAndOnlyThoseMatching) {
  Write("WORK/LOCKED.DIR");
  chmod(Path("WORK/LOCKED.DIR").c_str(), 0444);
  Write("WORK/NOTES.TXT");
  DeleteFiles("C:\\WORK\\", "*.DIR");
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
  EXPECT_FALSE(Exists("WORK/LOCKED.DIR"));
  EXPECT_TRUE(Exists("WORK/GAMES.EXT"));
  EXPECT_TRUE(Exists("WORK/NOTES.TXT"));
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(DeleteFilesTest, LeavesHiddenFiles) {
  Write("WORK/SECRET.DIR");
  const char hidden[] = "0x2";
  if (setxattr(Path("WORK/SECRET.DIR").c_str(), "user.DOSATTRIB", hidden, sizeof hidden - 1, 0) !=
      0) {
    GTEST_SKIP() << "no user extended attributes on this file system";
  }
  DeleteFiles("C:\\WORK\\", "*.DIR");
  EXPECT_TRUE(Exists("WORK/SECRET.DIR"));
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
}

TEST_F(DeleteFilesTest, HandlesNamesLongerThanAPathBuffer) {
  const std::string deep = "VERYLONGDIRECTORYNAME/ANOTHERLONGDIRECTORY/YETANOTHERLONGONE/LASTLEVEL";
  bbsgen::MakeDirs(Path(deep));
  Write(deep + "/LONGNAME.DIR");
  std::string prefix = "C:\\" + deep + "\\";
  for (char& c : prefix) c = c == '/' ? '\\' : c;
  ASSERT_GT(prefix.size() + std::strlen("LONGNAME.DIR"), 80u);
  DeleteFiles(prefix.c_str(), "*.DIR");
  EXPECT_FALSE(Exists(deep + "/LONGNAME.DIR"));
}

TEST_F(DeleteFilesTest, AnEmptyPathIsTheCurrentDirectory) {
  Write("HERE.DIR");
  DeleteFiles("", "*.DIR");
  EXPECT_FALSE(Exists("HERE.DIR"));
  EXPECT_TRUE(Exists("WORK/GAMES.DIR"));
}

}  // namespace
