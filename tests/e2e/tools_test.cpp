// The companion tools as a sysop meets them: the sample tree mkbbs writes is one WWIV reads, and
// every program explains itself and leaves everything alone when it is given what it does not know.
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

class ToolsTest : public testsupport::BbsTest {
 protected:
  // Every path under the test's folder, to tell whether a program wrote anything.
  std::set<std::string> Everything() const {
    std::set<std::string> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Root())) {
      paths.insert(entry.path().string());
    }
    return paths;
  }
  // Runs `program` with `args` in the BBS main directory of a sample tree.
  RunResult RunInTree(const std::string& program, const std::vector<std::string>& args) const {
    return testsupport::Run(program, args, Options());
  }
  void SetUp() override { bbsgen::WriteTree(bbsgen::SampleTree(Root(), 1, 3, 146, 1800000000)); }
};

const char* const kPrograms[] = {"culler", "culler144", "doscmd", "arcbuild", "mkbbs"};
const char* const kTools[] = {"doscmd", "arcbuild", "mkbbs"};

// The names a .EXT file holds descriptions for.
std::set<std::string> ExtendedNames(const std::string& ext) {
  std::set<std::string> names;
  for (std::size_t at = 0; at + bbsgen::kExtHeaderSize <= ext.size();) {
    names.insert(ext.substr(at, ext.find('\0', at) - at));
    const auto low = static_cast<unsigned char>(ext[at + 13]);
    const auto high = static_cast<unsigned char>(ext[at + 14]);
    at += bbsgen::kExtHeaderSize + (low | high << 8);
  }
  return names;
}

TEST_F(ToolsTest, EveryProgramTellsTheBuildsVersionAndTouchesNothing) {
  const auto before = Everything();
  for (const std::string program : kPrograms) {
    SCOPED_TRACE(program);
    const RunResult result = RunInTree(program, {"--version"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_TRUE(result.out.starts_with(program + " (Culler) " CULLER_VERSION "\n")) << result.out;
  }
  EXPECT_EQ(Everything(), before);  // no log, no archiver table, no tree
  EXPECT_NE(
      RunInTree("culler144", {"--version"}).out.find("Culler v1.30, for WWIV .DIR records of 144"),
      std::string::npos);
}

TEST_F(ToolsTest, EveryToolShowsItsUsageWhenAskedAndRefusesWhatItDoesNotKnow) {
  const auto before = Everything();
  for (const std::string tool : kTools) {
    SCOPED_TRACE(tool);
    const std::string usage = "usage: " + tool;
    const RunResult help = RunInTree(tool, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.starts_with(usage)) << help.out;

    // mkbbs is also given a folder it would otherwise fill with a tree.
    const RunResult unknown = RunInTree(tool, {"--frobnicate", Root() + "/NEWTREE"});
    EXPECT_NE(unknown.exitCode, 0);
    EXPECT_NE(unknown.err.find(usage), std::string::npos) << unknown.err;
    EXPECT_EQ(unknown.out, "");
  }
  EXPECT_EQ(Everything(), before);  // above all, no CLFILES.DAT in the main directory
}

// A count with a sign, past its range or not a count at all is refused before anything is made:
// one that wrapped would fill the machine's memory with a tree.
TEST_F(ToolsTest, MkbbsRefusesCountsOutsideTheirRange) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } refused[] = {
      {{"--files", "-5"}, "mkbbs: --files is a number from 0 to 2000000\n"},
      {{"--dirs", "-1"}, "mkbbs: --dirs is a number from 0 to 10000\n"},
      {{"--files", "99999999999999999999"}, "mkbbs: --files is a number from 0 to 2000000\n"},
      {{"--files", "+5"}, "mkbbs: --files is a number from 0 to 2000000\n"},
      {{"--files", "5x"}, "mkbbs: --files is a number from 0 to 2000000\n"},
      {{"--dirs", "3000", "--files", "1000"}, "mkbbs: --dirs times --files is at most 2000000\n"},
      {{"--missing", "101"}, "mkbbs: --missing is a number from 0 to 100\n"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.message);
    std::vector<std::string> args = {Root() + "/NEWTREE"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = testsupport::Run("mkbbs", args);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.err.starts_with(c.message)) << run.err;
    EXPECT_FALSE(Exists(Root() + "/NEWTREE"));
  }
}

TEST_F(ToolsTest, MkbbsRecordsCarryTheirDateTextAndTheExtendedDescriptionBit) {
  // Every stamp is at 20:00 UTC, which is already the next day in Tokyo (nine hours ahead, no
  // daylight saving): the date text must be the local one.
  RunOptions options;
  options.env["TZ"] = "JST-9";
  const RunResult made = testsupport::Run(
      "mkbbs", {Root(), "--dirs", "2", "--files", "9", "--now", "1800043200"}, options);
  ASSERT_EQ(made.exitCode, 0) << made.err;

  for (const char* dir : {"GAMES", "UTILS"}) {
    SCOPED_TRACE(dir);
    const auto listing = bbsgen::ParseListing(Read(Data() + "/" + dir + ".DIR"), 146);
    const auto extended = ExtendedNames(Read(Data() + "/" + dir + ".EXT"));
    ASSERT_EQ(listing.records.size(), 9u);
    ASSERT_FALSE(extended.empty());
    for (const bbsgen::ListedUpload& upload : listing.records) {
      SCOPED_TRACE(upload.stored);
      const std::time_t local = static_cast<std::time_t>(upload.daten) + std::time_t{9} * 3600;
      std::tm date{};
      gmtime_r(&local, &date);
      char expected[16];
      std::strftime(expected, sizeof expected, "%m/%d/%y", &date);
      EXPECT_EQ(upload.date, expected);
      EXPECT_EQ(upload.mask, extended.contains(upload.stored) ? bbsgen::kMaskExtended : 0);
    }
  }
}

}  // namespace
