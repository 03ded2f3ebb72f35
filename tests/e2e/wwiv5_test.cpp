// Culler on a BBS laid out as WWIV 5 writes one: no CHAIN.TXT, config.json naming the data
// directory, dirs.json beside dirs.dat, lower-case names on disk, 144-byte records, folders
// relative to the main directory, and no DOS drive mapped.
#include <filesystem>
#include <string>
#include <vector>

#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

constexpr std::int64_t kNow = 1800000000;

class Wwiv5Test : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    tree_ = bbsgen::SampleTree(Root(), 2, 10, 144, kNow, bbsgen::Layout::kWwiv5);
  }

  void WriteTree() const { bbsgen::WriteTree(tree_); }

  // As a sysop runs it on WWIV 5: from the main directory, with COMSPEC and nothing else set.
  RunOptions Wwiv5Options() const {
    RunOptions options = Options();
    options.env.erase("DOS_DRIVE_C");
    options.unset.push_back("DOS_DRIVE_C");
    return options;
  }
  RunResult Cull(const std::vector<std::string>& args) const {
    return testsupport::Run("culler144", args, Wwiv5Options());
  }

  testsupport::Files DataFiles() const { return BbsTest::DataFiles(tree_.DataDir()); }

  std::string InMain(const std::string& name) const { return tree_.MainDir() + "/" + name; }

  bbsgen::Tree tree_;
};

// ---- The data directory from config.json
// ----------------------------------------------------------

TEST_F(Wwiv5Test, ConfigJsonNamesTheDataDirectoryRelativelyOrAbsolutely) {
  const struct {
    const char* name;
    std::string dataDir;
    std::string logged;
  } cases[] = {
      {"relative, as WWIV 5 writes it", "data", "data/"},
      {"relative, with its separator", "data/", "data/"},
      {"absolute", Root() + "/BBS/data", Root() + "/BBS/data/"},
  };
  WriteTree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbsgen::WriteFile(InMain("config.json"), bbsgen::Wwiv5Config(c.dataDir));
    const RunResult preview = Cull({"/P"});
    EXPECT_EQ(preview.exitCode, 33) << preview.err;
    EXPECT_TRUE(
        Logged("Using " + c.logged + " as the data directory, from the datadir of config.json."));
    EXPECT_NE(preview.out.find("SYSOP -- Sample SYSOP (dloads/sysop/)"), std::string::npos)
        << preview.out;
  }
}

TEST_F(Wwiv5Test, ConfigJsonThatNamesNoDataDirectoryEndsTheRunBeforeAnythingChanges) {
  const struct {
    const char* name;
    std::string json;
    std::string why;
  } cases[] = {
      {"not JSON", "{\"version\": 1, \"config\": {\"datadir\": ", "parse error"},
      {"no datadir", R"({"version": 1, "config": {"dloadsdir": "dloads"}})", "it names no datadir"},
      {"an empty datadir", R"({"config": {"datadir": ""}})", "it names no datadir"},
  };
  WriteTree();
  const auto before = DataFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbsgen::WriteFile(InMain("config.json"), c.json);
    const RunResult run = Cull({"/D1"});
    EXPECT_EQ(run.exitCode, 36);
    EXPECT_NE(run.err.find("config.json names no data directory: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_TRUE(Logged("    Reason: Cannot read the data directory from config.json!"));
    EXPECT_EQ(DataFiles(), before);
    EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
    EXPECT_FALSE(Exists(InMain("CLR-BU.ZIP")));
  }

  std::filesystem::remove(InMain("config.json"));
  std::filesystem::create_directory(InMain("config.json"));
  const RunResult unreadable = Cull({"/D1"});
  EXPECT_EQ(unreadable.exitCode, 36);
  EXPECT_NE(unreadable.err.find("config.json names no data directory: it cannot be read."),
            std::string::npos)
      << unreadable.err;
  EXPECT_EQ(DataFiles(), before);
}

TEST_F(Wwiv5Test, ChainTxtWherePresentStillNamesTheDataDirectory) {
  WriteTree();
  WriteChain("elsewhere\\");
  const RunResult run = Cull({"/P"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(Logged("Using elsewhere\\ as the data directory, from line 18 of CHAIN.TXT."));
  EXPECT_TRUE(Logged("    Reason: Could not find elsewhere\\DIRS.DAT!"));
}

}  // namespace
