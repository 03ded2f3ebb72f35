// Moves into storage: a rename on one file system, a copy under a temporary name across file
// systems that keeps the file's permission bits, time and name as spelt on disk; a listed link
// moved or deleted as a link, never followed; and the temporaries a move cut short leaves
// removed by the next start and by the recovery.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

namespace fs = std::filesystem;

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

class MoveTest : public PassTest {
 protected:
  std::string Store() const { return Root() + "/STORE"; }

  // GAMES lists doom.zip (spelt so on disk), old, and YOUNG.ZIP, which stays.
  void MakeTree() {
    bbsgen::Directory& games = AddDirectory("GAMES");
    doom_ = File("DOOM.ZIP", 300 * kDay, 0);
    doom_.onDisk = false;
    young_ = File("YOUNG.ZIP", kDay, 0);
    games.files = {doom_, young_};
    WriteTree();
    bbsgen::WriteFile(OnDisk("GAMES", "doom.zip"), "doom");
    testsupport::SetFileTime(OnDisk("GAMES", "doom.zip"), doom_.daten);
    bbsgen::MakeDirs(Store());
  }

  // Storage in D:\STORE on another file system; false where the machine has none.
  bool StoreElsewhere(testsupport::RunOptions& options) {
    elsewhere_ = testsupport::TempDirElsewhere();
    if (elsewhere_ == nullptr) return false;
    options.env["DOS_DRIVE_D"] = elsewhere_->path();
    bbsgen::MakeDirs(Elsewhere());
    return true;
  }
  std::string Elsewhere() const { return elsewhere_->path() + "/STORE"; }

  void ExpectOnlyYoungListed(std::int64_t before) const {
    ExpectRebuilt(Listing("GAMES"), {young_}, before, std::time(nullptr));
  }

  bbsgen::Upload doom_;
  bbsgen::Upload young_;
  std::unique_ptr<testsupport::TempDir> elsewhere_;
};

TEST_F(MoveTest, OnOneFileSystemAMoveIsARenameThatKeepsTheNameAsSpeltOnDisk) {
  MakeTree();
  ASSERT_EQ(chmod(OnDisk("GAMES", "doom.zip").c_str(), 0640), 0);
  const struct stat source = StatOf(OnDisk("GAMES", "doom.zip"));
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull({"/MC:\\STORE"}).exitCode, 0) << LogText();

  EXPECT_EQ(NamesIn(Store()), std::vector<std::string>{"doom.zip"});
  const struct stat moved = StatOf(Store() + "/doom.zip");
  EXPECT_EQ(moved.st_ino, source.st_ino);  // the same file, not a copy
  EXPECT_EQ(moved.st_mode, source.st_mode);
  EXPECT_EQ(moved.st_mtime, source.st_mtime);
  EXPECT_FALSE(Exists(OnDisk("GAMES", "doom.zip")));
  ExpectOnlyYoungListed(before);
}

// The target is looked for without regard to case, in storage on this or another file system. The
// file that cannot go keeps its entry, and the run ends with errors.
TEST_F(MoveTest, ATargetOfTheSameNameInAnyCaseIsNeverReplaced) {
  testsupport::RunOptions elsewhere;
  const bool another = StoreElsewhere(elsewhere);
  for (const bool onAnother : {false, true}) {
    if (onAnother && !another) continue;
    SCOPED_TRACE(onAnother ? "another file system" : "one file system");
    tree_.directories.clear();
    fs::remove_all(Main());
    MakeTree();
    const std::string store = onAnother ? Elsewhere() : Store();
    bbsgen::WriteFile(store + "/DOOM.ZIP", "already stored");
    const std::string storage = onAnother ? "D:\\STORE" : "C:\\STORE";
    ASSERT_EQ(Cull({"/M" + storage}, "culler", elsewhere).exitCode, 32) << LogText();
    EXPECT_TRUE(PassLogged("ERR: " + storage + "\\doom.zip already exists.")) << LogText();
    EXPECT_EQ(Read(store + "/DOOM.ZIP"), "already stored");
    EXPECT_EQ(NamesIn(store), std::vector<std::string>{"DOOM.ZIP"});
    EXPECT_EQ(Read(OnDisk("GAMES", "doom.zip")), "doom");
    EXPECT_EQ(bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize).records.size(), 2u);
  }
}

// Across file systems the copy keeps the source's permission bits, never wider nor narrower than
// they were, its time and its name as spelt on disk; nothing else is left in storage.
TEST_F(MoveTest, ACopyToAnotherFileSystemKeepsItsModeTimeAndName) {
  testsupport::RunOptions options;
  if (!StoreElsewhere(options)) GTEST_SKIP() << "no second file system";
  for (const mode_t mode : {0600, 0640, 0664, 0750}) {
    SCOPED_TRACE(mode);
    tree_.directories.clear();
    fs::remove_all(Main());
    fs::remove_all(Elsewhere());
    bbsgen::MakeDirs(Elsewhere());
    MakeTree();
    ASSERT_EQ(chmod(OnDisk("GAMES", "doom.zip").c_str(), mode), 0);
    const std::int64_t before = std::time(nullptr);
    ASSERT_EQ(Cull({"/MD:\\STORE"}, "culler", options).exitCode, 0) << LogText();

    EXPECT_EQ(NamesIn(Elsewhere()), std::vector<std::string>{"doom.zip"});
    const struct stat copy = StatOf(Elsewhere() + "/doom.zip");
    EXPECT_EQ(copy.st_mode & 07777, mode);
    EXPECT_EQ(copy.st_mtime, doom_.daten);
    EXPECT_EQ(Read(Elsewhere() + "/doom.zip"), "doom");
    EXPECT_FALSE(Exists(OnDisk("GAMES", "doom.zip")));
    ExpectOnlyYoungListed(before);
  }
}

// Across file systems the copy is made under a temporary name inside the storage folder itself,
// never beside it: the storage folder may be a file system of its own whose parent takes nothing.
// The run is held at its own calls until the temporary appears there.
TEST_F(MoveTest, ACopyAcrossFileSystemsIsMadeInsideTheStorageFolder) {
  testsupport::RunOptions elsewhere;
  if (!StoreElsewhere(elsewhere)) GTEST_SKIP() << "no second file system";
  MakeTree();
  bbsgen::WriteFile(OnDisk("GAMES", "doom.zip"), std::string(256 * 1024, 'd'));
  testsupport::RunOptions options = Options();
  options.env["DOS_DRIVE_D"] = elsewhere.env["DOS_DRIVE_D"];
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.heldAtStart = true;
  testsupport::Process run(testsupport::Built("culler"), {"/C!", "/MD:\\STORE"}, options);
  const auto temporaryInStorage = [&] {
    for (const std::string& name : NamesIn(Elsewhere())) {
      if (name.starts_with("~move-")) return true;
    }
    return false;
  };
  EXPECT_TRUE(run.StepsUntil(temporaryInStorage, [] { return true; })) << LogText();
  run.Release();
  EXPECT_EQ(run.Wait().exitCode, 0) << LogText();
  EXPECT_EQ(NamesIn(Elsewhere()), std::vector<std::string>{"doom.zip"});
  EXPECT_EQ(NamesIn(elsewhere_->path()), std::vector<std::string>{"STORE"});
  EXPECT_FALSE(Exists(OnDisk("GAMES", "doom.zip")));
}

// A rename would move a folder whole: a listed name that names one is refused, whatever is in it,
// and its entry stays.
TEST_F(MoveTest, AListedNameThatIsAFolderIsNeverMoved) {
  MakeTree();
  fs::remove(OnDisk("GAMES", "doom.zip"));
  bbsgen::MakeDirs(OnDisk("GAMES", "doom.zip"));
  bbsgen::WriteFile(OnDisk("GAMES", "doom.zip") + "/inside.txt", "inside");
  ASSERT_EQ(Cull({"/MC:\\STORE"}).exitCode, 32) << LogText();
  EXPECT_TRUE(PassLogged("Cannot open C:\\BBS\\FILES\\GAMES\\DOOM.ZIP for reading.")) << LogText();
  EXPECT_EQ(Read(OnDisk("GAMES", "doom.zip") + "/inside.txt"), "inside");
  EXPECT_TRUE(NamesIn(Store()).empty());
}

// ---- A listed file that is a link to a file outside the tree ----------------------------------

struct LinkCase {
  const char* name;
  bool move;
  bool anotherFileSystem;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class LinkTest : public MoveTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, IsMovedOrDeletedAsALinkAndWhatItNamesStaysAsItWas) {
  const LinkCase& c = GetParam();
  testsupport::RunOptions options;
  if (c.anotherFileSystem && !StoreElsewhere(options)) GTEST_SKIP() << "no second file system";
  MakeTree();
  const std::string outside = Root() + "/secret.txt";
  bbsgen::WriteFile(outside, "not for the BBS");
  ASSERT_EQ(chmod(outside.c_str(), 0600), 0);
  fs::remove(OnDisk("GAMES", "doom.zip"));
  fs::create_symlink("../../../secret.txt", OnDisk("GAMES", "doom.zip"));

  std::vector<std::string> args;
  if (c.move) args.push_back(c.anotherFileSystem ? "/MD:\\STORE" : "/MC:\\STORE");
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull(args, "culler", options).exitCode, 0) << LogText();

  EXPECT_EQ(Read(outside), "not for the BBS");
  EXPECT_EQ(StatOf(outside).st_mode & 07777, 0600u);
  EXPECT_FALSE(fs::is_symlink(OnDisk("GAMES", "doom.zip")));
  EXPECT_FALSE(fs::exists(OnDisk("GAMES", "doom.zip")));
  const std::string store = c.anotherFileSystem ? Elsewhere() : Store();
  if (c.move) {
    EXPECT_EQ(NamesIn(store), std::vector<std::string>{"doom.zip"});
    ASSERT_TRUE(fs::is_symlink(store + "/doom.zip"));
    EXPECT_EQ(fs::read_symlink(store + "/doom.zip"), "../../../secret.txt");
  } else {
    EXPECT_TRUE(NamesIn(store).empty());
  }
  ExpectOnlyYoungListed(before);
}

INSTANTIATE_TEST_SUITE_P(Ways, LinkTest,
                         ::testing::Values(LinkCase{"Deleted", false, false},
                                           LinkCase{"MovedOnOneFileSystem", true, false},
                                           LinkCase{"MovedToAnotherFileSystem", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Temporaries of a move cut short ----------------------------------------------------------

// A copy under a temporary name of ours goes, at the next start with /M and in the recovery;
// names that only look like one stay.
TEST_F(MoveTest, ACopyLeftUnderATemporaryNameGoesAtTheNextStartAndInTheRecovery) {
  const std::vector<std::string> lookAlikes = {"~move-abc", "~move-abc1234", "~MOVE-ABC123",
                                               "move-abc123"};
  for (const bool recovery : {false, true}) {
    SCOPED_TRACE(recovery ? "recovery" : "next start");
    tree_.directories.clear();
    fs::remove_all(Main());
    fs::remove_all(Store());
    MakeTree();
    bbsgen::WriteFile(Store() + "/~move-x7Rq2a", "half a fi");
    for (const std::string& name : lookAlikes) bbsgen::WriteFile(Store() + "/" + name, "mine");
    if (recovery) {
      bbsgen::WriteFile(Main() + "/CULLER.BUP",
                        "\r\nThis file is used for CULLER crash recovery -- do *NOT* delete.\r\n"
                        "C:\\BBS\\\r\nC:\\STORE\r\n");
    }
    const testsupport::RunResult run = Cull({"/MC:\\STORE"});
    EXPECT_EQ(run.exitCode, recovery ? 17 : 0) << LogText();
    EXPECT_NE(LogText().find("Removing C:\\STORE\\~move-x7Rq2a, left by a run that was cut short."),
              std::string::npos)
        << LogText();
    EXPECT_FALSE(Exists(Store() + "/~move-x7Rq2a"));
    for (const std::string& name : lookAlikes) EXPECT_EQ(Read(Store() + "/" + name), "mine");
  }
}

}  // namespace
}  // namespace passtest
