// What lasts through a power failure, told by the order of the run's syncs, renames and deletes
// (the preloaded faultinject library writes each as it is made): a rebuilt listing is on disk
// before it takes the listing's name, and that name lasts before any file of its directory goes;
// a file moved onto another file system is on disk under its new name before its old one goes.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "campaign_tree.h"
#include "run.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

class DurabilityTest : public testsupport::BbsTest {
 protected:
  // The sample tree repeats its names from directory to directory: one directory for moves
  // into one storage folder.
  void MakeTree(std::size_t directories = 2) {
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) - campaign::kDay / 2;
    tree_ = bbsgen::SampleTree(Root(), directories, 40, 146, now);
    bbsgen::WriteTree(tree_);
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
  }

  // Runs culler with the calls traced; the trace's lines in order.
  std::vector<std::string> TracedRun(const std::vector<std::string>& switches,
                                     testsupport::RunOptions options) {
    const std::string trace = Root() + "/calls.txt";
    options.env["LD_PRELOAD"] = testsupport::Built("faultinject.so");
    options.env["FAULT_TRACE"] = trace;
    std::vector<std::string> args = {"/D" + std::to_string(campaign::kDaysOld), "/Q", "/C!"};
    args.insert(args.end(), switches.begin(), switches.end());
    const RunResult run = testsupport::Run("culler", args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
    std::vector<std::string> calls;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  std::string Host(const std::string& path) const { return fs::canonical(path).string(); }

  bbsgen::Tree tree_;
};

// The index of the first call for which `matches` holds from `from` on; calls.size() for none.
template <typename Matches>
std::size_t First(const std::vector<std::string>& calls, Matches matches, std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (matches(calls[i])) return i;
  }
  return calls.size();
}

bool Starts(const std::string& call, const std::string& text) { return call.starts_with(text); }

TEST_F(DurabilityTest, AListingIsOnDiskBeforeItsNameAndItsNameLastsBeforeItsFilesGo) {
  MakeTree();
  const std::string main = Host(Main());
  const std::string data = Host(Data());
  const std::vector<std::string> calls = TracedRun({}, Options());
  for (const bbsgen::Directory& directory : tree_.directories) {
    SCOPED_TRACE(directory.filename);
    const std::string name = directory.filename;
    const std::size_t placed = First(calls, [&](const std::string& c) {
      return Starts(c, "rename ") && c.ends_with(" " + data + "/" + name + ".DIR");
    });
    ASSERT_LT(placed, calls.size()) << "the listing was never renamed into place";
    const std::size_t synced = First(
        calls, [&](const std::string& c) { return c == "fsync " + main + "/" + name + ".DIR"; });
    EXPECT_LT(synced, placed) << "the rebuilt listing was not on disk before it took the name";
    const std::size_t extPlaced = First(calls, [&](const std::string& c) {
      return Starts(c, "rename ") && c.ends_with(" " + data + "/" + name + ".EXT");
    });
    const std::size_t named = First(
        calls, [&](const std::string& c) { return c == "fsync " + data; }, placed);
    const std::string folder = Host(tree_.FilesDir(directory)) + "/";
    const std::size_t firstDelete =
        First(calls, [&](const std::string& c) { return Starts(c, "unlink " + folder); });
    ASSERT_LT(firstDelete, calls.size()) << "no file of the directory went";
    EXPECT_LT(extPlaced, firstDelete);
    EXPECT_LT(named, firstDelete) << "a file went before the new listing's name lasted";
  }
}

// A work drive on another file system: the rebuilt listing is copied into the data directory's
// file system, and that copy is on disk before it takes the listing's name.
TEST_F(DurabilityTest, AListingRebuiltOnAnotherFileSystemIsCopiedOnDiskBeforeItsName) {
  const std::unique_ptr<testsupport::TempDir> elsewhere = testsupport::TempDirElsewhere();
  if (elsewhere == nullptr) GTEST_SKIP() << "no second file system";
  MakeTree();
  testsupport::RunOptions options = Options();
  options.env["DOS_DRIVE_D"] = elsewhere->path();
  const std::string data = Host(Data());
  const std::vector<std::string> calls = TracedRun({"/WD:\\"}, options);
  for (const bbsgen::Directory& directory : tree_.directories) {
    for (const char* kind : {".DIR", ".EXT"}) {
      SCOPED_TRACE(directory.filename + kind);
      const std::string listing = data + "/" + directory.filename + kind;
      const std::size_t placed = First(calls, [&](const std::string& c) {
        return Starts(c, "rename ") && c.ends_with(" " + listing);
      });
      ASSERT_LT(placed, calls.size()) << "the listing was never renamed into place";
      const std::string copy = calls[placed].substr(7, calls[placed].size() - 8 - listing.size());
      EXPECT_TRUE(copy.starts_with(data + "/")) << copy << " is not on the data directory's drive";
      const std::size_t synced =
          First(calls, [&](const std::string& c) { return c == "fsync " + copy; });
      EXPECT_LT(synced, placed) << "the copy was not on disk before it took the name";
    }
  }
}

TEST_F(DurabilityTest, AMoveAcrossFileSystemsLastsUnderItsNewNameBeforeTheOldGoes) {
  const std::unique_ptr<testsupport::TempDir> elsewhere = testsupport::TempDirElsewhere();
  if (elsewhere == nullptr) GTEST_SKIP() << "no second file system";
  MakeTree(1);
  fs::create_directory(elsewhere->path() + "/STORE");
  testsupport::RunOptions options = Options();
  options.env["DOS_DRIVE_D"] = elsewhere->path();
  const std::string storage = Host(elsewhere->path() + "/STORE");
  const std::vector<std::string> calls = TracedRun({"/MD:\\STORE"}, options);
  std::size_t moves = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!Starts(calls[i], "renameat2 " + storage + "/~move-")) continue;
    ++moves;
    const std::string temporary = calls[i].substr(10, calls[i].find(' ', 10) - 10);
    const std::size_t copied =
        First(calls, [&](const std::string& c) { return c == "fsync " + temporary; });
    EXPECT_LT(copied, i) << "the copy was not on disk before it took its name";
    const std::size_t named = First(
        calls, [&](const std::string& c) { return c == "fsync " + storage; }, i);
    const std::size_t gone = First(
        calls,
        [&](const std::string& c) {
          return Starts(c, "unlink ") && c.find("/FILES/") != std::string::npos;
        },
        i);
    EXPECT_LT(named, gone) << "the source went before its copy's name lasted";
  }
  EXPECT_GT(moves, 0u);
}

}  // namespace
