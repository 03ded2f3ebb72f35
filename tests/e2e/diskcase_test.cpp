// A tree whose files and folders are spelt on disk in another case than listed (a DOSBox or
// WWIV 5 tree) is culled exactly as the same tree spelt as listed: the same listings, the same
// log, the same files left on disk or moved; and so is a tree whose directories cannot be watched
// (every inotify watch refused, as on a network share), where the directory index goes by time
// stamps alone.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace {

using testsupport::Upper;

using bbsgen::DiskCase;

struct Outcome {
  std::vector<std::string> listings;  // each .DIR's records and each .EXT, without the marker
  std::vector<std::string> log;       // the pass's lines and the totals
  std::vector<std::string> files;     // what is left under FILES, upper-cased
};

struct Shape {
  const char* name;
  DiskCase spelling;
  std::vector<std::string> switches;
  unsigned missingPercent;
  bool watched = true;  // false: culled with every inotify watch refused
  // The sample tree repeats its names from directory to directory: with /M the second file of a
  // name cannot go into storage, keeps its entry, and the run ends with errors, naming it.
  int exitCode = 0;
};
void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

class DiskCaseTest : public passtest::PassTest, public ::testing::WithParamInterface<Shape> {
 protected:
  Outcome CullTree(DiskCase spelling, bool watched) {
    std::filesystem::remove_all(Main());
    // Stamped an hour off whole days, so that both runs judge every file alike.
    tree_ = bbsgen::SampleTree(Root(), 4, 800, 146, now_ - 3600);
    tree_.diskCase = spelling;
    bbsgen::LeaveOffDisk(tree_, GetParam().missingPercent);
    WriteTree();
    std::filesystem::create_directory(Main() + "/OLD");  // the storage directory of /M
    testsupport::RunOptions options;
    if (!watched) options.env["LD_PRELOAD"] = testsupport::Built("nowatch.so");
    const testsupport::RunResult run = Cull(GetParam().switches, "culler", options);
    EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;

    Outcome outcome;
    for (const bbsgen::Directory& d : tree_.directories) {
      const std::string listing = Listing(d.filename);
      outcome.listings.push_back(listing.substr(std::min(listing.size(), tree_.recordSize)));
      const std::string ext = DataFile(d.filename + ".EXT");
      outcome.listings.push_back(Exists(ext) ? Read(ext) : "");
    }
    outcome.log = PassLines();
    // A moved file keeps its name as spelt on disk, and so does a log line about its target.
    for (std::string& line : outcome.log) {
      if (line.find("\\BBS\\OLD\\") != std::string::npos) line = Upper(std::move(line));
    }
    for (const std::string& line : Totals()) outcome.log.push_back(line);
    for (const char* folder : {"/FILES", "/OLD"}) {
      for (const auto& entry : std::filesystem::recursive_directory_iterator(Main() + folder)) {
        outcome.files.push_back(Upper(entry.path().lexically_relative(Main()).string()));
      }
    }
    std::sort(outcome.files.begin(), outcome.files.end());
    return outcome;
  }
};

TEST_P(DiskCaseTest, CullsAsTheTreeSpeltAsListed) {
  const Outcome asListed = CullTree(DiskCase::kAsListed, true);
  const Outcome spelt = CullTree(GetParam().spelling, GetParam().watched);
  ASSERT_GT(asListed.log.size(), 100u);  // files did go, so the comparison means something
  EXPECT_EQ(spelt.listings, asListed.listings);
  EXPECT_EQ(spelt.log, asListed.log);
  EXPECT_EQ(spelt.files, asListed.files);
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, DiskCaseTest,
    ::testing::Values(
        Shape{"LowerCase", DiskCase::kLower, {"/Q"}, 0},
        Shape{"MixedCase", DiskCase::kMixed, {"/Q"}, 0},
        Shape{"LowerCaseOnDiskDates", DiskCase::kLower, {"/Q", "/T"}, 10},
        Shape{"LowerCaseMissingFiles", DiskCase::kLower, {"/Q", "/X"}, 30},
        Shape{"MixedCaseMovedFiles", DiskCase::kMixed, {"/Q", "/MC:\\BBS\\OLD"}, 0, true, 32},
        Shape{"AsListedNoWatches", DiskCase::kAsListed, {"/Q"}, 0, false},
        Shape{"LowerCaseNoWatches", DiskCase::kLower, {"/Q"}, 0, false},
        Shape{"MixedCaseNoWatches", DiskCase::kMixed, {"/Q"}, 0, false},
        Shape{"LowerCaseMissingFilesNoWatches", DiskCase::kLower, {"/Q", "/X"}, 30, false},
        Shape{"MixedCaseMovedFilesNoWatches",
              DiskCase::kMixed,
              {"/Q", "/MC:\\BBS\\OLD"},
              0,
              false,
              32}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
