// WWIV 5's upload-name list, data/allow.dat, after a cull: the names of the files that went and
// that no listing names any more leave it, every other name stays, and it is written as WWIV
// writes it (whole, sorted); it is backed up with the listings, and ends right after a kill.
#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunOptions;
using testsupport::RunResult;

constexpr std::int64_t kDay = 86400;

class AllowTest : public testsupport::BbsTest {
 protected:
  void MakeTree(std::size_t files, std::size_t directories = 2) {
    const std::int64_t now = std::time(nullptr) - kDay / 2;
    tree_ = bbsgen::SampleTree(Root(), directories, files, 144, now, bbsgen::Layout::kWwiv5);
    tree_.allowList = true;
    // A name the sysop keeps out of the area, listed nowhere, and one typed in lower case.
    tree_.alsoAllowed = {"UNWANTED.EXE", "virus.com"};
    bbsgen::WriteTree(tree_);
    ASSERT_EQ(testsupport::Run("arcbuild", {}, testsupport::OptionsFor(tree_)).exitCode, 0);
    before_ = Allow();
  }
  void SetUp() override { MakeTree(12); }

  RunResult Cull(const std::vector<std::string>& args) const {
    return testsupport::CullTree(tree_, args);
  }
  std::string Allow() const { return Read(tree_.DataDir() + "/allow.dat"); }
  std::string LogOf() const { return testsupport::LogOf(tree_); }

  // The list as it must be: every name some listing gives now, and the names no listing gave.
  std::string AllowOfTheListingsNow() const {
    std::vector<std::string> names = tree_.alsoAllowed;
    for (const bbsgen::Directory& d : tree_.directories) {
      const bbsgen::Listing listing = bbsgen::ParseListing(Read(tree_.ListingFile(d, "DIR")), 144);
      for (std::size_t r = 0; r < listing.count && r < listing.records.size(); ++r) {
        names.push_back(listing.records[r].stored);
      }
    }
    return bbsgen::AllowList(names);
  }

  bbsgen::Tree tree_;
  std::string before_;
};

TEST_F(AllowTest, TheNamesOfTheFilesThatWentLeaveTheListUnlessAListingStillGivesThem) {
  // Some names SYSOP culls are still listed by misc, whose files of those names stay.
  const auto goes = [](const bbsgen::Upload& u) {
    return std::time(nullptr) - u.daten > 50 * kDay && u.numdloads < 12;
  };
  std::size_t sharedNames = 0;
  for (std::size_t f = 0; f < tree_.directories[0].files.size(); ++f) {
    sharedNames += goes(tree_.directories[0].files[f]) && !goes(tree_.directories[1].files[f]);
  }
  ASSERT_GT(sharedNames, 0u);
  const std::string store = tree_.MainDir() + "/oldfiles";
  fs::create_directory(store);

  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "/M" : "deleted");
    // One area for the moves: two files of one name cannot both be moved into one folder.
    fs::remove_all(tree_.MainDir());
    MakeTree(12, move ? 1 : 2);
    fs::create_directory(store);
    std::vector<std::string> args = {"/D50"};
    if (move) args.push_back("/M" + store);
    const RunResult run = Cull(args);
    ASSERT_EQ(run.exitCode, 0) << run.err << LogOf();
    EXPECT_FALSE(Allow() == before_);
    EXPECT_TRUE(Allow() == AllowOfTheListingsNow());
    EXPECT_TRUE(fs::exists(tree_.DataDir() + "/allow.dat"));  // the name WWIV gave it
    EXPECT_FALSE(fs::exists(tree_.DataDir() + "/ALLOW.DAT"));
    // In the backup with the listings, as it was before the run.
    EXPECT_TRUE(Logged("Verified CLR-BU.zip: it restores all " + std::string(move ? "4" : "6") +
                       " backed-up files byte for byte."))
        << LogOf();
    const RunResult archived =
        testsupport::Run("/usr/bin/unzip", {"-p", tree_.MainDir() + "/CLR-BU.zip", "allow.dat"});
    EXPECT_TRUE(archived.out == before_);
  }
}

TEST_F(AllowTest, NothingChangesInItWhenNoFileGoes) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"/C!", "/D50", "/R!"}, std::vector<std::string>{"/C!", "/X"},
        std::vector<std::string>{"/P", "/D50"}}) {
    SCOPED_TRACE(args[1] + args.back());
    fs::remove(tree_.ListedFile(tree_.directories[0], tree_.directories[0].files[3]));
    const RunResult run = Cull(args);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 33) << run.err << LogOf();
    EXPECT_TRUE(Allow() == before_);
  }
}

TEST_F(AllowTest, AListThatIsNotWholeEntriesIsLeftAsItIs) {
  const std::string damaged = before_ + "ab";
  bbsgen::WriteFile(tree_.DataDir() + "/allow.dat", damaged);
  const RunResult run = Cull({"/C!", "/D50"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Allow() == damaged);
  EXPECT_NE(LogOf().find("ALLOW.DAT cannot be read as a list of upload names: it is left as it "
                         "is."),
            std::string::npos)
      << LogOf();
}

// A run killed while a directory's files go: the next start finishes them and the list with
// them, so that it names no file that went and no listing gives.
TEST_F(AllowTest, AfterAKillTheNextStartFinishesTheList) {
  // One area: its names are listed nowhere else, so those of the files that went must go.
  fs::remove_all(tree_.MainDir());
  MakeTree(1000, 1);
  const bbsgen::Directory& sysop = tree_.directories[0];
  std::string firstGoing;
  for (const bbsgen::Upload& u : sysop.files) {
    if (firstGoing.empty() && std::time(nullptr) - u.daten > 50 * kDay && u.numdloads < 12) {
      firstGoing = tree_.ListedFile(sysop, u);
    }
  }
  RunOptions options = testsupport::OptionsFor(tree_);
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  testsupport::Process run(testsupport::Built("culler144"), {"/D50"}, options);
  const std::string marker = tree_.MainDir() + "/CULLER.BUP";
  const bool reached = run.RunsUntil([&] {
    run.Kill(SIGSTOP);
    const bool now = Exists(marker) && Read(marker).starts_with("ZIP") && !Exists(firstGoing);
    if (!now) run.Kill(SIGCONT);
    return now;
  });
  run.Kill(SIGKILL);
  run.Wait();
  ASSERT_TRUE(reached);

  options.input = "\n";
  const RunResult recovery = testsupport::Run("culler144", {"/D50"}, options);
  EXPECT_EQ(recovery.exitCode, 26) << recovery.err << LogOf().substr(LogOf().rfind("opened"));
  EXPECT_FALSE(Allow() == before_);
  EXPECT_TRUE(Allow() == AllowOfTheListingsNow());
}

TEST_F(AllowTest, MkbbsWritesTheListOfEveryListedName) {
  const RunResult made =
      testsupport::Run("mkbbs", {Root() + "/m", "--wwiv5", "--allow", "--dirs", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  const std::string list = Read(Root() + "/m/BBS/data/allow.dat");
  ASSERT_EQ(list.size() % 13, 0u);
  EXPECT_EQ(list.size() / 13, 12u);  // the two directories list the same twelve names
  EXPECT_EQ(list.substr(0, 13), std::string("F0000000.ZIP\0", 13));
  EXPECT_EQ(list.substr(4 * 13, 13), std::string("F0000004\0\0\0\0\0", 13));
}

}  // namespace
