// A disk that fails the run at one call: the Nth write of a rebuilt listing, rename into the data
// directory, delete of a listed file, second name or sync. Whatever fails, every listing names
// only files on disk and every file still on disk that was listed stays listed, the run ends as
// complete or with errors and leaves nothing behind, and the next run culls what is left.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "campaign_tree.h"
#include "run.h"
#include "tree.h"

namespace {

using testsupport::RunResult;

struct DiskFault {
  const char* name;
  const char* call;
  const char* path;  // a text the call's path holds
  int at;            // the call that fails, from 1
  int code;          // how the run ends
  int error = EIO;
};
void PrintTo(const DiskFault& f, std::ostream* os) { *os << f.name; }

// Has the run fail the `at`th call `call` on a path holding `path` with `error`, tracing every
// call it watches into `trace`.
void FailCall(testsupport::RunOptions& options, const char* call, const char* path, int at,
              int error, const std::string& trace) {
  options.env["LD_PRELOAD"] = testsupport::Built("faultinject.so");
  options.env["FAULT_CALL"] = call;
  options.env["FAULT_PATH"] = path;
  options.env["FAULT_AT"] = std::to_string(at);
  options.env["FAULT_ERRNO"] = std::to_string(error);
  options.env["FAULT_TRACE"] = trace;
}

class FailingDiskTest : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) - campaign::kDay / 2;
    tree_ = bbsgen::SampleTree(Root(), 4, 60, 146, now);
    tree_.diskCase = bbsgen::DiskCase::kMixed;
    bbsgen::WriteTree(tree_);
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
  }

  RunResult Cull(const testsupport::RunOptions& options) const {
    return testsupport::Run("culler", {"/D" + std::to_string(campaign::kDaysOld), "/Q"}, options);
  }

  void ExpectNothingLeft() const {
    EXPECT_FALSE(Exists(Main() + "/CULLER.BUP"));
    for (const std::string& name : testsupport::NamesIn(Main())) {
      EXPECT_FALSE(testsupport::Upper(name).ends_with(".DIR")) << name << " is left";
    }
    for (const std::string& name : testsupport::NamesIn(Data())) {
      EXPECT_FALSE(name.starts_with("CLR")) << name << " is left in the data directory";
    }
  }

  bbsgen::Tree tree_;
};

class DiskFaultTest : public FailingDiskTest, public ::testing::WithParamInterface<DiskFault> {
 protected:
  testsupport::RunOptions Faulty() const {
    testsupport::RunOptions options = Options();
    const DiskFault& fault = GetParam();
    FailCall(options, fault.call, fault.path, fault.at, fault.error, Root() + "/calls.txt");
    return options;
  }
};

TEST_P(DiskFaultTest, LeavesEveryListingTrueToTheDisk) {
  const RunResult faulty = Cull(Faulty());
  EXPECT_EQ(faulty.exitCode, GetParam().code) << faulty.err << LogText();
  EXPECT_NE(Read(Root() + "/calls.txt").find("fail " + std::string(GetParam().call) + " "),
            std::string::npos)
      << "the call never failed";
  campaign::ExpectTheRuleHolds(tree_, Data(), true);
  ExpectNothingLeft();

  const RunResult next = Cull(Options());
  EXPECT_EQ(next.exitCode, 0) << next.err << LogText();
  campaign::ExpectOnlyStayingFiles(tree_, Data());
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(
    Calls, DiskFaultTest,
    ::testing::Values(
        // The rebuilt listing cannot be written: its directory is given up, its files stay.
        DiskFault{"FirstWriteOfARebuiltListing", "write", "BBS/GAMES.DIR", 1, 32},
        DiskFault{"SecondWriteOfARebuiltListing", "write", "BBS/UTILS.DIR", 2, 32},
        // A rebuilt listing cannot be put in place: the .DIR, or the .EXT after its .DIR. Each
        // file of a pair is renamed twice: into the staging folder, where the name is free (a
        // rename that cannot replace), then into its place (one that replaces).
        DiskFault{"FirstRenameIntoTheDataDirectory", "rename", "/DATA/", 1, 32},
        DiskFault{"SecondRenameIntoTheDataDirectory", "rename", "/DATA/", 2, 32},
        DiskFault{"FifthRenameIntoTheDataDirectory", "rename", "/DATA/", 5, 32},
        DiskFault{"LastRenameIntoTheDataDirectory", "rename", "/DATA/", 8, 32},
        // A rebuilt file cannot be renamed into the staging folder: it is given a second name
        // there instead, and the run is complete.
        DiskFault{"RenameOfARebuiltListingIntoTheStagingFolder", "renameat2", "BBS/GAMES.DIR ", 1,
                  0},
        DiskFault{"RenameOfARebuiltExtIntoTheStagingFolder", "renameat2", "BBS/UTILS.EXT ", 1, 0},
        // A listing cannot be made to last: it is not placed.
        DiskFault{"FirstSyncOfAListing", "fsync", ".DIR", 1, 32},
        DiskFault{"ThirdSyncOfAListing", "fsync", ".DIR", 3, 32},
        // The data directory cannot be synced once a listing took its name: its files stay.
        DiskFault{"FirstSyncOfTheDataDirectory", "fsync", "/DATA$", 1, 32},
        DiskFault{"ThirdSyncOfTheDataDirectory", "fsync", "/DATA$", 3, 32},
        // A file cannot be deleted: its entry is put back.
        DiskFault{"FirstDelete", "unlink", "/FILES/", 1, 32},
        DiskFault{"TenthDelete", "unlink", "/FILES/", 10, 32},
        DiskFault{"ADeleteOfAFileInUse", "unlink", "/FILES/", 3, 32, EBUSY},
        // A second name cannot be given: the file is copied instead, and the run is complete.
        DiskFault{"FirstSecondName", "linkat", "/DATA/", 1, 0},
        DiskFault{"ThirdSecondName", "linkat", "/DATA/", 3, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A listing that cannot be replaced for a reason its mode bits do not show (immutable, or held
// open by another program on Windows): its directory keeps the listing and every file it names.
TEST_F(FailingDiskTest, AListingThatCannotBeReplacedKeepsEveryFileItNames) {
  const std::string games = Data() + "/" + tree_.directories[0].filename + ".DIR";
  const std::string chattr = "chattr +i '" + games + "' 2>/dev/null";
  if (std::system(chattr.c_str()) != 0) GTEST_SKIP() << "this file system keeps no immutable flag";
  const testsupport::Files before = Listings();
  const RunResult run = Cull(Options());
  std::system(("chattr -i '" + games + "'").c_str());
  EXPECT_EQ(run.exitCode, 32) << LogText();
  EXPECT_EQ(Reason(),
            "Completed with errors -- new listings not in place: " + tree_.directories[0].filename);
  EXPECT_EQ(Read(games), before.at(tree_.directories[0].filename + ".DIR"));
  campaign::ExpectTheRuleHolds(tree_, Data(), true);
  std::size_t onDisk = testsupport::CountIn(tree_.FilesDir(tree_.directories[0]));
  EXPECT_EQ(onDisk, tree_.directories[0].files.size());
  ExpectNothingLeft();
}

// A network share refuses a lease where it has not delegated the file, as it would for a writer:
// there the run cannot tell whether a BBS node holds a listing open, and places it as it would
// anywhere else that cannot tell, instead of waiting for a writer that is not there.
TEST_F(FailingDiskTest, ListingsOnAShareThatGrantsNoLeaseArePlaced) {
  testsupport::RunOptions options = Options();
  options.env["LD_PRELOAD"] = testsupport::Built("faultinject.so");
  options.env["FAULT_SHARE"] = "/BBS/DATA/";
  const RunResult run = Cull(options);
  EXPECT_EQ(run.exitCode, 0) << LogText();
  EXPECT_EQ(LogText().find("open for writing"), std::string::npos) << LogText();
  campaign::ExpectOnlyStayingFiles(tree_, Data());
  ExpectNothingLeft();
}

// A file system in user space (FUSE) refuses a lease only as a local disk does, for a writer: a
// BBS node holding a listing open for writing there is waited for, and the listing is left as the
// BBS has it rather than replaced under the node's handle.
TEST_F(FailingDiskTest, AListingHeldOpenForWritingOnAFileSystemInUserSpaceIsLeftAsTheBbsHasIt) {
  const std::string name = tree_.directories[0].filename;
  const std::string games = Data() + "/" + name + ".DIR";
  const testsupport::Files before = Listings();
  testsupport::RunOptions options = Options();
  options.env["LD_PRELOAD"] = testsupport::Built("faultinject.so");
  options.env["FAULT_FUSE"] = "/BBS/DATA/";
  const int node = open(games.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(node, 0);
  const RunResult run = Cull(options);
  close(node);
  EXPECT_EQ(run.exitCode, 32) << LogText();
  EXPECT_NE(LogText().find("\\" + name + ".DIR stayed open for writing in another program"),
            std::string::npos)
      << LogText();
  EXPECT_TRUE(Read(games) == before.at(name + ".DIR")) << "the listing was replaced";
  campaign::ExpectTheRuleHolds(tree_, Data(), true);
  ExpectNothingLeft();
}

// ---- A move to storage on another file system that fails at each of its steps ---------------

struct MoveFault {
  const char* name;
  const char* call;
  const char* path;  // a text the call's path holds; ending in $, the text it ends with
  int error = EIO;
};
void PrintTo(const MoveFault& f, std::ostream* os) { *os << f.name; }

class MoveFaultTest : public testsupport::BbsTest, public ::testing::WithParamInterface<MoveFault> {
 protected:
  void SetUp() override {
    if (elsewhere_ == nullptr) GTEST_SKIP() << "no second file system";
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) - campaign::kDay / 2;
    tree_ = bbsgen::SampleTree(Root(), 1, 30, 146, now);
    bbsgen::WriteTree(tree_);
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
    bbsgen::MakeDirs(Store());
  }
  std::string Store() const { return elsewhere_->path() + "/STORE"; }

  RunResult Move(bool faulty) const {
    testsupport::RunOptions options = Options();
    options.env["DOS_DRIVE_D"] = elsewhere_->path();
    if (faulty) {
      FailCall(options, GetParam().call, GetParam().path, 2, GetParam().error,
               Root() + "/calls.txt");
    }
    return testsupport::Run(
        "culler", {"/D" + std::to_string(campaign::kDaysOld), "/Q", "/MD:\\STORE"}, options);
  }

  // The files in storage, and the move's temporaries among them.
  std::set<std::string> Stored() const { return testsupport::NamesIn(Store()); }

  std::unique_ptr<testsupport::TempDir> elsewhere_ = testsupport::TempDirElsewhere();
  bbsgen::Tree tree_;
};

// The second file's move fails: that file stays where it was and stays listed, no copy or
// temporary of it is left in storage, the run ends with errors; the next run moves it.
TEST_P(MoveFaultTest, LeavesTheFileListedWhereItWasAndNoCopy) {
  const RunResult faulty = Move(true);
  EXPECT_EQ(faulty.exitCode, 32) << faulty.err << LogText();
  const std::string calls = Read(Root() + "/calls.txt");
  const std::size_t fail = calls.find("fail " + std::string(GetParam().call) + " ");
  ASSERT_NE(fail, std::string::npos) << "the call never failed";
  campaign::ExpectTheRuleHolds(tree_, Data(), true);
  std::size_t going = 0;
  for (const bbsgen::Upload& upload : tree_.directories[0].files) going += campaign::Goes(upload);
  const std::set<std::string> stored = Stored();
  EXPECT_EQ(stored.size(), going - 1) << "one file stays, every other one is stored";
  for (const std::string& name : stored) EXPECT_FALSE(name.starts_with("~move-")) << name;

  const RunResult next = Move(false);
  EXPECT_EQ(next.exitCode, 0) << next.err << LogText();
  campaign::ExpectOnlyStayingFiles(tree_, Data());
  EXPECT_EQ(Stored().size(), going);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, MoveFaultTest,
    ::testing::Values(MoveFault{"WriteOfTheCopy", "write", "/STORE/~move-"},
                      MoveFault{"CopyOntoAFullDisk", "write", "/STORE/~move-", ENOSPC},
                      MoveFault{"SyncOfTheCopy", "fsync", "/STORE/~move-"},
                      MoveFault{"NameOfTheCopy", "renameat2", "/STORE/~move-"},
                      MoveFault{"SyncOfTheStorageFolder", "fsync", "/STORE$"},
                      MoveFault{"DeleteOfTheSource", "unlink", "/FILES/"},
                      MoveFault{"DeleteOfASourceInUse", "unlink", "/FILES/", EBUSY}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
