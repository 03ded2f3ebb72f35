// The pass on trees shaped like real ones rather than the tidy sample: lower-case names, names
// stored without an extension, folders that are not there, listings of the other record size,
// directory names that lead elsewhere, marker counts past 2^31, and a relative data directory.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

using testsupport::RunResult;
using testsupport::SetFileTime;

class RealTreeTest : public PassTest {
 protected:
  // A DIRS.DAT of (filename, path) records, replacing the tree's.
  void WriteDirs(const std::vector<std::pair<std::string, std::string>>& records) const {
    std::string dirs;
    for (const auto& [filename, path] : records) {
      dirs += bbsgen::DirectoryRecord("The " + filename + " area", filename, path);
    }
    bbsgen::WriteFile(DataFile("DIRS.DAT"), dirs);
  }
};

// ---- Names stored without an extension ---------------------------------------------------------

struct NoExtensionCase {
  const char* name;
  std::vector<std::string> args;
  bool kept;                // the entry stays listed
  bool inFolder;            // the file is still in its folder afterwards
  const char* stored = "";  // the name it has in storage, if moved: its name on disk
};
void PrintTo(const NoExtensionCase& c, std::ostream* os) { *os << c.name; }

class NoExtensionTest : public RealTreeTest,
                        public ::testing::WithParamInterface<NoExtensionCase> {};

// WWIV stores README as "README  .   ", which is "README." without its blanks: DOS's name for the
// file README. Every lookup finds the file named so on disk, here in lower case in a tree whose
// names are all lower case and whose data directory is given relative to the main directory.
TEST_P(NoExtensionTest, IsTheFileWithoutADot) {
  const NoExtensionCase& c = GetParam();
  bbsgen::Directory& docs = AddDirectory("docs");
  auto readme = File("README", 300 * kDay, 0, "Read this first.");
  readme.stored = "README  .   ";
  readme.onDisk = false;
  docs.files = {readme};
  WriteTree();
  WriteChain("DATA\\");
  const std::string onDisk = Main() + "/FILES/docs/readme";
  bbsgen::WriteFile(onDisk, "read me first");
  SetFileTime(onDisk, now_ - kDay);  // young on disk, old by its record
  bbsgen::MakeDirs(Root() + "/STORE");

  const std::int64_t before = std::time(nullptr);
  const RunResult run = Cull(c.args);
  ASSERT_EQ(run.exitCode, 0) << LogText();

  EXPECT_EQ(Exists(onDisk), c.inFolder);
  ExpectRebuilt(Listing("docs"), c.kept ? std::vector{readme} : std::vector<bbsgen::Upload>{},
                before, std::time(nullptr), c.kept);
  for (const std::string& line : PassLines()) EXPECT_FALSE(line.starts_with("ERR:")) << line;
  if (c.stored[0] != '\0') {
    EXPECT_EQ(Read(Root() + "/STORE/" + c.stored), "read me first");
    EXPECT_EQ(std::filesystem::directory_iterator(Root() + "/STORE")->path().filename(), c.stored);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NoExtensionTest,
                         ::testing::Values(NoExtensionCase{"Delete", {}, false, false},
                                           NoExtensionCase{"NotAvailable", {"/X"}, true, true},
                                           NoExtensionCase{"TrueDate", {"/T"}, true, true},
                                           NoExtensionCase{
                                               "Move", {"/MC:\\STORE"}, false, false, "readme"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A folder that is not there
// ------------------------------------------------------------------

// An unmounted share, a drive mapped elsewhere, or host paths while C: maps another folder: the
// directory is left alone, listing and descriptions as they were, and the run goes on.
TEST_F(RealTreeTest, DirectoryWhoseFolderIsNotThereIsLeftAlone) {
  for (const char* name : {"GONE", "OTHER", "HOST", "GAMES"}) {
    AddDirectory(name).files = {File("OLD.ZIP", 300 * kDay, 0, "An old file."),
                                File("NEW.ZIP", kDay, 0, "A new file.")};
  }
  WriteTree();
  std::filesystem::remove_all(Main() + "/FILES/GONE");
  WriteDirs({{"GONE", "C:\\BBS\\FILES\\GONE\\"},
             {"OTHER", "D:\\FILES\\OTHER\\"},
             {"HOST", "/srv/bbs/files/host/"},
             {"GAMES", "C:\\BBS\\FILES\\GAMES\\"}});
  std::vector<std::string> before;
  for (const char* name : {"GONE", "OTHER", "HOST"}) {
    before.push_back(Listing(name) + Read(DataFile(std::string(name) + ".EXT")));
  }

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"/Z"}, {"/Z", "/X"}}) {
    const RunResult run = Cull(args);
    // Asked to process them, the run could not: it ends with errors, naming them.
    ASSERT_EQ(run.exitCode, 32) << LogText();
    EXPECT_EQ(Reason(), "Completed with errors -- left alone: GONE OTHER HOST");
    const std::vector<std::string> lines = PassLines();
    const auto reported = [&](const std::string& name, const std::string& path,
                              const std::string& why) {
      const std::string line =
          "ERR: Folder " + path + " of " + name + " is not there, the directory is left alone.";
      const auto at = std::find(lines.begin(), lines.end(), line);
      return at != lines.end() && at + 1 != lines.end() && at[1] == why;
    };
    EXPECT_TRUE(reported("GONE", "C:\\BBS\\FILES\\GONE\\",
                         "     On the host that is " + Root() + "/BBS/FILES/GONE"));
    EXPECT_TRUE(reported("OTHER", "D:\\FILES\\OTHER\\", "     Its drive D: names no host folder."));
    EXPECT_TRUE(reported("HOST", "/srv/bbs/files/host/",
                         "     On the host that is " + Root() + "/srv/bbs/files/host"));
    EXPECT_FALSE(PassLogged(std::string(kDots) + "Processing dir : GONE"));
    int i = 0;
    for (const char* name : {"GONE", "OTHER", "HOST"}) {
      EXPECT_EQ(Listing(name) + Read(DataFile(std::string(name) + ".EXT")), before[i++]) << name;
    }
    EXPECT_TRUE(Exists(OnDisk("OTHER", "OLD.ZIP")));
    EXPECT_TRUE(PassLogged(std::string(kDots) + "Processing dir : GAMES"));
  }
  EXPECT_FALSE(Exists(OnDisk("GAMES", "OLD.ZIP")));
}

// ---- The other record size
// -----------------------------------------------------------------------

struct SizeCase {
  const char* program;
  std::size_t recordSize;
  std::size_t files;
};
void PrintTo(const SizeCase& c, std::ostream* os) {
  *os << c.program << " on " << c.recordSize << "-byte records, " << c.files << " files";
}

class RecordSizeTest : public RealTreeTest, public ::testing::WithParamInterface<SizeCase> {};

// A listing of the other size is left exactly as it is, with a line naming the program that fits
// it; a listing of the program's own size is culled. 72 files of 144 bytes fill exactly 72
// records of 146, so the length alone does not tell.
TEST_P(RecordSizeTest, OnlyTheProgramOfTheListingsSizeCullsIt) {
  const SizeCase& c = GetParam();
  tree_.recordSize = c.recordSize;
  bbsgen::Directory& games = AddDirectory("GAMES");
  for (std::size_t i = 0; i < c.files; ++i) {
    games.files.push_back(File("F" + std::to_string(i) + ".ZIP", (i % 2 ? 1 : 300) * kDay, 0));
  }
  WriteTree();
  const std::string listing = Listing("GAMES");
  const bool own = (c.recordSize == 146) == (std::string(c.program) == "culler");

  const std::int64_t before = std::time(nullptr);
  const RunResult run = Cull({}, c.program);
  // A listing of the other size is left alone, and the run ends with errors naming it.
  ASSERT_EQ(run.exitCode, own ? 0 : 32) << LogText();
  if (!own) {
    EXPECT_EQ(Reason(), "Completed with errors -- left alone: GAMES");
  }

  if (own) {
    std::vector<bbsgen::Upload> kept;
    for (std::size_t i = 1; i < c.files; i += 2) kept.push_back(games.files[i]);
    ExpectRebuilt(Listing("GAMES"), kept, before, std::time(nullptr), !kept.empty());
    EXPECT_FALSE(Exists(OnDisk("GAMES", "F0.ZIP")));
  } else {
    EXPECT_EQ(Listing("GAMES"), listing);
    EXPECT_TRUE(Exists(OnDisk("GAMES", "F0.ZIP")));
    const int other = c.recordSize == 146 ? 144 : 146;
    EXPECT_EQ(PassLines(),
              (std::vector<std::string>{
                  "ERR: C:\\BBS\\DATA\\GAMES.DIR holds records of " + std::to_string(c.recordSize) +
                  " bytes, not " + std::to_string(other) + ": it is left as it was (run " +
                  (c.recordSize == 146 ? "culler" : "culler144") + " on it)."}));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, RecordSizeTest,
    ::testing::Values(SizeCase{"culler", 146, 2}, SizeCase{"culler", 144, 1},
                      SizeCase{"culler", 144, 2}, SizeCase{"culler", 144, 72},
                      SizeCase{"culler144", 144, 2}, SizeCase{"culler144", 144, 72},
                      SizeCase{"culler144", 146, 1}, SizeCase{"culler144", 146, 2},
                      SizeCase{"culler144", 146, 72}, SizeCase{"culler", 146, 72}),
    [](const auto& info) {
      return std::string(info.param.program) + "_" + std::to_string(info.param.recordSize) + "_" +
             std::to_string(info.param.files);
    });

// ---- Directory names that lead elsewhere
// ---------------------------------------------------------

// A DIRS.DAT name holding "..\", a separator or a drive would have the pass read and write data
// files outside the data directory and the work drive.
TEST_F(RealTreeTest, DirectoryNameThatLeavesTheDataDirectoryIsLeftAlone) {
  AddDirectory("GAMES").files = {File("OLD.ZIP", 300 * kDay, 0)};
  AddDirectory("X").files = {File("OLD.ZIP", 300 * kDay, 0), File("NEW.ZIP", kDay, 0, "New.")};
  WriteTree();
  // X's listing one level up from the data directory (the main directory) and from the work
  // drive (the BBS's root).
  const std::string listing = Listing("X");
  const std::string ext = Read(DataFile("X.EXT"));
  for (const std::string& folder : {Main(), Root()}) {
    bbsgen::WriteFile(folder + "/X.DIR", listing);
    bbsgen::WriteFile(folder + "/X.EXT", ext);
  }
  WriteDirs({{"..\\X", "C:\\BBS\\FILES\\X\\"},
             {"C:X", "C:\\BBS\\FILES\\X\\"},
             {"DATA/X", "C:\\BBS\\FILES\\X\\"},
             {"GAMES", "C:\\BBS\\FILES\\GAMES\\"}});
  bbsgen::WriteFile(Main() + "/CULLER.INC", "..\\X*\r\nC:X*\r\nDATA/X*\r\nGAMES*\r\n");
  bbsgen::MakeDirs(Root() + "/WORK");

  const RunResult run = Cull({"/WC:\\WORK"});
  ASSERT_EQ(run.exitCode, 32) << LogText();
  EXPECT_EQ(Reason(), "Completed with errors -- left alone: ..\\X C:X DATA/X");

  EXPECT_EQ(
      PassLines(),
      (std::vector<std::string>{
          "ERR: Directory name \"..\\X\" is not a plain file name, the directory is left "
          "alone.",
          "ERR: Directory name \"C:X\" is not a plain file name, the directory is left alone.",
          "ERR: Directory name \"DATA/X\" is not a plain file name, the directory is left "
          "alone.",
          std::string(kDots) + "Processing dir : GAMES",
          "Deleting OLD     .ZIP: (300 d.o. - 0 d/l's)"}));
  for (const std::string& folder : {Main(), Root(), Data()}) {
    EXPECT_EQ(Read(folder + "/X.DIR"), listing) << folder;
    EXPECT_EQ(Read(folder + "/X.EXT"), ext) << folder;
  }
  EXPECT_TRUE(Exists(OnDisk("X", "OLD.ZIP")));
}

// ---- Marker counts of 2^31 and more
// --------------------------------------------------------------

// The count is unsigned: one past every record present still gives each present record once. The
// second tree keeps its data files in the main directory, as many BBSes do.
TEST_F(RealTreeTest, MarkerCountOfTwoToTheThirtyFirstOrMoreJudgesEveryRecordOnce) {
  AddDirectory("GAMES");
  WriteTree();
  bbsgen::MakeDirs(Root() + "/WORK");
  const auto old = File("OLD.ZIP", 300 * kDay, 0);
  const auto young = File("NEW.ZIP", kDay, 0);
  for (const bool dataInMain : {false, true}) {
    const std::string data = dataInMain ? Main() : Data();
    if (dataInMain) {
      WriteChain("C:\\BBS\\");
      std::filesystem::rename(DataFile("DIRS.DAT"), Main() + "/DIRS.DAT");
    }
    for (const std::uint32_t count : {0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::to_string(count) + (dataInMain ? " in the main directory" : ""));
      bbsgen::WriteFile(OnDisk("GAMES", "OLD.ZIP"), "old");
      bbsgen::WriteFile(OnDisk("GAMES", "NEW.ZIP"), "new");
      bbsgen::WriteFile(data + "/GAMES.DIR", bbsgen::MarkerRecord(count, tree_.recordSize) +
                                                 bbsgen::UploadRecord(old, tree_.recordSize) +
                                                 bbsgen::UploadRecord(young, tree_.recordSize));
      const std::int64_t before = std::time(nullptr);
      ASSERT_EQ(Cull({"/WC:\\WORK"}).exitCode, 0) << LogText();
      ExpectRebuilt(Read(data + "/GAMES.DIR"), {young}, before, std::time(nullptr));
      EXPECT_FALSE(Exists(OnDisk("GAMES", "OLD.ZIP")));
      EXPECT_TRUE(PassLogged("Deleting OLD     .ZIP: (300 d.o. - 0 d/l's)"));
    }
  }
}

}  // namespace
}  // namespace passtest
