// Placing the rebuilt listings, and the clearing of the work drive.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "dos.h"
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
    FinalMove();  // ends what an earlier test left of a run: its work files are not this one's
    Write("DATA/GAMES.DIR", "old dir");
    Write("DATA/GAMES.EXT", "old ext");
    Write("DATA/APPS.DIR", "other dir");
    Write("WORK/GAMES.DIR", "new dir");
    Write("WORK/GAMES.EXT", "new ext");
  }

 public:
  void UseDoscmd() { SetEnv("COMSPEC", testsupport::Built("doscmd").c_str()); }
  // Moves the work drive to D:, a file system of its own, whose files the data directory cannot
  // name without copying them. False where the machine has no second file system to offer.
  bool WorkOnAnotherFileSystem() {
    elsewhere_ = testsupport::TempDirElsewhere();
    if (elsewhere_ == nullptr) return false;
    SetEnv("DOS_DRIVE_D", elsewhere_->path().c_str());
    std::strcpy(WorkDrive, "D:\\");
    for (const char* name : {"GAMES.DIR", "GAMES.EXT"}) {
      bbsgen::WriteFile(elsewhere_->path() + "/" + name, Read(std::string("WORK/") + name));
      std::remove(Path(std::string("WORK/") + name).c_str());
    }
    return true;
  }
  // A work file, wherever the work drive is.
  std::string Work(const std::string& name) const {
    return elsewhere_ != nullptr ? bbsgen::ReadFile(elsewhere_->path() + "/" + name)
                                 : Read("WORK/" + name);
  }
  bool WorkExists(const std::string& name) const {
    return elsewhere_ != nullptr ? access((elsewhere_->path() + "/" + name).c_str(), F_OK) == 0
                                 : Exists("WORK/" + name);
  }
  static std::string Host(const std::string& dosPath) {
    std::string host;
    return dos::HostPath(dosPath.c_str(), host) ? host : dosPath;
  }
  void ExpectDataUntouched() const {
    EXPECT_EQ(Read("DATA/GAMES.DIR"), "old dir");
    EXPECT_EQ(Read("DATA/GAMES.EXT"), "old ext");
  }

 private:
  std::unique_ptr<testsupport::TempDir> elsewhere_;
};

// Nothing of the staging folders is left in the data directory.
void ExpectNoStagedFiles(const LoggedTest& test) {
  for (const auto& entry : std::filesystem::directory_iterator(test.Path("DATA"))) {
    const std::string name = entry.path().filename().string();
    EXPECT_FALSE(name.starts_with("CLR")) << name << " is left in the data directory";
  }
}

// On the data directory's file system the rebuilt files are staged under a second name; from
// another one they are copied. Either way the pair is in place, the old pair kept aside until its
// files are gone, and the work files are deleted.
class PlacementTest : public CopyBackTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PlacementTest, PutsThePairInPlaceAndKeepsTheOldOneAsideUntilItsFilesAreGone) {
  if (GetParam() && !WorkOnAnotherFileSystem()) {
    GTEST_SKIP() << "no second file system for the work drive";
  }
  WorkFileMade("GAMES", "C:\\WORK\\GAMES.DIR");
  WorkFileMade("GAMES", "C:\\WORK\\GAMES.EXT");
  if (GetParam()) {
    WorkFileMade("GAMES", "D:\\GAMES.DIR");
    WorkFileMade("GAMES", "D:\\GAMES.EXT");
  }
  bool withExt = true;
  ASSERT_TRUE(PlaceListing("GAMES", withExt));
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(Read("DATA/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("DATA/GAMES.EXT"), "new ext");
  EXPECT_EQ(Read("DATA/APPS.DIR"), "other dir");
  EXPECT_FALSE(WorkExists("GAMES.DIR"));
  EXPECT_FALSE(WorkExists("GAMES.EXT"));
  EXPECT_TRUE(PlacementInFlight());
  EXPECT_EQ(bbsgen::ReadFile(Host(OldListing("GAMES", ".DIR"))), "old dir");
  EXPECT_EQ(bbsgen::ReadFile(Host(OldListing("GAMES", ".EXT"))), "old ext");
  PlacementDone("GAMES");
  EXPECT_FALSE(PlacementInFlight());
  EXPECT_EQ(FinalMove(), "");
  ExpectNoStagedFiles(*this);
}

INSTANTIATE_TEST_SUITE_P(CopyBack, PlacementTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "OtherFileSystem" : "SameFileSystem";
});

// A listing placed without a rebuilt .EXT leaves the data directory's .EXT as it is.
TEST_F(CopyBackTest, APairWithoutItsExtPlacesOnlyTheDir) {
  bool withExt = false;
  ASSERT_TRUE(PlaceListing("GAMES", withExt));
  EXPECT_EQ(Read("DATA/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("DATA/GAMES.EXT"), "old ext");
  EXPECT_EQ(Read("WORK/GAMES.EXT"), "new ext");  // not this run's work file
}

// An end deletes the work files the run made, also those of a directory it gave up or was still
// rebuilding, and nothing else of the work drive.
TEST_F(CopyBackTest, TheEndDeletesOnlyTheWorkFilesThisRunMade) {
  Write("WORK/UTILS.DIR", "being rebuilt");
  Write("WORK/OTHER.DIR", "the sysop's");
  Write("WORK/notes.ext", "the sysop's");
  WorkFileMade("UTILS", "C:\\WORK\\UTILS.DIR");
  WorkFileMade("APPS", "C:\\WORK\\APPS.DIR");  // made, and deleted again by its rebuild
  ListingDropped("APPS");
  EXPECT_EQ(FinalMove(), "APPS");
  EXPECT_FALSE(Exists("WORK/UTILS.DIR"));
  EXPECT_EQ(Read("WORK/OTHER.DIR"), "the sysop's");
  EXPECT_EQ(Read("WORK/notes.ext"), "the sysop's");
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
  ExpectDataUntouched();
}

// Whatever keeps one of the two files from the data directory keeps both: the listing there stays
// as it was, nothing is kept aside (so no file of it goes), and the directory is named as not in
// place.
struct PairFailure {
  const char* name;
  std::function<void(CopyBackTest&)> arrange;
  std::vector<std::string> log;
};
void PrintTo(const PairFailure& c, std::ostream* os) { *os << c.name; }

class PairFailureTest : public CopyBackTest, public ::testing::WithParamInterface<PairFailure> {};

TEST_P(PairFailureTest, PlacesNeitherFile) {
  GetParam().arrange(*this);
  bool withExt = true;
  EXPECT_FALSE(PlaceListing("GAMES", withExt));
  EXPECT_EQ(LogLines(), GetParam().log);
  EXPECT_FALSE(PlacementInFlight());
  EXPECT_EQ(FinalMove(), "GAMES");
  ExpectDataUntouched();
  ExpectNoStagedFiles(*this);
}

INSTANTIATE_TEST_SUITE_P(
    CopyBack, PairFailureTest,
    ::testing::Values(
        PairFailure{"WorkFileMissing",
                    [](CopyBackTest& test) { std::remove(test.Path("WORK/GAMES.EXT").c_str()); },
                    {"ERR: The new listing of GAMES could not be copied into C:\\DATA\\."}},
        PairFailure{"DirReadOnly",
                    [](CopyBackTest& test) { chmod(test.Path("DATA/GAMES.DIR").c_str(), 0444); },
                    {"ERR: The new listing of GAMES could not be put in place (Permission "
                     "denied)."}},
        // The .DIR is placed, the .EXT is refused: the old .DIR goes back.
        PairFailure{"ExtReadOnly",
                    [](CopyBackTest& test) { chmod(test.Path("DATA/GAMES.EXT").c_str(), 0444); },
                    {"ERR: GAMES.DIR of C:\\DATA\\ is new, but its .EXT could not be put in "
                     "place (Permission denied)."}}),
    [](const auto& info) { return std::string(info.param.name); });

// One directory's failure costs only its own listing.
TEST_F(CopyBackTest, TheOtherListingsArePutInPlace) {
  Write("WORK/APPS.DIR", "new apps");
  chmod(Path("DATA/GAMES.DIR").c_str(), 0444);
  bool withExt = true;
  EXPECT_FALSE(PlaceListing("GAMES", withExt));
  withExt = false;
  WorkFileMade("APPS", "C:\\WORK\\APPS.DIR");
  EXPECT_TRUE(PlaceListing("APPS", withExt));
  PlacementDone("APPS");
  ListingDropped("UTILS");
  EXPECT_EQ(FinalMove(), "GAMES UTILS");
  ExpectDataUntouched();
  EXPECT_EQ(Read("DATA/APPS.DIR"), "new apps");
  EXPECT_FALSE(Exists("WORK/APPS.DIR"));
}

// The recovery clears the interrupted run's work drive of the listing names DIRS.DAT gives, a
// read-only one too, logging each; a look-alike stays.
TEST_F(CopyBackTest, TheRecoveryRemovesOnlyTheListingNamesOfDirsDat) {
  Write("WORK/APPS.EXT", "half written");
  chmod(Path("WORK/APPS.EXT").c_str(), 0444);
  Write("WORK/OTHER.DIR", "the sysop's");
  Write("WORK/notes.ext", "the sysop's");
  ClearInterruptedWorkFiles({"GAMES", "APPS", "UTILS"});
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "Removing C:\\WORK\\GAMES.DIR, left by a run that was cut short.",
                            "Removing C:\\WORK\\GAMES.EXT, left by a run that was cut short.",
                            "Removing C:\\WORK\\APPS.EXT, left by a run that was cut short."}));
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
  EXPECT_FALSE(Exists("WORK/APPS.EXT"));
  EXPECT_EQ(Read("WORK/OTHER.DIR"), "the sysop's");
  EXPECT_EQ(Read("WORK/notes.ext"), "the sysop's");
  ExpectDataUntouched();
}

// A marker of an earlier version names no work drive: that run worked in the current directory.
TEST_F(CopyBackTest, AnEmptyWorkDriveIsTheCurrentDirectory) {
  ASSERT_EQ(chdir(Path("WORK").c_str()), 0);
  WorkDrive[0] = '\0';
  Write("WORK/MINE.DIR", "the sysop's");
  ClearInterruptedWorkFiles({"GAMES"});
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
  EXPECT_EQ(Read("WORK/MINE.DIR"), "the sysop's");
}

// Started from the data directory, the current directory holds the listings themselves.
TEST_F(CopyBackTest, TheDataDirectoryIsNeverClearedAsAWorkDrive) {
  ASSERT_EQ(chdir(Path("DATA").c_str()), 0);
  WorkDrive[0] = '\0';
  ClearInterruptedWorkFiles({"GAMES", "APPS"});
  EXPECT_EQ(
      LogLines(),
      std::vector<std::string>{
          "ERR: The work drive is the DATA directory, its *.DIR and *.EXT files are left alone."});
  ExpectDataUntouched();
  EXPECT_EQ(Read("DATA/APPS.DIR"), "other dir");
}

}  // namespace
