// The kill campaign: runs on a tree of a few thousand files are killed with their whole process
// group, as a power loss ends them, at moments spread over the backup, the pass, the placing of
// each listing and the disposal of its files, each told by what the run has visibly done on disk.
// After every kill no listing names a file that is gone; the next start finishes the work of the
// listing that was placed, leaves every listing naming exactly the files still on disk and no work
// or temporary file on any drive; and a normal run after it ends with exactly the files that stay,
// listed and on disk.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "bbsgen.h"
#include "campaign_tree.h"
#include "run.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CountIn;
using testsupport::Files;
using testsupport::NamesIn;
using testsupport::RunResult;
using testsupport::Upper;
using Names = std::set<std::string>;

using campaign::Goes;
using campaign::kDaysOld;
using campaign::kDirectories;
using campaign::kFilesPerDirectory;
// A run whose archiver's work ends before a look from outside sees its moment is run again on a
// fresh tree; a moment of the run itself cannot pass unseen.
constexpr int kTries = 5;

// What a run has visibly done so far.
struct Progress {
  bool marker = false;
  bool archiving = false;  // the archiver's temporary or the archive is there
  bool archive = false;
  int archiveChanges = 0;   // times the archive was seen rewritten after it appeared
  bool verifying = false;   // the backup's check extracts into a folder on the work drive
  bool rebuilding = false;  // a rebuilt listing is being written on the work drive
  std::size_t placed = 0;   // listings of the data directory replaced
  bool inFlight = false;    // a placed listing's files are going
  std::size_t deleted = 0;
};

bool PassBegun(const Progress& p) { return p.rebuilding || p.placed > 0 || p.inFlight; }

// Watches the tree while a run works on it.
class Observer {
 public:
  Observer(std::string main, std::string work, std::vector<std::string> fileFolders)
      : main_(std::move(main)), work_(std::move(work)), removals_(std::move(fileFolders)) {
    inodes_ = campaign::ListingInodes(Data());
  }

  const Progress& Poll() {
    for (const std::string& name : NamesIn(main_)) {
      const std::string upper = Upper(name);
      if (upper == "CULLER.BUP") progress_.marker = true;
      if (name.starts_with("zi")) progress_.archiving = true;
      if (upper.starts_with("CLR-BU.")) SeeArchive(main_ + "/" + name);
    }
    for (const std::string& name : NamesIn(work_)) {
      if (Upper(name).ends_with(".DIR")) progress_.rebuilding = true;
      if (Upper(name).starts_with("CLR-VFY")) progress_.verifying = true;
    }
    progress_.placed = std::max(progress_.placed, campaign::PlacedListings(Data(), inodes_));
    progress_.inFlight = progress_.inFlight || campaign::PlacementInFlight(Data());
    progress_.deleted = removals_.Total();
    return progress_;
  }

 private:
  std::string Data() const { return main_ + "/DATA"; }

  void SeeArchive(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return;
    if (progress_.archive && (st.st_ino != archiveInode_ || st.st_size != archiveSize_)) {
      ++progress_.archiveChanges;
    }
    progress_.archive = progress_.archiving = true;
    archiveInode_ = st.st_ino;
    archiveSize_ = st.st_size;
  }

  std::string main_, work_;
  campaign::Removals removals_;
  std::map<std::string, ino_t> inodes_;
  ino_t archiveInode_ = 0;
  off_t archiveSize_ = 0;
  Progress progress_;
};

// A moment of a run. Where a step leaves no trace of its own (an archiver that writes the whole
// archive in one go, a listing placed too quickly to be seen), the moment is the first later one:
// every kill lands, and lands in its phase or just after it.
struct Moment {
  const char* name;
  std::function<bool(const Progress&, std::size_t going)> reached;
  // The archiver's work, which is a process of its own: looked for from outside, the run's whole
  // process group stopped while it is looked at. The run's own moments are looked for at each of
  // its system calls, where it is held.
  bool archiver = false;
};
void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

Moment Deleted(const char* name, std::size_t percent) {
  return {name, [percent](const Progress& p, std::size_t going) {
            return p.deleted * 100 >= going * percent;
          }};
}
Moment ListingsPlaced(const char* name, std::size_t count) {
  return {name, [count](const Progress& p, std::size_t) { return p.placed >= count; }};
}

const std::vector<Moment> kMoments = {
    // The backup.
    {"MarkerWritten", [](const Progress& p, std::size_t) { return p.marker; }, true},
    {"ArchiverAtWork",
     [](const Progress& p, std::size_t) { return p.archiving || p.verifying || PassBegun(p); },
     true},
    {"ArchiveThere",
     [](const Progress& p, std::size_t) { return p.archive || p.verifying || PassBegun(p); }, true},
    {"ArchiveRewritten",
     [](const Progress& p, std::size_t) {
       return p.archiveChanges >= 1 || p.verifying || PassBegun(p);
     },
     true},
    {"ArchiveRewrittenTwice",
     [](const Progress& p, std::size_t) {
       return p.archiveChanges >= 2 || p.verifying || PassBegun(p);
     },
     true},
    {"BackupVerified", [](const Progress& p, std::size_t) { return p.verifying || PassBegun(p); },
     true},
    // The pass: each listing rebuilt, placed, then its files disposed of.
    {"FirstListingRebuilt", [](const Progress& p, std::size_t) { return PassBegun(p); }},
    ListingsPlaced("FirstListingPlaced", 1),
    {"FirstFilesGoing",
     [](const Progress& p, std::size_t) { return (p.inFlight && p.placed > 0) || p.placed > 1; }},
    Deleted("Deleted5Percent", 5),
    Deleted("Deleted20Percent", 20),
    ListingsPlaced("SecondListingPlaced", 2),
    Deleted("Deleted35Percent", 35),
    Deleted("Deleted50Percent", 50),
    ListingsPlaced("ThirdListingPlaced", 3),
    Deleted("Deleted65Percent", 65),
    Deleted("Deleted80Percent", 80),
    ListingsPlaced("EveryListingPlaced", campaign::kDirectories),
    Deleted("Deleted95Percent", 95),
};

class KillCampaignTest : public testsupport::BbsTest,
                         public ::testing::WithParamInterface<std::tuple<Moment, bool>> {
 protected:
  const Moment& TheMoment() const { return std::get<0>(GetParam()); }
  bool OnAnotherDrive() const { return std::get<1>(GetParam()); }

  // The work drive: the main directory, or drive D: of its own.
  std::string WorkFolder() const { return OnAnotherDrive() ? workDrive_.path() : Main(); }

  testsupport::RunOptions RunOptions(const std::string& input = "") const {
    testsupport::RunOptions options = Options(input);
    options.env["DOS_DRIVE_D"] = workDrive_.path();
    return options;
  }
  std::vector<std::string> Arguments() const {
    std::vector<std::string> args{"/D" + std::to_string(kDaysOld), "/Q"};
    if (OnAnotherDrive()) args.push_back("/WD:\\");
    return args;
  }

  // A fresh tree: its files spelt on disk in mixed case, its ages half a day off whole days so
  // that no file stands exactly at the cut-off.
  void MakeTree() {
    std::error_code ignored;
    fs::remove_all(Main(), ignored);
    for (const std::string& name : NamesIn(workDrive_.path())) {
      fs::remove_all(workDrive_.path() + "/" + name, ignored);
    }
    tree_ = campaign::WriteMixedTree(Root());
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
    going_ = campaign::Going(tree_);
  }

  // Runs the program and kills it at the moment. False when the run's work was over first.
  bool KillAtTheMoment(bool& passBegun) {
    Observer observer(Main(), WorkFolder(), campaign::FileFolders(tree_));
    testsupport::RunOptions options = RunOptions();
    // LeakSanitizer stops a sanitized program at its exit with a tracer of its own, which a stop
    // from outside can leave spinning; a run that is killed has no leaks to report anyway.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    Progress seen;
    const auto reached = [&] {
      seen = observer.Poll();
      return TheMoment().reached(seen, going_);
    };
    options.heldAtStart = !TheMoment().archiver;
    testsupport::Process run(testsupport::Built("culler"), Arguments(), options);
    if (TheMoment().archiver) {
      run.RunsUntil([&] {
        run.Kill(SIGSTOP);
        if (reached()) return true;
        run.Kill(SIGCONT);
        return false;
      });
    } else {
      run.StepsUntil(
          reached, [] { return true; }, std::chrono::minutes(4));
    }
    run.Kill(SIGKILL);
    passBegun = PassBegun(seen);
    // A kill just after the run removed its marker comes after all its work.
    return run.Wait().exitCode == 128 + SIGKILL && fs::exists(Main() + "/CULLER.BUP");
  }

  // Nothing of a run is left but the log and the backup archive, on any drive.
  void ExpectNoStrays(const Files& listings, const char* when) const {
    campaign::ExpectNoStrays(Main(), Data(), listings, when);
    if (OnAnotherDrive()) {
      EXPECT_EQ(NamesIn(WorkFolder()), Names{}) << "left on the work drive " << when;
    }
  }

  testsupport::TempDir workDrive_;
  bbsgen::Tree tree_;
  std::size_t going_ = 0;
};

TEST_P(KillCampaignTest, NextStartFinishesThePlacedWorkAndANormalRunFollows) {
  Files before;
  bool landed = false;
  bool passBegun = false;
  for (int attempt = 0; attempt < kTries && !landed; ++attempt) {
    MakeTree();
    before = Listings();
    landed = KillAtTheMoment(passBegun);
  }
  ASSERT_TRUE(landed) << "every run ended before " << TheMoment().name;
  campaign::ExpectTheRuleHolds(tree_, Data(), false);

  // The start finishes what the run left (26); killed before its backup was verified, the run had
  // changed nothing and the start says so (17).
  const RunResult recovery = testsupport::Run("culler", Arguments(), RunOptions("k"));
  if (passBegun) {
    EXPECT_EQ(recovery.exitCode, 26) << LogText();
  } else {
    EXPECT_TRUE(recovery.exitCode == 26 || recovery.exitCode == 17) << LogText();
  }
  if (recovery.exitCode == 17) {
    EXPECT_EQ(Listings(), before);
  }
  campaign::ExpectTheRuleHolds(tree_, Data(), true);
  ExpectNoStrays(before, "after the recovery");

  const RunResult normal = testsupport::Run("culler", Arguments(), RunOptions());
  EXPECT_EQ(normal.exitCode, 0) << LogText();
  campaign::ExpectOnlyStayingFiles(tree_, Data());
  ExpectNoStrays(before, "after the normal run");
}

INSTANTIATE_TEST_SUITE_P(Moments, KillCampaignTest,
                         ::testing::Combine(::testing::ValuesIn(kMoments), ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "OnDriveD" : "");
                         });

}  // namespace
