// The final copy-back of the rebuilt listings, and the clearing of the work drive.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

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
  void ExpectDataUntouched() const {
    EXPECT_EQ(Read("DATA/GAMES.DIR"), "old dir");
    EXPECT_EQ(Read("DATA/GAMES.EXT"), "old ext");
  }

 private:
  std::unique_ptr<testsupport::TempDir> elsewhere_;
};

const char kDirCopy[] = "COPY D:\\*.DIR C:\\DATA\\CLR-NEW.TMP /V";
const char kExtCopy[] = "COPY D:\\*.EXT C:\\DATA\\CLR-NEW.TMP /V";
const char kCopyByHand[] =
    "Make certain to manually copy the new listings of GAMES to your DATA dir!";

void ExpectNoStagedFiles(const LoggedTest& test) { EXPECT_FALSE(test.Exists("DATA/CLR-NEW.TMP")); }

// On the data directory's file system the rebuilt files are staged under a second name, with no
// command run; from another one, COPY copies them.
struct Staging {
  const char* name;
  bool otherFileSystem;
  std::vector<std::string> log;
};
void PrintTo(const Staging& c, std::ostream* os) { *os << c.name; }

class NormalEndTest : public CopyBackTest, public ::testing::WithParamInterface<Staging> {};

TEST_P(NormalEndTest, PutsTheRebuiltListingsInPlaceAndClearsTheWorkDrive) {
  if (GetParam().otherFileSystem && !WorkOnAnotherFileSystem()) {
    GTEST_SKIP() << "no second file system for the work drive";
  }
  SetEnv("COMSPEC",
         GetParam().otherFileSystem ? testsupport::Built("doscmd").c_str() : "/nonexistent/doscmd");
  Write(kDebugMarker);
  ListingRebuilt("GAMES", true);
  EXPECT_EQ(FinalMove(0), "");
  EXPECT_EQ(LogLines(), GetParam().log);
  EXPECT_EQ(Read("DATA/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("DATA/GAMES.EXT"), "new ext");
  EXPECT_EQ(Read("DATA/APPS.DIR"), "other dir");
  ExpectNoStagedFiles(*this);
  EXPECT_FALSE(WorkExists("GAMES.DIR"));
  EXPECT_FALSE(WorkExists("GAMES.EXT"));
}

INSTANTIATE_TEST_SUITE_P(CopyBack, NormalEndTest,
                         ::testing::Values(Staging{"SameFileSystem", false, {}},
                                           Staging{
                                               "OtherFileSystem",
                                               true,
                                               {std::string("DEBUG: CommandLine: ") + kDirCopy,
                                                std::string("DEBUG: CommandLine: ") + kExtCopy}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Files that merely lie on the work drive (a killed run's, or an .EXT the rebuild did not make)
// never reach the data directory, and are not this run's to delete.
TEST_F(CopyBackTest, OnlyTheListingsThisRunCompletedAreCopied) {
  UseDoscmd();
  Write("WORK/APPS.DIR", "half written");
  ListingRebuilt("GAMES", false);
  EXPECT_EQ(FinalMove(0), "");
  EXPECT_EQ(Read("DATA/GAMES.DIR"), "new dir");
  EXPECT_EQ(Read("DATA/GAMES.EXT"), "old ext");
  EXPECT_EQ(Read("DATA/APPS.DIR"), "other dir");
  EXPECT_EQ(Read("WORK/APPS.DIR"), "half written");
  EXPECT_EQ(Read("WORK/GAMES.EXT"), "new ext");
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
}

// An end with an error deletes the work files the run made, also those of a directory it gave
// up or was still rebuilding, and nothing else of the work drive.
TEST_F(CopyBackTest, AnErrorEndDeletesOnlyTheWorkFilesThisRunMade) {
  Write("WORK/UTILS.DIR", "being rebuilt");
  Write("WORK/OTHER.DIR", "the sysop's");
  Write("WORK/notes.ext", "the sysop's");
  WorkFileMade("UTILS", "C:\\WORK\\UTILS.DIR");
  WorkFileMade("APPS", "C:\\WORK\\APPS.DIR");  // made, and deleted again by its rebuild
  EXPECT_EQ(FinalMove(1), "");
  EXPECT_FALSE(Exists("WORK/UTILS.DIR"));
  EXPECT_EQ(Read("WORK/OTHER.DIR"), "the sysop's");
  EXPECT_EQ(Read("WORK/notes.ext"), "the sysop's");
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
  ExpectDataUntouched();
}

TEST_F(CopyBackTest, AnErrorEndOnlyClearsTheWorkDrive) {
  UseDoscmd();
  Write(kDebugMarker);
  ListingRebuilt("GAMES", true);
  ListingDropped("APPS");
  EXPECT_EQ(FinalMove(1), "APPS");
  EXPECT_TRUE(LogLines().empty());  // not even a command trace: nothing was run
  ExpectDataUntouched();
  EXPECT_FALSE(Exists("WORK/GAMES.DIR"));
  EXPECT_FALSE(Exists("WORK/GAMES.EXT"));
}

// Whatever keeps one of the two files from the data directory keeps both: the listing there stays
// as it was, the work copies stay for the sysop, and the directory is named as not in place.
struct PairFailure {
  const char* name;
  std::function<void(CopyBackTest&)> arrange;
  std::vector<std::string> log;
  bool copies = false;  // a failure of COPY, which runs only for a work drive elsewhere
};
void PrintTo(const PairFailure& c, std::ostream* os) { *os << c.name; }

class PairFailureTest : public CopyBackTest, public ::testing::WithParamInterface<PairFailure> {};

TEST_P(PairFailureTest, CopiesNeitherFile) {
  if (GetParam().copies && !WorkOnAnotherFileSystem()) {
    GTEST_SKIP() << "no second file system for the work drive";
  }
  GetParam().arrange(*this);
  ListingRebuilt("GAMES", true);
  EXPECT_EQ(FinalMove(0), "GAMES");
  EXPECT_EQ(LogLines(), GetParam().log);
  ExpectDataUntouched();
  ExpectNoStagedFiles(*this);
  EXPECT_EQ(Work("GAMES.DIR"), "new dir");
  EXPECT_EQ(Work("GAMES.EXT"), "new ext");
}

const char kNotCopied[] = "ERR: The new listing of GAMES could not be copied into C:\\DATA\\.";

INSTANTIATE_TEST_SUITE_P(
    CopyBack, PairFailureTest,
    ::testing::Values(
        PairFailure{"CopyDoesNotStart",
                    [](CopyBackTest& test) { test.SetEnv("COMSPEC", "/nonexistent/doscmd"); },
                    {std::string("ERR: Culler could not locate ") + kDirCopy + "!",
                     std::string("ERR: Culler could not locate ") + kExtCopy + "!", kNotCopied,
                     kCopyByHand},
                    true},
        PairFailure{"CopyFails",
                    [](CopyBackTest& test) { test.SetEnv("COMSPEC", "/bin/false"); },
                    {kNotCopied, kCopyByHand},
                    true},
        // The .DIR is copied whole, the .EXT is not: the copied .DIR is not put in place.
        PairFailure{"ExtCopyFails",
                    [](CopyBackTest& test) {
                      const std::string script = test.Path("comspec");
                      bbsgen::WriteFile(script,
                                        "#!/bin/sh\ncase \"$*\" in *.EXT*) exit 1;; esac\n"
                                        "exec '" +
                                            testsupport::Built("doscmd") + "' \"$@\"\n");
                      chmod(script.c_str(), 0755);
                      test.SetEnv("COMSPEC", script.c_str());
                    },
                    {kNotCopied, kCopyByHand},
                    true},
        PairFailure{
            "ExtReadOnly",
            [](CopyBackTest& test) {
              test.UseDoscmd();
              chmod(test.Path("DATA/GAMES.EXT").c_str(), 0444);
            },
            {std::string(kNotCopied, sizeof kNotCopied - 2) + " (its listing there is read-only).",
             kCopyByHand}},
        PairFailure{
            "DataDirectoryMissing",
            [](CopyBackTest& test) {
              test.UseDoscmd();
              std::strcpy(DataDir, "C:\\NODATA\\");
            },
            {"ERR: The new listing of GAMES could not be copied into C:\\NODATA\\.", kCopyByHand}}),
    [](const auto& info) { return std::string(info.param.name); });

// One directory's failure costs only its own listing.
TEST_F(CopyBackTest, TheOtherListingsArePutInPlace) {
  UseDoscmd();
  Write("WORK/APPS.DIR", "new apps");
  chmod(Path("DATA/GAMES.DIR").c_str(), 0444);
  ListingRebuilt("GAMES", true);
  ListingRebuilt("APPS", false);
  ListingDropped("UTILS");
  EXPECT_EQ(FinalMove(0), "UTILS GAMES");
  ExpectDataUntouched();
  EXPECT_EQ(Read("DATA/APPS.DIR"), "new apps");
  EXPECT_FALSE(Exists("WORK/APPS.DIR"));
  EXPECT_EQ(Read("WORK/GAMES.DIR"), "new dir");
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
