// Culler on a BBS whose settings are in config.dat, as WWIV 4 and WWIV 5 up to 5.5 keep them:
// no CHAIN.TXT, no config.json, no dirs.json.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tree.h"

namespace {

using testsupport::LogOf;
using testsupport::RunOptions;
using testsupport::RunResult;

class ConfigDatTest : public testsupport::BbsTest {
 protected:
  // The same sample under `folder` of the test's root, as WWIV 5.5 (config.dat) or as a later
  // WWIV 5 (config.json) lays it out.
  bbsgen::Tree MakeTree(const std::string& folder, bool configDat) const {
    bbsgen::Tree tree =
        bbsgen::SampleTree(Root() + "/" + folder, 2, 12, 144, kNow, bbsgen::Layout::kWwiv5);
    tree.configDat = configDat;
    bbsgen::WriteTree(tree);
    EXPECT_EQ(testsupport::Run("arcbuild", {}, testsupport::OptionsFor(tree)).exitCode, 0);
    return tree;
  }

  // Half a day off whole days, so that no file stands at the cut-off.
  const std::int64_t kNow = std::time(nullptr) - 43200;
};

// WWIV 5.5's datadir in each form it can have; the run culls exactly what the same run on a
// config.json tree culls, listings and files byte for byte.
TEST_F(ConfigDatTest, TheDatadirOfConfigDatNamesTheDataDirectory) {
  const bbsgen::Tree json = MakeTree("json", false);
  const RunResult expected = testsupport::CullTree(json, {"/D50"});
  ASSERT_EQ(expected.exitCode, 0) << expected.err;
  testsupport::Files culled = testsupport::AreaFiles(json);
  ASSERT_EQ(culled.erase("data/dirs.json"), 1u);  // which WWIV 5.5 does not have

  const struct {
    const char* name;
    std::string dataDir;
    std::string logged;
  } cases[] = {
      {"relative, as WWIV 5.5 writes it", "data/", "data/"},
      {"relative, without its separator", "data", "data/"},
      {"absolute", Root() + "/dat/BBS/data", Root() + "/dat/BBS/data/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Root() + "/dat");
    const bbsgen::Tree dat = MakeTree("dat", true);
    ASSERT_FALSE(std::filesystem::exists(dat.MainDir() + "/config.json"));
    ASSERT_FALSE(std::filesystem::exists(dat.DataDir() + "/dirs.json"));
    bbsgen::WriteFile(dat.MainDir() + "/config.dat", bbsgen::ConfigDat(c.dataDir));
    const testsupport::Files settings = {
        {"config.dat", bbsgen::ReadFile(dat.MainDir() + "/config.dat")}};

    const RunResult run = testsupport::CullTree(dat, {"/D50"});
    EXPECT_EQ(run.exitCode, 0) << run.err << LogOf(dat);
    EXPECT_NE(LogOf(dat).find("Using " + c.logged +
                              " as the data directory, from the datadir of config.dat.\r\n"),
              std::string::npos)
        << LogOf(dat);
    EXPECT_TRUE(testsupport::AreaFiles(dat) == culled);
    EXPECT_EQ(bbsgen::ReadFile(dat.MainDir() + "/config.dat"), settings.at("config.dat"));
  }
}

// WWIV 4 on DOS: config.dat names the data directory as a DOS path on a mapped drive.
TEST_F(ConfigDatTest, WwivFourOnDosNamesItsDataDirectoryThere) {
  bbsgen::Tree tree = bbsgen::SampleTree(Root(), 2, 12, 146, kNow);
  bbsgen::WriteTree(tree);
  std::filesystem::remove(tree.MainDir() + "/CHAIN.TXT");
  bbsgen::WriteFile(tree.MainDir() + "/CONFIG.DAT", bbsgen::ConfigDat("C:\\BBS\\DATA\\"));
  const testsupport::Files before = Listings();
  const RunResult run = RunIn({"/C!", "/D50"});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  EXPECT_TRUE(
      Logged("Using C:\\BBS\\DATA\\ as the data directory, from the datadir of config.dat."));
  EXPECT_NE(Listings().at("GAMES.DIR"), before.at("GAMES.DIR"));
}

// CHAIN.TXT comes first, then config.json: a config.dat left beside them is not read.
TEST_F(ConfigDatTest, ChainTxtAndConfigJsonComeFirst) {
  const bbsgen::Tree tree = MakeTree("bbs", false);
  bbsgen::WriteFile(tree.MainDir() + "/config.dat", bbsgen::ConfigDat("elsewhere/"));
  RunOptions options = testsupport::OptionsFor(tree);
  EXPECT_EQ(testsupport::Run("culler144", {"/P"}, options).exitCode, 33);
  EXPECT_NE(LogOf(tree).find("from the datadir of config.json."), std::string::npos);

  bbsgen::WriteFile(tree.MainDir() + "/CHAIN.TXT", bbsgen::ChainText("chained/"));
  EXPECT_EQ(testsupport::Run("culler144", {"/P"}, options).exitCode, 3);
  EXPECT_NE(LogOf(tree).find("Using chained/ as the data directory, from line 18 of CHAIN.TXT."),
            std::string::npos);
  EXPECT_EQ(LogOf(tree).find("config.dat."), std::string::npos);
}

// A config.dat that names no data directory ends the start with 36, saying why and what to do,
// before anything changes.
TEST_F(ConfigDatTest, AConfigDatThatNamesNoDataDirectoryEndsTheStart) {
  std::string unended = bbsgen::ConfigDat("data/");
  unended.replace(204, 81, std::string(81, 'd'));
  std::string noPath = bbsgen::ConfigDat("data/");
  noPath[205] = '\x01';
  const struct {
    const char* name;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"cut short", bbsgen::ConfigDat("data/").substr(0, 280),
       "it holds 280 bytes, too few for its datadir"},
      {"empty", "", "it holds 0 bytes, too few for its datadir"},
      {"its datadir not ended", unended, "its datadir is not ended within its 81 bytes"},
      {"an empty datadir", bbsgen::ConfigDat(""), "it names no datadir"},
      {"control bytes", noPath, "its datadir holds bytes that are no path"},
      {"a folder of that name", "", "it cannot be read"},
  };
  const bbsgen::Tree tree = MakeTree("bbs", true);
  const testsupport::Files before = testsupport::AreaFiles(tree);
  const std::string config = tree.MainDir() + "/config.dat";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(config);
    if (c.why == "it cannot be read") {
      std::filesystem::create_directory(config);
    } else {
      bbsgen::WriteFile(config, c.bytes);
    }
    const RunResult run = testsupport::CullTree(tree, {"/D1"});
    EXPECT_EQ(run.exitCode, 36);
    EXPECT_NE(run.err.find("config.dat names no data directory: " + c.why + "."), std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("Write a CHAIN.TXT into the main directory whose line 18 names the "
                           "data directory, and start Culler again."),
              std::string::npos)
        << run.err;
    EXPECT_NE(LogOf(tree).find("    Reason: Cannot read the data directory from config.dat!"),
              std::string::npos);
    EXPECT_TRUE(testsupport::AreaFiles(tree) == before);
    EXPECT_FALSE(std::filesystem::exists(tree.MainDir() + "/CULLER.BUP"));
    EXPECT_FALSE(std::filesystem::exists(tree.MainDir() + "/CLR-BU.zip"));
  }
}

TEST_F(ConfigDatTest, MkbbsWritesAWwiv55Tree) {
  const RunResult made = testsupport::Run("mkbbs", {Root(), "--wwiv55", "--dirs", "2"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(Root() + "/BBS/config.dat"));
  EXPECT_FALSE(std::filesystem::exists(Root() + "/BBS/config.json"));
  EXPECT_FALSE(std::filesystem::exists(Root() + "/BBS/data/dirs.json"));
  const std::string config = bbsgen::ReadFile(Root() + "/BBS/config.dat");
  ASSERT_GE(config.size(), 285u);
  EXPECT_EQ(config.substr(0, 5), std::string("WWIV\0", 5));
  EXPECT_EQ(config.substr(204, 6), std::string("data/\0", 6));
}

}  // namespace
