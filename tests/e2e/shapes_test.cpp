// File areas shaped as sysops really keep them, on a DOS-era tree of each record size and on a
// WWIV 5 tree: a path without its trailing separator, the longest path WWIV allows, CD-ROM and
// offline areas, and listings or files with a twin in another letter case. Each run is checked
// against the tree it was given: the listings and extended descriptions byte for byte, the files
// on disk, the log and the exit code.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

constexpr std::int64_t kDay = 86400;

struct Shape {
  const char* name;
  bbsgen::Layout layout;
  std::size_t recordSize;
  const char* program;
  bool configDat = false;  // WWIV 5.5: config.dat, and no dirs.json
};
void PrintTo(const Shape& shape, std::ostream* out) { *out << shape.name; }

class ShapesTest : public testsupport::BbsTest, public ::testing::WithParamInterface<Shape> {
 protected:
  void SetUp() override {
    tree_ = bbsgen::SampleTree(Root(), 3, 10, GetParam().recordSize, now_, GetParam().layout);
    tree_.configDat = GetParam().configDat;
  }

  bool Wwiv5() const { return GetParam().layout == bbsgen::Layout::kWwiv5; }

  // As the sysop runs it, from the main directory; a WWIV 5 tree with no drive mapped.
  RunResult Cull(std::vector<std::string> args) const {
    args.insert(args.begin(), "/C!");
    RunOptions options = Options();
    if (Wwiv5()) {
      options.env.erase("DOS_DRIVE_C");
      options.unset.push_back("DOS_DRIVE_C");
    }
    return testsupport::Run(GetParam().program, args, options);
  }

  // The default test: 178 days old and older, downloaded fewer than 12 times. The tree is dated
  // an hour back, so that a file of exactly 178 days is past the limit when the run judges it.
  bool Goes(const bbsgen::Upload& upload) const {
    return static_cast<std::int64_t>(upload.daten) <= now_ - 178 * kDay && upload.numdloads < 12;
  }

  std::string ListingOf(const bbsgen::Directory& d) const { return tree_.ListingFile(d, "DIR"); }

  // The directory after a default cull: its listing and .EXT hold exactly the records and entries
  // of the files that stay, byte for byte, and only those files are on disk.
  void ExpectCulled(const bbsgen::Directory& d) const {
    SCOPED_TRACE(d.filename);
    std::string records;
    std::string ext;
    std::uint32_t staying = 0;
    for (const bbsgen::Upload& upload : d.files) {
      const bool goes = Goes(upload);
      EXPECT_EQ(Exists(tree_.ListedFile(d, upload)), !goes && upload.onDisk) << upload.stored;
      if (goes) continue;
      ++staying;
      records += bbsgen::UploadRecord(upload, tree_.recordSize);
      if (!upload.extended.empty()) ext += bbsgen::ExtEntry(upload.stored, upload.extended);
    }
    const std::string listing = Read(ListingOf(d));
    EXPECT_EQ(bbsgen::ParseListing(listing, tree_.recordSize).count, staying);
    EXPECT_EQ(listing.substr(tree_.recordSize), records);
    EXPECT_EQ(Read(tree_.ListingFile(d, "EXT")), ext);
  }

  // The directory exactly as the tree was written: its listing, its .EXT and its files.
  void ExpectAsWritten(const bbsgen::Directory& d, const testsupport::Files& dataBefore) const {
    SCOPED_TRACE(d.filename);
    for (const auto& [name, bytes] : dataBefore) {
      if (name.starts_with(d.filename + ".")) {
        EXPECT_EQ(Read(tree_.DataDir() + "/" + name), bytes);
      }
    }
    for (const bbsgen::Upload& upload : d.files) {
      EXPECT_EQ(Exists(tree_.ListedFile(d, upload)), upload.onDisk) << upload.stored;
    }
  }

  std::size_t Culled(const bbsgen::Directory& d) const {
    std::size_t going = 0;
    for (const bbsgen::Upload& upload : d.files) going += Goes(upload) ? 1 : 0;
    return going;
  }

  std::size_t DeletingLines() const {
    std::size_t lines = 0;
    for (const std::string& line : LogLines()) lines += line.starts_with("Deleting ") ? 1 : 0;
    return lines;
  }

  void WriteTree() const {
    bbsgen::WriteTree(tree_);
    ASSERT_GT(Culled(tree_.directories[1]), 0u);
  }

  const std::int64_t now_ = std::time(nullptr) - 3600;
  bbsgen::Tree tree_;
};

// Without its trailing separator a path joined to a name as it stands would name a file beside
// the folder ("dloads/miscf0000008.zip"): every such file is written, with other bytes, and every
// one stays, while the directories are culled as if their paths had the separator.
TEST_P(ShapesTest, APathWithoutItsSeparatorIsJoinedToEachNameWithOne) {
  tree_.pathsWithoutSeparator = true;
  WriteTree();
  std::vector<std::string> besides;
  for (const bbsgen::Directory& d : tree_.directories) {
    for (const bbsgen::Upload& upload : d.files) {
      const std::string listed = tree_.ListedFile(d, upload);
      besides.push_back(tree_.FilesDir(d) + listed.substr(listed.rfind('/') + 1));
      bbsgen::WriteFile(besides.back(), "a file beside the folder");
    }
  }

  const RunResult preview = Cull({"/P"});
  EXPECT_EQ(preview.exitCode, 33) << preview.err;
  EXPECT_EQ(preview.out.find("named by no entry"), std::string::npos) << preview.out;
  EXPECT_EQ(preview.out.find("not on disk"), std::string::npos) << preview.out;

  const RunResult run = Cull({});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  std::size_t culled = 0;
  for (const bbsgen::Directory& d : tree_.directories) {
    ExpectCulled(d);
    culled += Culled(d);
  }
  EXPECT_EQ(DeletingLines(), culled) << LogText();
  for (const std::string& beside : besides) EXPECT_EQ(Read(beside), "a file beside the folder");
}

// 79 characters and the separator, and names of up to twelve: culled as any other directory.
TEST_P(ShapesTest, TheLongestPathWwivAllowsIsCulledAsAnyOther) {
  bbsgen::Directory& longest = tree_.directories[1];
  longest.leaf = tree_.LongestLeaf(longest.filename);
  ASSERT_EQ(tree_.ListedPath(longest).size(), 80u);
  WriteTree();

  const RunResult run = Cull({});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  for (const bbsgen::Directory& d : tree_.directories) ExpectCulled(d);
}

// A CD-ROM area's files cannot be removed, and an offline area's are not on disk at all (with /X
// it would lose every entry): both are left alone, a line each in the log and the preview. On
// WWIV 5 the mask is read from dirs.json, the directory list it keeps in full (5.5 has none).
TEST_P(ShapesTest, CdRomAndOfflineAreasAreLeftAlone) {
  bbsgen::Directory& cdRom = tree_.directories[1];
  bbsgen::Directory& offline = tree_.directories[2];
  cdRom.mask = bbsgen::kMaskCdRom;
  offline.mask = bbsgen::kMaskOffline;
  for (bbsgen::Upload& upload : offline.files) upload.onDisk = false;
  WriteTree();
  if (Wwiv5() && !GetParam().configDat) {
    const std::string dirs = tree_.DataDir() + "/dirs.dat";
    std::string records = Read(dirs);
    for (std::size_t at = 0; at < records.size(); at += bbsgen::kDirectoryRecSize) {
      records[at + 137] = records[at + 138] = '\0';
    }
    bbsgen::WriteFile(dirs, records);
  }
  const testsupport::Files before = DataFiles(tree_.DataDir());
  const std::string cdRomLine =
      cdRom.filename + " is an area marked CD-ROM, the directory is left alone.";
  const std::string offlineLine =
      offline.filename + " is an area marked offline, the directory is left alone.";

  const RunResult preview = Cull({"/P"});
  EXPECT_EQ(preview.exitCode, 33) << preview.err;
  EXPECT_NE(preview.out.find(cdRom.filename + " -- " + cdRom.name + ": left alone, CD-ROM area."),
            std::string::npos)
      << preview.out;
  EXPECT_NE(
      preview.out.find(offline.filename + " -- " + offline.name + ": left alone, offline area."),
      std::string::npos)
      << preview.out;

  for (const std::vector<std::string>& args : {std::vector<std::string>{"/X"}, {}}) {
    SCOPED_TRACE(args.empty() ? "default" : "/X");
    const RunResult run = Cull(args);
    EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
    EXPECT_TRUE(Logged(cdRomLine)) << LogText();
    EXPECT_TRUE(Logged(offlineLine)) << LogText();
    ExpectAsWritten(cdRom, before);
    ExpectAsWritten(offline, before);
  }
  ExpectCulled(tree_.directories[0]);
}

// A leftover listing beside the one the BBS reads (WWIV 5: MISC.DIR beside misc.dir; a DOS tree:
// games.dir beside GAMES.DIR), and a file beside the listed one in another case: the one WWIV
// reads is culled, the other stays as it was, and on WWIV 5 the log names the leftover.
TEST_P(ShapesTest, OfTwinsInAnotherCaseTheOneWwivReadsIsCulled) {
  bbsgen::Directory& twinned = tree_.directories[1];
  twinned.twins = true;
  twinned.files[0].daten = static_cast<std::uint32_t>(now_ - 300 * kDay);
  twinned.files[0].numdloads = 0;
  WriteTree();
  const std::string listingTwin = Read(tree_.ListingTwin(twinned));

  const RunResult run = Cull({});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  for (const bbsgen::Directory& d : tree_.directories) ExpectCulled(d);
  EXPECT_EQ(Read(tree_.ListingTwin(twinned)), listingTwin);
  EXPECT_EQ(Read(tree_.FileTwin(twinned)), "the twin in another case");
  if (Wwiv5()) {
    EXPECT_TRUE(
        Logged("data/MISC.DIR lies beside data/misc.dir, which the BBS reads: it is left as "
               "it is."))
        << LogText();
    EXPECT_TRUE(
        Logged("dloads/misc/F0000000.ZIP lies beside dloads/misc/f0000000.zip, which the "
               "BBS opens: it is left as it is."))
        << LogText();
  }
}

// Twins of which neither is spelt as WWIV reads the name: which one is meant cannot be told. The
// listing's directory is left alone and the file keeps its entry (with /X too); the run ends with
// 32, naming them.
TEST_P(ShapesTest, TwinsNeitherSpeltAsWwivReadsThemAreLeftAlone) {
  bbsgen::Directory& twinned = tree_.directories[1];
  twinned.twins = true;
  bbsgen::Directory& doubled = tree_.directories[2];
  doubled.twins = true;
  doubled.files[0].daten = static_cast<std::uint32_t>(now_ - 300 * kDay);
  doubled.files[0].numdloads = 0;
  WriteTree();
  // The one WWIV reads takes a third spelling, and the listing twin of `doubled` goes.
  const std::string listing = ListingOf(twinned);
  const std::string folder = listing.substr(0, listing.rfind('/') + 1);
  const std::string third =
      folder + twinned.filename.substr(0, 1) +
      bbsgen::SpeltOnDisk(twinned.filename.substr(1), bbsgen::DiskCase::kLower) + ".Dir";
  std::filesystem::rename(listing, third);
  std::filesystem::remove(tree_.ListingTwin(doubled));
  const std::string file = tree_.ListedFile(doubled, doubled.files[0]);
  const std::string thirdFile = file.substr(0, file.rfind('/') + 1) + "F0000000.zip";
  std::filesystem::rename(file, thirdFile);
  const testsupport::Files before = DataFiles(tree_.DataDir());
  const std::string entry = bbsgen::UploadRecord(doubled.files[0], tree_.recordSize);

  for (const std::vector<std::string>& args : {std::vector<std::string>{"/X"}, {}}) {
    SCOPED_TRACE(args.empty() ? "default" : "/X");
    const RunResult run = Cull(args);
    EXPECT_EQ(run.exitCode, 32) << run.err << LogText();
    EXPECT_NE(run.err.find(twinned.filename), std::string::npos) << run.err;
    EXPECT_EQ(Read(third), before.at(third.substr(third.rfind('/') + 1)));
    EXPECT_EQ(Read(tree_.ListingTwin(twinned)), bbsgen::MarkerRecord(0, tree_.recordSize));
    EXPECT_NE(Read(ListingOf(doubled)).find(entry), std::string::npos);
    EXPECT_TRUE(Exists(thirdFile));
    EXPECT_EQ(Read(tree_.FileTwin(doubled)), "the twin in another case");
  }
  EXPECT_NE(Reason().find("F0000000.ZIP"), std::string::npos) << Reason();
}

INSTANTIATE_TEST_SUITE_P(
    Trees, ShapesTest,
    ::testing::Values(Shape{"Dos146", bbsgen::Layout::kDos, 146, "culler"},
                      Shape{"Dos144", bbsgen::Layout::kDos, 144, "culler144"},
                      Shape{"Wwiv5", bbsgen::Layout::kWwiv5, 144, "culler144"},
                      Shape{"Wwiv55", bbsgen::Layout::kWwiv5, 144, "culler144", true}),
    [](const ::testing::TestParamInfo<Shape>& info) { return std::string(info.param.name); });

}  // namespace
