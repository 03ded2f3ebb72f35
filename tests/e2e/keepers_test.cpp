// A file listed by more than one entry stays on disk while any of its entries stays listed: two
// entries of one .DIR, or entries of two directories whose folders are one folder on the host,
// selected or not, in either order and any letter case, deleted or moved; the preview says the
// same as the run. A directory the run leaves alone keeps all its entries listed, so none of
// them lets a folder-mate delete its file.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

const std::string kDoom = "the only copy of doom";

// An entry of DOOM.ZIP: its stored form, age in days and downloads.
struct Entry {
  const char* stored;
  int days;
  std::uint16_t downloads;
};

struct KeptCase {
  const char* name;
  std::vector<Entry> games;  // entries of GAMES, C:\BBS\FILES\GAMES\ (selected)
  std::vector<Entry> more;   // entries of MORE, whose path names GAMES's folder (when not empty)
  bool moreSelected;
  std::vector<std::string> args;
  std::string line;  // the log line that says why the file stays
};
void PrintTo(const KeptCase& c, std::ostream* os) { *os << c.name; }

class KeptFileTest : public PassTest, public ::testing::WithParamInterface<KeptCase> {
 protected:
  std::vector<bbsgen::Upload> Uploads(const std::vector<Entry>& entries) const {
    std::vector<bbsgen::Upload> uploads;
    for (const Entry& entry : entries) {
      bbsgen::Upload upload = File("DOOM.ZIP", entry.days * kDay, entry.downloads);
      upload.stored = entry.stored;
      upload.onDisk = false;  // written once below, as the one file all entries name
      uploads.push_back(upload);
    }
    return uploads;
  }

  // GAMES with the case's entries and GONE.ZIP, old and listed once, which goes as usual; MORE,
  // when the case has it, lists GAMES's folder spelt in lower case.
  void MakeTree(const KeptCase& c) {
    bbsgen::Directory& games = AddDirectory("GAMES");
    games.files = Uploads(c.games);
    games.files.push_back(File("GONE.ZIP", 300 * kDay, 0));
    if (!c.more.empty()) AddDirectory("MORE", c.moreSelected).files = Uploads(c.more);
    WriteTree();
    std::string dirs = bbsgen::DirectoryRecord("Games", "GAMES", "C:\\BBS\\FILES\\GAMES\\");
    if (!c.more.empty()) {
      dirs += bbsgen::DirectoryRecord("More games", "MORE", "c:\\bbs\\files\\games\\");
    }
    bbsgen::WriteFile(DataFile("DIRS.DAT"), dirs);
    bbsgen::WriteFile(OnDisk("GAMES", "DOOM.ZIP"), kDoom);
    testsupport::SetFileTime(OnDisk("GAMES", "DOOM.ZIP"), now_ - 300 * kDay);
    bbsgen::MakeDirs(Root() + "/STORE");
  }

  // The entries of `entries` that stay, as the records they are.
  std::vector<bbsgen::Upload> Staying(const std::vector<Entry>& entries) const {
    std::vector<bbsgen::Upload> staying;
    const std::vector<bbsgen::Upload> uploads = Uploads(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (entries[i].days < 178 || entries[i].downloads >= 12) staying.push_back(uploads[i]);
    }
    return staying;
  }
};

TEST_P(KeptFileTest, KeepsTheFileAndTakesOnlyTheGoingEntryOffItsListing) {
  const KeptCase& c = GetParam();
  MakeTree(c);
  const std::string moreListing = c.more.empty() ? "" : Listing("MORE");

  std::vector<std::string> preview = c.args;
  preview.push_back("/P:CSV");
  ASSERT_EQ(Cull(preview).exitCode, 33) << LogText();
  const std::string report = Read(Main() + "/CULLER.RPT");
  EXPECT_NE(report.find("taken off the listing (still listed in "), std::string::npos) << report;
  EXPECT_NE(Read(Main() + "/CULLER.CSV").find(",de-list,"), std::string::npos);

  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull(c.args).exitCode, 0) << LogText();
  EXPECT_TRUE(PassLogged(c.line)) << LogText();
  EXPECT_EQ(Read(OnDisk("GAMES", "DOOM.ZIP")), kDoom);
  EXPECT_FALSE(Exists(Root() + "/STORE/DOOM.ZIP"));
  // The file listed once goes as ever.
  EXPECT_FALSE(Exists(OnDisk("GAMES", "GONE.ZIP")));
  ExpectRebuilt(Listing("GAMES"), Staying(c.games), before, std::time(nullptr),
                !Staying(c.games).empty());
  if (c.more.empty()) return;
  if (c.moreSelected) {
    ExpectRebuilt(Listing("MORE"), Staying(c.more), before, std::time(nullptr),
                  !Staying(c.more).empty());
  } else {
    EXPECT_EQ(Listing("MORE"), moreListing);
  }
}

const std::string kInGames = "     C:\\BBS\\FILES\\GAMES\\";

INSTANTIATE_TEST_SUITE_P(
    Entries, KeptFileTest,
    ::testing::Values(
        KeptCase{"TwiceInOneListingOldFirst",
                 {{"DOOM    .ZIP", 300, 0}, {"doom.zip", 10, 0}},
                 {},
                 true,
                 {},
                 kInGames + "DOOM.ZIP stays on disk: an entry in GAMES that stays lists it."},
        KeptCase{"TwiceInOneListingRecentFirst",
                 {{"Doom.Zip", 10, 0}, {"DOOM    .ZIP", 300, 0}},
                 {},
                 true,
                 {},
                 kInGames + "DOOM.ZIP stays on disk: an entry in GAMES that stays lists it."},
        KeptCase{"TwiceInOneListingMoved",
                 {{"doom.zip", 300, 0}, {"DOOM    .ZIP", 300, 50}},
                 {},
                 true,
                 {"/MC:\\STORE"},
                 kInGames + "doom.zip stays on disk: an entry in GAMES that stays lists it."},
        KeptCase{"SharedFolderKeptLater",
                 {{"DOOM    .ZIP", 300, 0}},
                 {{"DOOM    .ZIP", 300, 50}},
                 true,
                 {},
                 kInGames + "DOOM.ZIP stays on disk: an entry in MORE that stays lists it."},
        KeptCase{"SharedFolderKeptEarlier",
                 {{"DOOM    .ZIP", 300, 50}},
                 {{"doom.zip", 300, 0}},
                 true,
                 {},
                 "     c:\\bbs\\files\\games\\doom.zip stays on disk: an entry in GAMES that "
                 "stays lists it."},
        KeptCase{"SharedFolderNotSelected",
                 {{"DOOM    .ZIP", 300, 0}},
                 {{"DOOM    .ZIP", 300, 0}},
                 false,
                 {},
                 kInGames + "DOOM.ZIP stays on disk: an entry in MORE that stays lists it."},
        KeptCase{"SharedFolderMoved",
                 {{"DOOM    .ZIP", 300, 0}},
                 {{"DOOM    .ZIP", 300, 50}},
                 true,
                 {"/MC:\\STORE"},
                 kInGames + "DOOM.ZIP stays on disk: an entry in MORE that stays lists it."},
        KeptCase{"SharedFolderByFileDate",
                 {{"DOOM    .ZIP", 300, 0}},
                 {{"DOOM    .ZIP", 300, 50}},
                 true,
                 {"/T"},
                 kInGames + "DOOM.ZIP stays on disk: an entry in MORE that stays lists it."}),
    [](const auto& info) { return std::string(info.param.name); });

// GAMES and MORE list one folder, each with DOOM.ZIP old and never downloaded; the listing of
// one of them is read-only, so the run leaves that directory alone, whether the pass reaches it
// before or after the other. Its entry keeps the file.
struct LeftAloneCase {
  const char* name;
  const char* readOnly;  // the directory whose .DIR is read-only
  const char* other;
};
void PrintTo(const LeftAloneCase& c, std::ostream* os) { *os << c.name; }

class LeftAloneKeeperTest : public PassTest, public ::testing::WithParamInterface<LeftAloneCase> {};

TEST_P(LeftAloneKeeperTest, KeepsEveryFileItsListingNames) {
  const LeftAloneCase& c = GetParam();
  for (const char* name : {"GAMES", "MORE"}) {
    bbsgen::Upload doom = File("DOOM.ZIP", 300 * kDay, 0);
    doom.onDisk = false;
    AddDirectory(name).files = {doom};
  }
  WriteTree();
  bbsgen::WriteFile(DataFile("DIRS.DAT"),
                    bbsgen::DirectoryRecord("Games", "GAMES", "C:\\BBS\\FILES\\GAMES\\") +
                        bbsgen::DirectoryRecord("More games", "MORE", "c:\\bbs\\files\\games\\"));
  bbsgen::WriteFile(OnDisk("GAMES", "DOOM.ZIP"), kDoom);
  testsupport::SetFileTime(OnDisk("GAMES", "DOOM.ZIP"), now_ - 300 * kDay);
  const std::string readOnlyListing = DataFile(std::string(c.readOnly) + ".DIR");
  ASSERT_EQ(chmod(readOnlyListing.c_str(), 0444), 0);
  const std::string leftAlone = Read(readOnlyListing);

  const std::int64_t before = std::time(nullptr);
  ASSERT_EQ(Cull({}).exitCode, 32) << LogText();
  EXPECT_EQ(Read(OnDisk("GAMES", "DOOM.ZIP")), kDoom) << LogText();
  EXPECT_EQ(Read(readOnlyListing), leftAlone);
  EXPECT_TRUE(PassLogged(
      std::string("     ") +
      (std::string(c.other) == "GAMES" ? "C:\\BBS\\FILES\\GAMES\\" : "c:\\bbs\\files\\games\\") +
      "DOOM.ZIP stays on disk: an entry in " + c.readOnly + " that stays lists it."))
      << LogText();
  // The other directory's entry goes from its listing as ever.
  ExpectRebuilt(Listing(c.other), {}, before, std::time(nullptr), false);
}

INSTANTIATE_TEST_SUITE_P(Listings, LeftAloneKeeperTest,
                         ::testing::Values(LeftAloneCase{"LaterOneReadOnly", "MORE", "GAMES"},
                                           LeftAloneCase{"EarlierOneReadOnly", "GAMES", "MORE"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory given up part-way, after the listings of its folder were read: MORE's rebuilt
// listing cannot be started (a folder holds its name on the work drive), so MORE keeps its
// listing, and LAST, after it in the same folder, keeps the file MORE still lists.
TEST_F(PassTest, AnEntryOfADirectoryGivenUpPartWayKeepsItsFile) {
  AddDirectory("GAMES").files = {File("GONE.ZIP", 300 * kDay, 0)};
  for (const char* name : {"MORE", "LAST"}) {
    bbsgen::Upload doom = File("DOOM.ZIP", 300 * kDay, 0);
    doom.onDisk = false;
    AddDirectory(name).files = {doom};
  }
  WriteTree();
  bbsgen::WriteFile(DataFile("DIRS.DAT"),
                    bbsgen::DirectoryRecord("Games", "GAMES", "C:\\BBS\\FILES\\GAMES\\") +
                        bbsgen::DirectoryRecord("More games", "MORE", "C:\\BBS\\FILES\\GAMES\\") +
                        bbsgen::DirectoryRecord("Last games", "LAST", "c:\\bbs\\files\\games\\"));
  bbsgen::WriteFile(OnDisk("GAMES", "DOOM.ZIP"), kDoom);
  testsupport::SetFileTime(OnDisk("GAMES", "DOOM.ZIP"), now_ - 300 * kDay);
  bbsgen::MakeDirs(Main() + "/MORE.DIR");
  bbsgen::WriteFile(Main() + "/MORE.DIR/in the way", "");
  const std::string more = Listing("MORE");

  ASSERT_EQ(Cull({}).exitCode, 32) << LogText();
  EXPECT_NE(LogText().find("     C:\\BBS\\DATA\\MORE.DIR is left as it was;"), std::string::npos);
  EXPECT_NE(LogText().find("new listings not in place: MORE\r\n"), std::string::npos);
  EXPECT_FALSE(Exists(OnDisk("GAMES", "GONE.ZIP")));
  EXPECT_EQ(Read(OnDisk("GAMES", "DOOM.ZIP")), kDoom) << LogText();
  EXPECT_EQ(Listing("MORE"), more);
  EXPECT_TRUE(
      PassLogged("     c:\\bbs\\files\\games\\DOOM.ZIP stays on disk: an entry in MORE that "
                 "stays lists it."))
      << LogText();
}

// An old entry of DOOM.ZIP added to MORE's listing while the run is still at GAMES, after the
// listings of their one folder were read: GAMES's entry of it stays, so the file stays on disk
// and only MORE's new entry comes off.
TEST_F(PassTest, AnEntryAFolderMateGainsDuringTheRunKeepsTheFileAStayingEntryLists) {
  bbsgen::Upload doom = File("DOOM.ZIP", 10 * kDay, 0);
  doom.onDisk = false;
  AddDirectory("GAMES").files = {doom, File("GONE.ZIP", 300 * kDay, 0)};
  bbsgen::Upload other = File("OTHER.ZIP", 300 * kDay, 0);
  other.onDisk = false;
  AddDirectory("MORE").files = {other};
  WriteTree();
  bbsgen::WriteFile(DataFile("DIRS.DAT"),
                    bbsgen::DirectoryRecord("Games", "GAMES", "C:\\BBS\\FILES\\GAMES\\") +
                        bbsgen::DirectoryRecord("More games", "MORE", "c:\\bbs\\files\\games\\"));
  bbsgen::WriteFile(OnDisk("GAMES", "DOOM.ZIP"), kDoom);
  const std::string gamesListing = DataFile("GAMES.DIR");
  const std::string before = Read(gamesListing);

  testsupport::RunOptions options = Options();
  options.heldAtStart = true;
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // a traced program has its tracer already
  testsupport::Process run(testsupport::Built("culler"), {"/C!"}, options);
  // Held once GAMES's new listing is in place: MORE's listing is not read yet.
  ASSERT_TRUE(run.StepsUntil([&] { return Read(gamesListing) != before; }, [] { return true; },
                             std::chrono::minutes(2)))
      << LogText();
  const std::string more = DataFile("MORE.DIR");
  bbsgen::Upload added = File("DOOM.ZIP", 300 * kDay, 0);
  const std::string listing = Read(more);
  const std::uint32_t count = bbsgen::ParseListing(listing, 146).count + 1;
  bbsgen::WriteFile(more, bbsgen::MarkerRecord(count, 146) + listing.substr(146) +
                              bbsgen::UploadRecord(added, 146));
  run.Release();
  ASSERT_EQ(run.Wait().exitCode, 0) << LogText();
  EXPECT_EQ(Read(OnDisk("GAMES", "DOOM.ZIP")), kDoom) << LogText();
  EXPECT_FALSE(Exists(OnDisk("GAMES", "GONE.ZIP")));
  EXPECT_NE(Listing("GAMES").find("DOOM"), std::string::npos);
  EXPECT_EQ(Listing("MORE").find("DOOM"), std::string::npos);
}

// A listing longer than the pass reads in one piece is read again for its keepers: of DOOM.ZIP,
// listed twice before 600 other entries, the old entry goes and the recent one keeps the file.
TEST_F(PassTest, AListingTooLongForOnePieceStillKeepsAFileItListsTwice) {
  bbsgen::Directory& games = AddDirectory("GAMES");
  for (const int days : {300, 10}) {
    bbsgen::Upload doom = File("DOOM.ZIP", days * kDay, 0);
    doom.onDisk = false;
    games.files.push_back(doom);
  }
  for (int i = 0; i < 600; ++i) {
    char name[13];
    std::snprintf(name, sizeof name, "F%04d.ZIP", i);
    bbsgen::Upload filler = File(name, 10 * kDay, 0);
    filler.onDisk = false;
    games.files.push_back(filler);
  }
  WriteTree();
  bbsgen::WriteFile(OnDisk("GAMES", "DOOM.ZIP"), kDoom);

  ASSERT_EQ(Cull({"/P"}).exitCode, 33) << LogText();
  const std::string report = Read(Main() + "/CULLER.RPT");
  EXPECT_NE(report.find("taken off the listing (still listed in GAMES)"), std::string::npos)
      << report;
  ASSERT_EQ(Cull({}).exitCode, 0) << LogText();
  EXPECT_TRUE(
      PassLogged(kInGames + "DOOM.ZIP stays on disk: an entry in GAMES that stays lists it."))
      << LogText();
  EXPECT_EQ(Read(OnDisk("GAMES", "DOOM.ZIP")), kDoom);
}

}  // namespace
}  // namespace passtest
