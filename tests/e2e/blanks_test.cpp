// A BBS whose folders hold a blank (C:\MY BBS\, a Linux folder "my bbs"): the backup hands the
// archiver its paths in quotes, checks the archive and restores from it as on any other tree;
// only a path that no quoting keeps one word is refused.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogOf;
using testsupport::OptionsFor;
using testsupport::RunOptions;
using testsupport::RunResult;

class BlanksTest : public testsupport::BbsTest {
 protected:
  // The sample under `folder` of the test's root, its main directory named `mainFolder`.
  bbsgen::Tree MakeTree(const std::string& folder, const std::string& mainFolder,
                        bbsgen::Layout layout = bbsgen::Layout::kDos) const {
    bbsgen::Tree tree = bbsgen::SampleTree(
        Root() + "/" + folder, 3, 12, layout == bbsgen::Layout::kDos ? 146 : 144, kNow, layout);
    tree.mainFolder = mainFolder;
    bbsgen::WriteTree(tree);
    EXPECT_EQ(testsupport::Run("arcbuild", {}, OptionsFor(tree)).exitCode, 0);
    return tree;
  }

  static RunResult Cull(const bbsgen::Tree& tree, const std::vector<std::string>& args) {
    return testsupport::CullTree(tree, args);
  }
  static bool LogHas(const bbsgen::Tree& tree, const std::string& line) {
    return LogOf(tree).find(line + "\r\n") != std::string::npos;
  }

  const std::int64_t kNow = std::time(nullptr) - 43200;
};

// Each archiver backs up, checks and so lets the run cull the tree in C:\MY BBS\ exactly as the
// same tree in C:\BBS\.
TEST_F(BlanksTest, EachArchiverBacksUpADataDirectoryWithABlank) {
  for (const char* type : {"ZIP", "ARJ", "7Z"}) {
    SCOPED_TRACE(type);
    fs::remove_all(Root() + "/plain");
    fs::remove_all(Root() + "/blank");
    const bbsgen::Tree plain = MakeTree("plain", "BBS");
    const bbsgen::Tree blank = MakeTree("blank", "MY BBS");
    const std::vector<std::string> args = {"/D100", std::string("/C") + type};
    ASSERT_EQ(Cull(plain, args).exitCode, 0) << LogOf(plain);

    const RunResult run = Cull(blank, args);
    EXPECT_EQ(run.exitCode, 0) << run.err << LogOf(blank);
    EXPECT_TRUE(LogHas(blank,
                       "Using C:\\MY BBS\\DATA\\ as the data directory, from line 18 of "
                       "CHAIN.TXT."));
    EXPECT_TRUE(LogHas(blank, "Verified CLR-BU." + testsupport::Lower(type) +
                                  ": it restores all 7 backed-up files byte for byte."))
        << LogOf(blank);
    // DIRS.DAT names the folders of each: the rest is the same byte for byte.
    testsupport::Files culled = testsupport::AreaFiles(blank);
    testsupport::Files expected = testsupport::AreaFiles(plain);
    ASSERT_EQ(culled.erase("DATA/DIRS.DAT") + expected.erase("DATA/DIRS.DAT"), 2u);
    EXPECT_TRUE(culled == expected);
  }
}

// A run of an earlier version cut short: the next start puts the archive back into the data
// directory, its COPY naming C:\MY BBS\DATA in quotes.
TEST_F(BlanksTest, TheArchiveIsRestoredIntoADataDirectoryWithABlank) {
  const bbsgen::Tree tree = MakeTree("blank", "MY BBS");
  const testsupport::Files before = testsupport::AreaFiles(tree);
  ASSERT_EQ(Cull(tree, {"/D100"}).exitCode, 0) << LogOf(tree);
  ASSERT_FALSE(testsupport::AreaFiles(tree) == before);
  // What the run deleted is gone for good; the listings come back from the archive.
  testsupport::Files listings;
  for (const auto& [path, bytes] : before) {
    if (path.starts_with("DATA/")) listings[path] = bytes;
  }
  bbsgen::WriteFile(tree.MainDir() + "/CULLER.BUP", "ZIP\r\nrecovery\r\n\r\n");
  RunOptions options = OptionsFor(tree);
  options.input = "\n";
  const RunResult recovery = testsupport::Run("culler", {"/D100"}, options);
  EXPECT_EQ(recovery.exitCode, 26) << recovery.err << LogOf(tree);
  testsupport::Files restored;
  for (const auto& [path, bytes] : testsupport::AreaFiles(tree)) {
    if (path.starts_with("DATA/")) restored[path] = bytes;
  }
  EXPECT_TRUE(restored == listings);
}

// WWIV 5 on a host folder with a blank, its config.json naming the data directory absolutely.
TEST_F(BlanksTest, AHostDataDirectoryWithABlankIsBackedUp) {
  const bbsgen::Tree tree = MakeTree("my bbs", "wwiv 5", bbsgen::Layout::kWwiv5);
  bbsgen::WriteFile(tree.MainDir() + "/config.json", bbsgen::Wwiv5Config(tree.DataDir()));
  const RunResult run = Cull(tree, {"/D100"});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogOf(tree);
  EXPECT_TRUE(LogHas(tree, "Verified CLR-BU.zip: it restores all 7 backed-up files byte for byte."))
      << LogOf(tree);
}

// A path no quoting keeps one word is never handed over: the run ends before anything changes.
TEST_F(BlanksTest, ADataDirectoryThatCannotBeOneWordIsRefused) {
  const struct {
    const char* name;
    std::string folder;
    std::string dataDir;  // relative to the main directory, or "" for its absolute path
  } cases[] = {
      {"a double quote", "my \"bbs\"", ""},
      {"a leading minus, which a program takes for an option", "bbs", "-data/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Root() + "/" + c.folder);
    const bbsgen::Tree tree = MakeTree(c.folder, "BBS", bbsgen::Layout::kWwiv5);
    std::string dataDir = tree.DataDir();
    if (!c.dataDir.empty()) {
      dataDir = c.dataDir;
      fs::rename(tree.DataDir(), tree.MainDir() + "/" + c.dataDir);
    }
    bbsgen::WriteFile(tree.MainDir() + "/config.json", bbsgen::Wwiv5Config(dataDir));
    const testsupport::Files before = testsupport::AreaFiles(tree);
    const RunResult run = Cull(tree, {"/D100"});
    EXPECT_EQ(run.exitCode, 23) << run.err << LogOf(tree);
    EXPECT_NE(LogOf(tree).find(" cannot be handed to the archiver!\r\n"), std::string::npos)
        << LogOf(tree);
    EXPECT_TRUE(testsupport::AreaFiles(tree) == before);
    EXPECT_FALSE(fs::exists(tree.MainDir() + "/CULLER.BUP"));
  }
}

TEST_F(BlanksTest, MkbbsNamesTheMainDirectoryAsAsked) {
  const RunResult made = testsupport::Run("mkbbs", {Root() + "/m", "--main", "MY BBS"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(bbsgen::ReadFile(Root() + "/m/MY BBS/CHAIN.TXT"),
            bbsgen::ChainText("C:\\MY BBS\\DATA\\"));
  EXPECT_TRUE(fs::is_directory(Root() + "/m/MY BBS/FILES/GAMES"));
  for (const char* wrong : {"", "A/B", "..", "A\\B"}) {
    EXPECT_EQ(testsupport::Run("mkbbs", {Root() + "/n", "--main", wrong}).exitCode, 2) << wrong;
  }
  EXPECT_FALSE(fs::exists(Root() + "/n"));
}

}  // namespace
