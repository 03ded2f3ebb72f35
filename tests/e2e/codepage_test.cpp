// Names past ASCII: a DOS listing names its files in code page 437, while a tree copied onto
// this host through a tool that converts keeps them in UTF-8 (and a listing in UTF-8 may name
// files a DOS tool wrote in 437). Each entry finds its file in the other spelling: the run on
// such a tree does exactly what it does on the same tree spelt alike.
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::LogOf;
using testsupport::OptionsFor;
using testsupport::RunResult;

class CodePageTest : public testsupport::BbsTest {
 protected:
  static RunResult Cull(const bbsgen::Tree& tree, const std::vector<std::string>& args) {
    return testsupport::CullTree(tree, args);
  }

  // The listings after their marker record, and the names of the files in each area's folder
  // (those of `utf8` taken back to code page 437), with their bytes.
  static testsupport::Files Outcome(const bbsgen::Tree& tree, bool utf8) {
    testsupport::Files files;
    for (const bbsgen::Directory& d : tree.directories) {
      files["listing " + d.filename] =
          bbsgen::ReadFile(tree.ListingFile(d, "DIR")).substr(tree.recordSize);
      for (const auto& entry : fs::directory_iterator(tree.FilesDir(d))) {
        std::string name = entry.path().filename().string();
        if (utf8) name = Back(name);
        files[d.filename + "/" + name] = bbsgen::ReadFile(entry.path().string());
      }
    }
    return files;
  }
  static std::string Back(std::string name) {
    for (const char* letter : {"\x82", "\x90", "\x81", "\x84", "\x94"}) {
      const std::string utf8 = bbsgen::Cp437NameInUtf8(letter);
      for (std::size_t at; (at = name.find(utf8)) != std::string::npos;) {
        name.replace(at, utf8.size(), letter);
      }
    }
    return name;
  }

  const std::int64_t kNow = std::time(nullptr) - 43200;
};

TEST_F(CodePageTest, ADosListingFindsItsFilesSpeltInUtf8) {
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"by age", {"/C!", "/D50"}}, {"not on disk", {"/C!", "/X"}}, {"preview", {"/P", "/D50"}}};
  for (const auto& c : cases) {
    for (const bbsgen::Layout layout : {bbsgen::Layout::kDos, bbsgen::Layout::kWwiv5}) {
      SCOPED_TRACE(std::string(c.name) + (layout == bbsgen::Layout::kDos ? " DOS" : " WWIV 5"));
      fs::remove_all(Root() + "/alike");
      fs::remove_all(Root() + "/utf8");
      const std::size_t record = layout == bbsgen::Layout::kDos ? 146 : 144;
      bbsgen::Tree alike = bbsgen::SampleTree(Root() + "/alike", 2, 24, record, kNow, layout);
      bbsgen::UseCp437Names(alike);
      alike.utf8OnDisk = false;  // the names on disk as listed, byte for byte
      bbsgen::Tree utf8 = alike;
      utf8.root = Root() + "/utf8";
      utf8.utf8OnDisk = true;
      bbsgen::WriteTree(alike);
      bbsgen::WriteTree(utf8);
      const std::string accented =
          utf8.ListedFile(utf8.directories[0], utf8.directories[0].files[3]);
      ASSERT_TRUE(fs::exists(accented));
      ASSERT_NE(accented.find("\xC3\x89"), std::string::npos);
      // A few files are gone from both, so that /X has entries to take off.
      for (const bbsgen::Tree* tree : {&alike, &utf8}) {
        fs::remove(tree->ListedFile(tree->directories[0], tree->directories[0].files[10]));
        fs::remove(tree->ListedFile(tree->directories[1], tree->directories[1].files[17]));
      }

      const bool preview = c.args[0] == "/P";
      const RunResult expected = Cull(alike, c.args);
      ASSERT_EQ(expected.exitCode, preview ? 33 : 0) << expected.err << LogOf(alike);
      const RunResult run = Cull(utf8, c.args);
      EXPECT_EQ(run.exitCode, preview ? 33 : 0) << run.err << LogOf(utf8);
      EXPECT_TRUE(Outcome(utf8, true) == Outcome(alike, false)) << LogOf(utf8);
      // The preview finds each file as the run does: none is "not on disk", none unlisted.
      if (preview) {
        EXPECT_EQ(run.out, expected.out);
      }
    }
  }
}

// A listing that names a file in UTF-8 whose file a DOS tool wrote in code page 437.
TEST_F(CodePageTest, AUtf8ListingFindsItsFilesSpeltInCodePage437) {
  bbsgen::Tree tree = bbsgen::SampleTree(Root(), 1, 6, 144, kNow, bbsgen::Layout::kWwiv5);
  // An old file, so that it goes, and a new one, so that it stays.
  tree.directories[0].files[0].stored =
      bbsgen::AlignedName(bbsgen::Cp437NameInUtf8("\x90T\x90.ZIP"));
  tree.directories[0].files[0].daten = static_cast<std::uint32_t>(kNow - 400 * 86400);
  tree.directories[0].files[0].numdloads = 0;
  tree.directories[0].files[1].stored =
      bbsgen::AlignedName(bbsgen::Cp437NameInUtf8("\x81"
                                                  "BER.ZIP"));
  tree.directories[0].files[1].daten = static_cast<std::uint32_t>(kNow - 86400);
  bbsgen::WriteTree(tree);
  const std::string folder = tree.FilesDir(tree.directories[0]);
  fs::rename(tree.ListedFile(tree.directories[0], tree.directories[0].files[0]),
             folder + "/\x90t\x90.zip");
  fs::rename(tree.ListedFile(tree.directories[0], tree.directories[0].files[1]), folder +
                                                                                     "/\x81"
                                                                                     "ber.zip");

  const RunResult run = Cull(tree, {"/C!", "/D50"});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogOf(tree);
  EXPECT_FALSE(fs::exists(folder + "/\x90t\x90.zip"));
  EXPECT_TRUE(fs::exists(folder + "/\x81"
                                  "ber.zip"));
  const bbsgen::Listing listing =
      bbsgen::ParseListing(bbsgen::ReadFile(tree.ListingFile(tree.directories[0], "DIR")), 144);
  ASSERT_GE(listing.count, 1u);
  EXPECT_EQ(listing.records[0].stored, tree.directories[0].files[1].stored);
}

TEST_F(CodePageTest, MkbbsSpellsCp437NamesInUtf8OnDisk) {
  const RunResult made = testsupport::Run("mkbbs", {Root() + "/m", "--cp437-names", "--dirs", "1"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_TRUE(fs::exists(Root() + "/m/BBS/FILES/GAMES/R\xC3\x89SUM003.ZIP"));
  const bbsgen::Listing listing =
      bbsgen::ParseListing(bbsgen::ReadFile(Root() + "/m/BBS/DATA/GAMES.DIR"), 146);
  EXPECT_EQ(listing.records[3].stored, "R\x90SUM003.ZIP");
}

}  // namespace
