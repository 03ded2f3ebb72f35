// Moving between folders: renames that never replace, links moved as links, copies made with
// their model's permission bits, and what one look at an entry tells.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "dos.h"
#include "dos_fixture.h"
#include "hostfs.h"

namespace {

namespace fs = std::filesystem;

// Base for the tests of moves: FILES is the place things come from and STORE the place they go to.
// Both lie in one temporary folder, mapped as C:, so a rename between them stays on one file
// system. Tests prepare and check files by host path and call the layer by DOS path, often in
// another letter case.
class MoveServiceTest : public DosTest {
 protected:
  void SetUp() override {
    MakeDir("FILES");
    MakeDir("STORE");
    Map('C');
  }
};

// The errors this program's renameat2 and linkat give, as a file system without renameat2's flag
// or without second names gives them; 0 for the real calls.
int renameat2Error = 0;
int linkatError = 0;

}  // namespace

// Being defined in the program itself, this takes the place of the C library's function of the
// same name, and RTLD_NEXT finds the real one behind it. It has to stand outside the unnamed
// namespace, which would give it internal linkage and leave callers elsewhere with the library's
// version.
extern "C" int renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned flags) {
  static const auto next = reinterpret_cast<int (*)(int, const char*, int, const char*, unsigned)>(
      dlsym(RTLD_NEXT, "renameat2"));
  // Failing before the real call leaves the disk untouched, as a refusal by the kernel would.
  if (renameat2Error != 0) {
    errno = renameat2Error;
    return -1;
  }
  return next(fromDir, from, toDir, to, flags);
}

extern "C" int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  static const auto next = reinterpret_cast<int (*)(int, const char*, int, const char*, int)>(
      dlsym(RTLD_NEXT, "linkat"));
  if (linkatError != 0) {
    errno = linkatError;
    return -1;
  }
  return next(fromDir, from, toDir, to, flags);
}

namespace {

struct FileSystem {
  const char* name;
  int renameat2Error;
  int linkatError;
};
// GoogleTest finds this by the argument's namespace; without it a failing case would be shown as
// the raw bytes of the struct.
void PrintTo(const FileSystem& f, std::ostream* os) { *os << f.name; }

class RenameNewTest : public MoveServiceTest, public ::testing::WithParamInterface<FileSystem> {
 protected:
  void SetUp() override {
    // This override hides the base's version, so without the explicit call there would be no
    // folders and no drive C.
    MoveServiceTest::SetUp();
    renameat2Error = GetParam().renameat2Error;
    linkatError = GetParam().linkatError;
  }
  // The two errors are globals that outlive the test object; left set, they would also fail the
  // renames of later tests in the same process.
  void TearDown() override { renameat2Error = linkatError = 0; }
};

TEST_P(RenameNewTest, MovesAndNeverReplacesANameInAnyCase) {
  WriteFile("FILES/doom.zip", "doom");
  WriteFile("FILES/quake.zip", "quake");
  WriteFile("STORE/QUAKE.ZIP", "stored");
  ASSERT_EQ(dos::RenameNew("C:\\FILES\\DOOM.ZIP", "C:\\STORE\\doom.zip"), 0);
  EXPECT_EQ(ReadFile("STORE/doom.zip"), "doom");
  EXPECT_FALSE(HostExists("FILES/doom.zip"));

  // A host that tells case apart sees no clash between quake.zip and QUAKE.ZIP, so EEXIST has to
  // come from the layer's own comparison of names, not from the kernel.
  EXPECT_EQ(dos::RenameNew("C:\\FILES\\quake.zip", "C:\\STORE\\quake.zip"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile("STORE/QUAKE.ZIP"), "stored");
  EXPECT_EQ(ReadFile("FILES/quake.zip"), "quake");
}

// The same outcome is expected in all four cases. The last refuses both calls, so a move must
// succeed with neither at hand. The names become part of the test names, which is why they hold
// letters and digits only.
INSTANTIATE_TEST_SUITE_P(FileSystems, RenameNewTest,
                         ::testing::Values(FileSystem{"Linux", 0, 0},
                                           FileSystem{"WithoutRenameFlags", EINVAL, 0},
                                           FileSystem{"WithoutRenameat2", ENOSYS, 0},
                                           FileSystem{"WithoutSecondNames", EINVAL, EPERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MoveServiceTest, RenameNewAcrossFileSystemsFailsWithEXDEV) {
  const std::unique_ptr<testsupport::TempDir> elsewhere = testsupport::TempDirElsewhere();
  if (elsewhere == nullptr) GTEST_SKIP() << "no second file system";
  // Map only reaches paths inside the test's own folder, so the variable is set directly; the
  // fixture's destructor clears it with the others.
  setenv("DOS_DRIVE_D", elsewhere->path().c_str(), 1);
  WriteFile("FILES/doom.zip", "doom");
  EXPECT_EQ(dos::RenameNew("C:\\FILES\\doom.zip", "D:\\doom.zip"), -1);
  EXPECT_EQ(errno, EXDEV);
  EXPECT_EQ(ReadFile("FILES/doom.zip"), "doom");
}

TEST_F(MoveServiceTest, LinksAreRenamedAndCopiedAsLinks) {
  WriteFile("secret.txt", "secret");
  // The relative target resolves from FILES and STORE alike, as both are one level deep; the
  // checks compare the link's text, which must arrive unchanged.
  fs::create_symlink("../secret.txt", Host("FILES/a.zip"));
  fs::create_symlink("../secret.txt", Host("FILES/b.zip"));
  ASSERT_EQ(dos::RenameNew("C:\\FILES\\A.ZIP", "C:\\STORE\\a.zip"), 0);
  EXPECT_EQ(fs::read_symlink(Host("STORE/a.zip")), "../secret.txt");

  ASSERT_EQ(dos::CopyLink("C:\\FILES\\B.ZIP", "C:\\STORE\\b.zip"), 0);
  EXPECT_EQ(fs::read_symlink(Host("STORE/b.zip")), "../secret.txt");
  EXPECT_EQ(dos::CopyLink("C:\\FILES\\B.ZIP", "C:\\STORE\\B.ZIP"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile("secret.txt"), "secret");
}

TEST_F(MoveServiceTest, CreateLikeGivesTheModelsBitsWhateverTheUmask) {
  WriteFile("FILES/model", "");
  const int model = dos::Open("C:\\FILES\\MODEL", dos::kRead);
  ASSERT_GE(model, 0);
  // With this mask a plain creation asking for 0644 would end up as 0600, so the bits can't come
  // from the creation mode alone.
  const mode_t saved = umask(077);
  for (const mode_t mode : {0600, 0644, 0660, 0750}) {
    ASSERT_EQ(chmod(Host("FILES/model").c_str(), mode), 0);
    // The number is written in decimal: 0600 gives COPY384 and 0644 gives COPY420. The host path
    // below is built the same way, so the two agree.
    const std::string name = "C:\\STORE\\COPY" + std::to_string(mode);
    const int copy = dos::CreateLike(name.c_str(), model);
    ASSERT_GE(copy, 0) << mode;
    dos::Close(copy);
    struct stat st {};
    ASSERT_EQ(stat(Host("STORE/COPY" + std::to_string(mode)).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(dos::CreateLike(name.c_str(), model), -1);  // never over an existing file
    EXPECT_EQ(errno, EEXIST);
  }
  umask(saved);
  dos::Close(model);
}

TEST_F(MoveServiceTest, LookAtTellsTheNameOnDiskAndWhatTheEntryIs) {
  WriteFile("FILES/doom.zip", "doom");
  WriteFile("FILES/locked.zip", "locked");
  MakeReadOnly("FILES/locked.zip");
  fs::create_symlink("locked.zip", Host("FILES/link.zip"));
  fs::create_symlink("nothing.zip", Host("FILES/dangling.zip"));
  MakeDir("FILES/Folder");

  dos::EntryFacts facts;
  ASSERT_TRUE(dos::LookAt("C:\\FILES\\DOOM.ZIP", facts));
  EXPECT_EQ(facts.name, "doom.zip");
  EXPECT_FALSE(facts.link || facts.directory || facts.readOnly);
  ASSERT_TRUE(dos::LookAt("C:\\FILES\\LINK.ZIP", facts));
  // The read-only answer comes from locked.zip, which the link names, while the link flag
  // describes the entry itself.
  EXPECT_TRUE(facts.link && facts.readOnly);
  ASSERT_TRUE(dos::LookAt("C:\\FILES\\FOLDER", facts));
  EXPECT_TRUE(facts.directory);
  EXPECT_EQ(facts.name, "Folder");
  EXPECT_FALSE(dos::LookAt("C:\\FILES\\DANGLING.ZIP", facts));
  EXPECT_FALSE(dos::LookAt("C:\\FILES\\MISSING.ZIP", facts));
  EXPECT_EQ(errno, ENOENT);

  dos::EntryFacts store;
  ASSERT_TRUE(dos::LookAt("C:\\STORE", store));
  ASSERT_TRUE(dos::LookAt("C:\\FILES\\DOOM.ZIP", facts));
  EXPECT_EQ(facts.volume, store.volume);
}

}  // namespace

namespace {

// A name is taken in storage whatever answers the lookup: the first looks, or the index the
// folder gets once many names were found there, kept by its watch or by its time stamps; and
// whatever another program does to the folder meanwhile.
class NameTakenTest : public MoveServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    // Chosen before any lookup, so that the folder's index is kept in the way under test from the
    // start.
    dos::detail::WatchDirectories(GetParam());
    MoveServiceTest::SetUp();
  }
  void TearDown() override { dos::detail::WatchDirectories(true); }
};

TEST_P(NameTakenTest, AnyEntryOfTheNameInAnyCaseTakesIt) {
  for (int i = 0; i < 40; ++i) WriteFile("STORE/F" + std::to_string(i) + ".ZIP", "");
  WriteFile("STORE/doom.zip", "doom");
  fs::create_symlink("nothing.zip", Host("STORE/DANGLING.ZIP"));
  MakeDir("STORE/FOLDER");
  for (int round = 0; round < 2; ++round) {  // the second one through the folder's index
    for (int i = 0; i < 40; ++i) {
      EXPECT_TRUE(dos::NameTaken(("C:\\STORE\\F" + std::to_string(i) + ".ZIP").c_str()));
    }
    EXPECT_TRUE(dos::NameTaken("C:\\STORE\\DOOM.ZIP"));
    // A dangling link still occupies its name, although LookAt reports failure for such an entry.
    EXPECT_TRUE(dos::NameTaken("C:\\STORE\\DANGLING.ZIP"));
    EXPECT_TRUE(dos::NameTaken("C:\\STORE\\FOLDER"));
    EXPECT_FALSE(dos::NameTaken("C:\\STORE\\QUAKE.ZIP"));
  }
  // Both changes bypass the layer, so it must notice them itself: QUAKE.ZIP was just answered as
  // free and DOOM.ZIP as taken, and both answers have to turn round.
  WriteFile("STORE/Quake.Zip", "put there by another program");
  ASSERT_EQ(unlink(Host("STORE/doom.zip").c_str()), 0);
  EXPECT_TRUE(dos::NameTaken("C:\\STORE\\QUAKE.ZIP"));
  EXPECT_FALSE(dos::NameTaken("C:\\STORE\\DOOM.ZIP"));
}

INSTANTIATE_TEST_SUITE_P(Indexes, NameTakenTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Watched" : "ByTimeStamps"; });

}  // namespace
