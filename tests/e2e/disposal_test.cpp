// What happens on disk to the files of entries that go: moved into storage with their time
// stamps, refused when there is no room or the target exists, never touched outside their
// directory, never lost to a copy that fails part way; and a work drive that fills up.
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

using testsupport::RunResult;

const std::string kGames = "C:\\BBS\\FILES\\GAMES\\";

std::int64_t ModifiedAt(const std::string& hostPath) {
  struct stat st {};
  return stat(hostPath.c_str(), &st) == 0 ? st.st_mtime : -1;
}

class DisposalTest : public PassTest {
 protected:
  std::string Store() const { return Root() + "/STORE"; }

  // Storage in D:\STORE on another file system, where a move copies; false (the test skipped)
  // where the machine has none.
  bool StoreElsewhere(testsupport::RunOptions& options) {
    elsewhere_ = testsupport::TempDirElsewhere();
    if (elsewhere_ == nullptr) return false;
    options.env["DOS_DRIVE_D"] = elsewhere_->path();
    bbsgen::MakeDirs(Elsewhere());
    return true;
  }
  std::string Elsewhere() const { return elsewhere_->path() + "/STORE"; }

  // Gives a listed file real contents (the tree writes them sparse), keeping its time stamp.
  void Fill(const std::string& hostPath, const std::string& bytes) const {
    const std::int64_t stamp = ModifiedAt(hostPath);
    bbsgen::WriteFile(hostPath, bytes);
    testsupport::SetFileTime(hostPath, stamp);
  }

  std::unique_ptr<testsupport::TempDir> elsewhere_;
};

TEST_F(DisposalTest, MovesIntoStorageWithTheTimeStampAndRefusesAnExistingTarget) {
  bbsgen::Directory& games = AddDirectory("GAMES");
  const auto old = File("OLD.ZIP", 300 * kDay, 0);
  const auto clash = File("CLASH.ZIP", 300 * kDay, 0);
  auto gone = File("GONE.ZIP", 300 * kDay, 0);
  gone.onDisk = false;
  const auto young = File("YOUNG.ZIP", kDay, 0);
  games.files = {old, clash, gone, young};
  WriteTree();
  Fill(OnDisk("GAMES", "OLD.ZIP"), "the old game");
  bbsgen::MakeDirs(Store());
  bbsgen::WriteFile(Store() + "/CLASH.ZIP", "already stored");

  const std::int64_t before = std::time(nullptr);
  const RunResult run = Cull({"/MC:\\STORE"});
  EXPECT_EQ(run.exitCode, 32);
  EXPECT_NE(run.err.find("files that could not go: CLASH   .ZIP"), std::string::npos) << run.err;

  // What cannot go is known as the entries are judged; the moves are made once the listing that
  // no longer names them is in place.
  EXPECT_EQ(PassLines(), (std::vector<std::string>{
                             std::string(kDots) + "Processing dir : GAMES",
                             "ERR: C:\\STORE\\CLASH.ZIP already exists.",
                             "     The entry of CLASH   .ZIP stays in GAMES.",
                             // Neither the .EXT nor GONE.ZIP is there: no error of the run.
                             "C:\\BBS\\DATA\\GAMES.EXT is not there: no descriptions to keep.",
                             "Not Moving: " + kGames + "GONE.ZIP does not exist",
                             "Moving (to C:\\STORE) OLD     .ZIP: (300 d.o. - 0 d/l's)",
                         }));
  // Stored under its name without blanks, with its contents and last-write time.
  EXPECT_EQ(Read(Store() + "/OLD.ZIP"), "the old game");
  EXPECT_EQ(ModifiedAt(Store() + "/OLD.ZIP"), old.daten);
  EXPECT_FALSE(Exists(OnDisk("GAMES", "OLD.ZIP")));
  // The clash leaves both files as they were, and the entry of the one that cannot go listed.
  EXPECT_EQ(Read(Store() + "/CLASH.ZIP"), "already stored");
  EXPECT_TRUE(Exists(OnDisk("GAMES", "CLASH.ZIP")));
  ExpectRebuilt(Listing("GAMES"), {clash, young}, before, std::time(nullptr));
}

TEST_F(DisposalTest, NoRemoveWinsOverMove) {
  AddDirectory("GAMES").files = {File("OLD.ZIP", 300 * kDay, 0)};
  WriteTree();
  bbsgen::MakeDirs(Store());
  ASSERT_EQ(Cull({"/MC:\\STORE", "/R!"}).exitCode, 0);
  EXPECT_TRUE(PassLogged("Not removing OLD     .ZIP: (300 d.o. - 0 d/l's)"));
  EXPECT_TRUE(Exists(OnDisk("GAMES", "OLD.ZIP")));
  EXPECT_FALSE(Exists(Store() + "/OLD.ZIP"));
}

// A file that cannot be deleted stays and is reported, and its entry is put back: the run ends
// with errors, naming it.
TEST_F(DisposalTest, DeletionLeavesAReadOnlyFileListedAndSaysSo) {
  const auto old = File("OLD.ZIP", 300 * kDay, 0);
  const auto keep = File("KEEPME.ZIP", 300 * kDay, 0);
  AddDirectory("GAMES").files = {old, keep};
  WriteTree();
  ASSERT_EQ(chmod(OnDisk("GAMES", "KEEPME.ZIP").c_str(), 0444), 0);
  const RunResult run = Cull({});
  EXPECT_EQ(run.exitCode, 32);
  EXPECT_NE(run.err.find("files that could not go: KEEPME  .ZIP"), std::string::npos) << run.err;
  EXPECT_FALSE(Exists(OnDisk("GAMES", "OLD.ZIP")));
  EXPECT_TRUE(Exists(OnDisk("GAMES", "KEEPME.ZIP")));
  EXPECT_EQ(PassLines(), (std::vector<std::string>{
                             std::string(kDots) + "Processing dir : GAMES",
                             "Deleting OLD     .ZIP: (300 d.o. - 0 d/l's)",
                             "Deleting KEEPME  .ZIP: (300 d.o. - 0 d/l's)",
                             "ERR: Could not delete " + kGames + "KEEPME.ZIP (Permission denied).",
                             "     The entries of KEEPME  .ZIP stay in GAMES.",
                         }));
  EXPECT_EQ(Totals()[0], "\xAF\xAF\xAF Total number of files removed 1 (0k).");
  // The entry of the file that stayed is listed as it was.
  const bbsgen::Listing listing = bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize);
  ASSERT_EQ(listing.records.size(), 1u);
  EXPECT_EQ(listing.records[0].stored, keep.stored);
}

// Without a drive letter the room is that of the file system holding the storage directory;
// the run goes on in the BBS main directory afterwards.
TEST_F(DisposalTest, MovesIntoStorageNamedWithoutADrive) {
  AddDirectory("GAMES").files = {File("OLD.ZIP", 300 * kDay, 0), File("NEW.ZIP", kDay, 0)};
  WriteTree();
  Fill(OnDisk("GAMES", "OLD.ZIP"), "the old game");
  bbsgen::MakeDirs(Store());
  const RunResult run = Cull({"/M\\STORE"});
  ASSERT_EQ(run.exitCode, 0) << run.out;
  EXPECT_EQ(Read(Store() + "/OLD.ZIP"), "the old game");
  EXPECT_FALSE(Exists(OnDisk("GAMES", "OLD.ZIP")));
  EXPECT_EQ(bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize).count, 1u);
  EXPECT_FALSE(Exists(Main() + "/CULLER.BUP"));
  ExpectNoWorkFiles(Main());
}

// A file larger than the free space of the storage drive on another file system (sparse, so
// that it costs nothing).
TEST_F(DisposalTest, TooLittleRoomInStorageKeepsTheFile) {
  testsupport::RunOptions options;
  if (!StoreElsewhere(options)) GTEST_SKIP() << "no second file system";
  AddDirectory("GAMES").files = {File("BIG.ZIP", 300 * kDay, 0)};
  WriteTree();
  struct statvfs disk {};
  ASSERT_EQ(statvfs(Elsewhere().c_str(), &disk), 0);
  const std::uintmax_t larger =
      std::uintmax_t(disk.f_bavail) * disk.f_frsize + (std::uintmax_t{1} << 30);
  std::error_code error;
  std::filesystem::resize_file(OnDisk("GAMES", "BIG.ZIP"), larger, error);
  if (error) GTEST_SKIP() << "this file system holds no sparse file of " << larger << " bytes";

  ASSERT_EQ(Cull({"/MD:\\STORE"}, "culler", options).exitCode, 32);
  EXPECT_TRUE(PassLogged("ERR: Cannot move " + kGames + "BIG.ZIP to D:\\STORE"));
  EXPECT_TRUE(PassLogged("     Not enough room on destination."));
  EXPECT_TRUE(Exists(OnDisk("GAMES", "BIG.ZIP")));
  EXPECT_TRUE(std::filesystem::is_empty(Elsewhere()));
  EXPECT_EQ(bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize).count, 1u);
}

// The destination fills up while the file is copied: the copy goes, the file stays.
TEST_F(DisposalTest, AMoveThatFailsPartWayKeepsTheSource) {
  testsupport::RunOptions options;
  if (!StoreElsewhere(options)) GTEST_SKIP() << "no second file system";
  AddDirectory("GAMES").files = {File("BIG.ZIP", 300 * kDay, 0), File("SMALL.ZIP", 300 * kDay, 0)};
  WriteTree();
  const std::string contents(200 * 1024, 'b');
  Fill(OnDisk("GAMES", "BIG.ZIP"), contents);
  Fill(OnDisk("GAMES", "SMALL.ZIP"), "small");

  options.fileSizeLimit = 64 * 1024;
  ASSERT_EQ(Cull({"/MD:\\STORE"}, "culler", options).exitCode, 32);
  EXPECT_TRUE(PassLogged("ERR: Could not copy " + kGames + "BIG.ZIP to D:\\STORE\\BIG.ZIP"));
  EXPECT_TRUE(PassLogged("     The partial copy was deleted; the file stays where it was."));
  EXPECT_EQ(Read(OnDisk("GAMES", "BIG.ZIP")), contents);
  EXPECT_EQ(Read(Elsewhere() + "/SMALL.ZIP"), "small");
  EXPECT_FALSE(Exists(OnDisk("GAMES", "SMALL.ZIP")));
  // Nothing else is left in storage: no partial copy under any name.
  std::vector<std::string> stored;
  for (const auto& entry : std::filesystem::directory_iterator(Elsewhere())) {
    stored.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(stored, std::vector<std::string>{"SMALL.ZIP"});
  // The file that stayed is listed again.
  const bbsgen::Listing listing = bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize);
  ASSERT_EQ(listing.records.size(), 1u);
  EXPECT_EQ(bbsgen::DiskName(listing.records[0].stored), "BIG.ZIP");
}

// Two directories, with a third between them, list one file that goes in both: it leaves the
// first listing and stays on disk until the last listing that names it is placed. A stop after the
// first leaves the other listing, and so the file, as they were.
TEST_F(DisposalTest, AFileTwoListingsNameGoesOnlyWithTheLastOfThem) {
  const auto shared = File("SHARED.ZIP", 300 * kDay, 0);
  AddDirectory("GAMES").files = {shared, File("YOUNG.ZIP", kDay, 0)};
  AddDirectory("UTILS").files = {File("U.ZIP", kDay, 0)};
  WriteTree();
  bbsgen::WriteFile(DataFile("DIRS.DAT"),
                    Read(DataFile("DIRS.DAT")) +
                        bbsgen::DirectoryRecord("More games", "MORE", "C:\\BBS\\FILES\\GAMES\\"));
  const std::string more =
      bbsgen::MarkerRecord(1, tree_.recordSize) + bbsgen::UploadRecord(shared, tree_.recordSize);
  bbsgen::WriteFile(DataFile("MORE.DIR"), more);

  testsupport::RunOptions options = Options();
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.heldAtStart = true;
  testsupport::Process run(testsupport::Built("culler"), {"/C!", "/Z"}, options);
  // GAMES is placed and its files are going.
  const auto gamesPlaced = [&] {
    for (const std::string& name : testsupport::NamesIn(Data())) {
      if (name.starts_with("CLR") && Exists(Data() + "/" + name + "/GAMES.OLD")) return true;
    }
    return false;
  };
  ASSERT_TRUE(run.StepsUntil(gamesPlaced, [] { return true; })) << LogText();
  run.Release(SIGINT);
  EXPECT_EQ(run.Wait().exitCode, 35) << LogText();
  EXPECT_TRUE(PassLogged("Not removing SHARED  .ZIP: (300 d.o. - 0 d/l's)")) << LogText();
  EXPECT_TRUE(
      PassLogged("     " + kGames + "SHARED.ZIP stays on disk until MORE no longer lists it."))
      << LogText();
  EXPECT_EQ(bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize).records.size(), 1u);
  EXPECT_EQ(Read(DataFile("MORE.DIR")), more);
  EXPECT_TRUE(Exists(OnDisk("GAMES", "SHARED.ZIP")));

  // The next run takes it off the last listing, and only then off the disk.
  ASSERT_EQ(Cull({"/Z"}).exitCode, 0) << LogText();
  EXPECT_EQ(bbsgen::ParseListing(Read(DataFile("MORE.DIR")), tree_.recordSize).count, 0u);
  EXPECT_FALSE(Exists(OnDisk("GAMES", "SHARED.ZIP")));
}

// A file that an earlier directory of its folder keeps stays when a later one's entry of it goes:
// by its date on disk both entries are as old, and the earlier one's downloads are exactly the
// count that keeps a file; or the earlier directory is left alone, its listing of the other
// record size.
TEST_F(DisposalTest, AFileAnEarlierListingOfItsFolderKeepsStays) {
  struct Keeper {
    const char* name;
    std::vector<std::string> args;
    std::size_t recordSize;  // of the earlier listing
    std::uint16_t downloads;
  };
  for (const Keeper& k : {Keeper{"downloads at the count", {"/T"}, 146, 12},
                          Keeper{"a listing of the other size", {}, 144, 0}}) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(Main());
    tree_.directories.clear();
    const auto going = File("SHARED.ZIP", 300 * kDay, 11);
    AddDirectory("GAMES").files = {File("YOUNG.ZIP", kDay, 0)};
    AddDirectory("UTILS").files = {going};
    WriteTree();
    testsupport::SetFileTime(OnDisk("UTILS", "SHARED.ZIP"), now_ - 300 * kDay);
    // MORE, first in DIRS.DAT, lists the file in UTILS's folder too.
    auto kept = File("SHARED.ZIP", 300 * kDay, k.downloads);
    bbsgen::WriteFile(DataFile("DIRS.DAT"),
                      bbsgen::DirectoryRecord("More", "MORE", "C:\\BBS\\FILES\\UTILS\\") +
                          Read(DataFile("DIRS.DAT")));
    const std::string more =
        bbsgen::MarkerRecord(1, k.recordSize) + bbsgen::UploadRecord(kept, k.recordSize);
    bbsgen::WriteFile(DataFile("MORE.DIR"), more);

    std::vector<std::string> args = k.args;
    args.push_back("/Z");
    const RunResult run = Cull(args);
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 32) << LogText();
    EXPECT_TRUE(Exists(OnDisk("UTILS", "SHARED.ZIP"))) << LogText();
    EXPECT_TRUE(PassLogged("     " + std::string("C:\\BBS\\FILES\\UTILS\\") +
                           "SHARED.ZIP stays on disk: an entry in MORE that stays lists it."))
        << LogText();
    const std::string after = Read(DataFile("MORE.DIR"));
    EXPECT_EQ(after.substr(k.recordSize), more.substr(k.recordSize));  // its entry stays
  }
}

// A path as long as WWIV allows (79 characters and its separator) and a name of twelve: the file
// goes as any other, and the one beside it that stays listed stays on disk.
TEST_F(DisposalTest, AFileUnderTheLongestPathWwivAllowsGoes) {
  AddDirectory("GAMES").files = {File("YOUNG.ZIP", kDay, 0)};
  WriteTree();
  const std::string folder(66, 'A');
  const std::string path = "C:\\BBS\\FILES\\" + folder + "\\";  // 80 characters
  ASSERT_EQ(path.size(), 80u);
  bbsgen::MakeDirs(Main() + "/FILES/" + folder);
  bbsgen::WriteFile(Main() + "/FILES/" + folder + "/LONGNAME.ZIP", "the listed file");
  bbsgen::WriteFile(Main() + "/FILES/" + folder + "/KEEPME.ZIP", "a file that stays");
  bbsgen::WriteFile(DataFile("DIRS.DAT"),
                    Read(DataFile("DIRS.DAT")) + bbsgen::DirectoryRecord("Long", "LONG", path));
  const std::string kept = bbsgen::UploadRecord(File("KEEPME.ZIP", kDay, 0), tree_.recordSize);
  bbsgen::WriteFile(
      DataFile("LONG.DIR"),
      bbsgen::MarkerRecord(2, tree_.recordSize) +
          bbsgen::UploadRecord(File("LONGNAME.ZIP", 300 * kDay, 0), tree_.recordSize) + kept);

  const RunResult run = Cull({"/Z"});
  EXPECT_EQ(run.exitCode, 0) << LogText();
  EXPECT_TRUE(PassLogged("Deleting LONGNAME.ZIP: (300 d.o. - 0 d/l's)")) << LogText();
  EXPECT_FALSE(Exists(Main() + "/FILES/" + folder + "/LONGNAME.ZIP"));
  EXPECT_EQ(Read(Main() + "/FILES/" + folder + "/KEEPME.ZIP"), "a file that stays");
  EXPECT_EQ(Read(DataFile("LONG.DIR")).substr(tree_.recordSize), kept);
}

// ---- Listed names that point outside the directory --------------------------------------------

struct UnsafeCase {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const UnsafeCase& c, std::ostream* os) { *os << c.name; }

class UnsafeNameTest : public DisposalTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeNameTest, LeavesTheFileAloneAndDelists) {
  // Each listed name would reach a file outside the directory if it were taken as a path.
  const std::vector<std::pair<std::string, std::string>> names{
      {"..\\VIC.TXT", Main() + "/FILES/VIC.TXT"},
      {"C:VIC.TXT", Main() + "/VIC.TXT"},
      {"SUB/VIC.TXT", OnDisk("GAMES", "SUB/VIC.TXT")},
      {"..", Main() + "/FILES"},
  };
  bbsgen::Directory& games = AddDirectory("GAMES");
  for (const auto& [stored, victim] : names) {
    auto upload = File("X", 300 * kDay, 0);
    upload.stored = stored;
    upload.onDisk = false;
    games.files.push_back(upload);
  }
  WriteTree();
  bbsgen::MakeDirs(OnDisk("GAMES", "SUB"));
  bbsgen::MakeDirs(Store());
  for (const auto& [stored, victim] : names) {
    if (stored != "..") bbsgen::WriteFile(victim, "not to be touched");
  }

  ASSERT_EQ(Cull(GetParam().args).exitCode, 0);
  for (const auto& [stored, victim] : names) {
    EXPECT_TRUE(PassLogged("ERR: " + kGames + stored +
                           " is not a plain file name, the file is left alone."))
        << stored;
    if (stored != "..") {
      EXPECT_EQ(Read(victim), "not to be touched") << stored;
    }
  }
  EXPECT_TRUE(std::filesystem::is_empty(Store()));
  // The entries leave the listing and count as removed, as any entry whose file stays does.
  EXPECT_EQ(bbsgen::ParseListing(Listing("GAMES"), tree_.recordSize).count, 0u);
  EXPECT_EQ(Totals()[0], "\xAF\xAF\xAF Total number of files removed 4 (0k).");
}

INSTANTIATE_TEST_SUITE_P(Modes, UnsafeNameTest,
                         ::testing::Values(UnsafeCase{"Delete", {}},
                                           UnsafeCase{"Move", {"/MC:\\STORE"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A work drive that fills up ---------------------------------------------------------------

TEST_F(DisposalTest, AListingThatCannotBeRebuiltWholeIsLeftAsItWas) {
  // GAMES: 60 staying files (more than the work drive takes), then three that would go.
  bbsgen::Directory& games = AddDirectory("GAMES");
  for (int i = 0; i < 60; ++i) {
    games.files.push_back(File("KEEP" + std::to_string(i) + ".ZIP", kDay, 0, i == 0 ? "text" : ""));
  }
  for (const char* name : {"OLDA.ZIP", "OLDB.ZIP", "OLDC.ZIP"}) {
    games.files.push_back(File(name, 300 * kDay, 0));
  }
  AddDirectory("UTILS").files = {File("OLDU.ZIP", 300 * kDay, 0), File("NEWU.ZIP", kDay, 0)};
  WriteTree();
  const std::string listing = Listing("GAMES");
  const std::string ext = Read(DataFile("GAMES.EXT"));

  testsupport::RunOptions options;
  options.fileSizeLimit = 8192;  // the rebuilt GAMES.DIR would be 61 × 146 bytes
  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull({}, "culler", options).exitCode, 32);

  EXPECT_NE(
      LogText().find("    Reason: Completed with errors -- new listings not in place: GAMES\r\n"),
      std::string::npos);
  EXPECT_TRUE(PassLogged("ERR: The new listing of GAMES could not be made whole (" +
                         std::string(std::strerror(EFBIG)) + ")."));
  EXPECT_TRUE(
      PassLogged("     C:\\BBS\\DATA\\GAMES.DIR is left as it was; the rest of its files are "
                 "not processed."));
  EXPECT_EQ(Listing("GAMES"), listing);
  EXPECT_EQ(Read(DataFile("GAMES.EXT")), ext);
  for (const char* name : {"OLDA.ZIP", "OLDB.ZIP", "OLDC.ZIP"}) {
    EXPECT_TRUE(Exists(OnDisk("GAMES", name))) << name;
  }
  // The next directory is processed as usual.
  EXPECT_TRUE(PassLogged("Deleting OLDU    .ZIP: (300 d.o. - 0 d/l's)"));
  ExpectRebuilt(Listing("UTILS"), {tree_.directories[1].files[1]}, before, std::time(nullptr));
  ExpectNoWorkFiles(Main());
}

}  // namespace
}  // namespace passtest
