// A move of a large file onto another file system killed at moments through the copy, each told
// by what storage visibly holds: the copy begun, half written, whole, given its name. After the
// kill the file is whole under one name at least and never half under its own, the next start
// removes the partial copy, and the run after it ends with the file in storage, whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "bbsgen.h"
#include "run.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kDay = 86400;
constexpr std::size_t kSize = 24 << 20;

// What storage holds during the move.
struct Seen {
  std::uintmax_t temporary = 0;  // bytes in our temporary copy, 0 before it appears
  bool begun = false;            // the temporary has appeared
  bool named = false;            // the file is under its final name
};

struct Moment {
  const char* name;
  std::function<bool(const Seen&)> reached;
};
void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

const Moment kMoments[] = {
    {"CopyBegun", [](const Seen& s) { return s.begun; }},
    {"CopyHalfWritten", [](const Seen& s) { return s.temporary >= kSize / 2; }},
    {"CopyWhole", [](const Seen& s) { return s.temporary == kSize; }},
    {"CopyNamed", [](const Seen& s) { return s.named; }},
};

class MoveKillTest : public testsupport::BbsTest, public ::testing::WithParamInterface<Moment> {
 protected:
  std::string Source() const { return Main() + "/FILES/GAMES/BIG.ZIP"; }
  std::string Store() const { return elsewhere_->path() + "/STORE"; }

  void MakeTree() {
    fs::remove_all(Main());
    fs::remove_all(Store());
    fs::create_directories(Store());
    bbsgen::Tree tree;
    tree.root = Root();
    bbsgen::Upload big;
    big.stored = bbsgen::StoredName("BIG.ZIP");
    big.daten = static_cast<std::uint32_t>(std::time(nullptr) - 300 * kDay);
    big.onDisk = false;
    tree.directories = {{"Games", "GAMES", {big}, true}};
    bbsgen::WriteTree(tree);
    contents_.resize(kSize);
    for (std::size_t i = 0; i < kSize; ++i) contents_[i] = static_cast<char>('a' + i % 23);
    bbsgen::WriteFile(Source(), contents_);
  }

  Seen Look() const {
    Seen seen;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(Store(), error)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("~move-")) {
        seen.begun = true;
        seen.temporary = entry.file_size(error);
      }
      if (name == "BIG.ZIP") seen.named = true;
    }
    return seen;
  }

  testsupport::RunOptions MoveOptions() const {
    testsupport::RunOptions options = Options();
    options.env["DOS_DRIVE_D"] = elsewhere_->path();
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    return options;
  }

  // Runs the move and kills the run at the moment, held by the tracer at its system calls while
  // storage is looked at, so that the moment cannot pass unseen. False when the run got past its
  // work first.
  bool KillAtTheMoment() {
    testsupport::RunOptions options = MoveOptions();
    options.heldAtStart = true;
    testsupport::Process run(testsupport::Built("culler"), {"/C!", "/Q", "/MD:\\STORE"}, options);
    const bool reached = run.StepsUntil([&] { return GetParam().reached(Look()); },
                                        [] { return true; }, std::chrono::minutes(4));
    run.Kill(SIGKILL);
    return reached && run.Wait().exitCode == 128 + SIGKILL && fs::exists(Main() + "/CULLER.BUP");
  }

  std::unique_ptr<testsupport::TempDir> elsewhere_ = testsupport::TempDirElsewhere();
  std::string contents_;
};

TEST_P(MoveKillTest, LeavesTheFileWholeAndNoHalfCopy) {
  if (elsewhere_ == nullptr) GTEST_SKIP() << "no second file system";
  MakeTree();
  ASSERT_TRUE(KillAtTheMoment()) << "the move was over before " << GetParam().name;

  // Under its own name the file is whole wherever it is.
  const bool inStorage = fs::exists(Store() + "/BIG.ZIP");
  if (inStorage) {
    EXPECT_EQ(bbsgen::ReadFile(Store() + "/BIG.ZIP"), contents_);
  }
  if (fs::exists(Source())) {
    EXPECT_EQ(bbsgen::ReadFile(Source()), contents_);
  }
  EXPECT_TRUE(inStorage || fs::exists(Source()));

  // The listing that no longer names it was placed before the move began: the next start
  // finishes the move (a copy named before the kill is the file, and only the source goes) and
  // removes a partial copy. A kill that came once the move was over left nothing to finish: a run
  // without a backup then ends the start with 17.
  testsupport::RunResult recovery =
      testsupport::Run("culler", {"/C!", "/Q", "/MD:\\STORE"}, MoveOptions());
  EXPECT_TRUE(recovery.exitCode == 26 || recovery.exitCode == 17) << LogText();
  EXPECT_FALSE(fs::exists(Main() + "/CULLER.BUP")) << recovery.out;
  std::vector<std::string> stored;
  for (const auto& entry : fs::directory_iterator(Store())) {
    stored.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(stored, std::vector<std::string>{"BIG.ZIP"});
  EXPECT_EQ(bbsgen::ReadFile(Store() + "/BIG.ZIP"), contents_);
  EXPECT_FALSE(fs::exists(Source()));

  // A run after it has nothing more to do.
  const testsupport::RunResult after =
      testsupport::Run("culler", {"/C!", "/Q", "/MD:\\STORE"}, MoveOptions());
  EXPECT_EQ(after.exitCode, 0) << LogText();
  EXPECT_EQ(bbsgen::ReadFile(Store() + "/BIG.ZIP"), contents_);
}

INSTANTIATE_TEST_SUITE_P(Moments, MoveKillTest, ::testing::ValuesIn(kMoments),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
