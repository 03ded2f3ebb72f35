// The directory list of a live BBS (tests/data/dirs.dat, 42 records): names stored in lower case,
// host paths with a DOS drive inside them, one relative path, and leftover bytes after the
// strings. /A must list it as stored, and a run must find the listings and files it names.
#include <ctime>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tree.h"

namespace {

constexpr std::size_t kRecord = 146;

struct RealDirectory {
  std::string filename;
  std::string path;
};

std::string Field(const std::string& record, std::size_t offset, std::size_t width) {
  const std::string field = record.substr(offset, width);
  return field.substr(0, field.find('\0'));
}

class RealDirsTest : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    bbsgen::Tree tree;
    tree.root = Root();
    bbsgen::WriteTree(tree);  // CHAIN.TXT, an empty CULLER.INC, the first-run marker
    dirs_ = Read(CULLER_TEST_DATA "/dirs.dat");
    bbsgen::WriteFile(Data() + "/DIRS.DAT", dirs_);
  }

  std::vector<RealDirectory> Directories() const {
    std::vector<RealDirectory> directories;
    for (std::size_t offset = 0; offset + 141 <= dirs_.size(); offset += 141) {
      const std::string record = dirs_.substr(offset, 141);
      directories.push_back({Field(record, 41, 9), Field(record, 50, 81)});
    }
    return directories;
  }

  // The host folder a record's `path` names: relative to the main directory, or rooted at
  // drive C: (the tree's root) when it starts with a slash.
  std::string HostFolder(const std::string& path) const {
    return path.starts_with("/") ? Root() + path : Main() + "/" + path;
  }

  std::string dirs_;
};

TEST_F(RealDirsTest, InclusionFileListsEveryRecordAsStored) {
  const testsupport::RunResult result = RunIn({"/A"});

  EXPECT_EQ(result.exitCode, 255);
  std::string expected;
  for (const RealDirectory& d : Directories()) expected += d.filename + "*\n";
  ASSERT_EQ(Directories().size(), 42u);
  EXPECT_EQ(Read(Main() + "/CULLER.INC"), expected);
}

TEST_F(RealDirsTest, RunFindsListingsAndFilesByTheStoredPaths) {
  // A relative path, a name in capitals, and lower-case names whose paths hold "C:" inside.
  std::vector<RealDirectory> listed;
  for (const RealDirectory& d : Directories()) {
    for (const char* name : {"SYSOP", "MISC", "inbound", "games"}) {
      if (d.filename == name) listed.push_back(d);
    }
  }
  ASSERT_EQ(listed.size(), 4u);
  const std::int64_t now = std::time(nullptr);
  const auto upload = [now](const char* name, int days) {
    bbsgen::Upload u;
    u.stored = bbsgen::StoredName(name);
    u.daten = static_cast<std::uint32_t>(now - days * 86400);
    u.numbytes = 1000;
    return u;
  };
  const bbsgen::Upload oldFile = upload("old.zip", 400);
  const bbsgen::Upload newFile = upload("new.zip", 10);
  for (const RealDirectory& d : listed) {
    const std::string folder = HostFolder(d.path);
    bbsgen::MakeDirs(folder);
    bbsgen::WriteFile(folder + "/OLD.ZIP", "old");
    bbsgen::WriteFile(folder + "/NEW.ZIP", "new");
    // The listing as a Linux WWIV names it: the stored name, in lower case.
    bbsgen::WriteFile(Data() + "/" + d.filename + ".dir",
                      bbsgen::MarkerRecord(2, kRecord) + bbsgen::UploadRecord(oldFile, kRecord) +
                          bbsgen::UploadRecord(newFile, kRecord));
  }

  const testsupport::RunResult result = RunIn({"/Z", "/C!"});

  ASSERT_EQ(result.exitCode, 0) << LogText();
  for (const RealDirectory& d : listed) {
    SCOPED_TRACE(d.filename);
    const std::string folder = HostFolder(d.path);
    EXPECT_FALSE(Exists(folder + "/OLD.ZIP"));
    EXPECT_TRUE(Exists(folder + "/NEW.ZIP"));
    const bbsgen::Listing listing =
        bbsgen::ParseListing(Read(Data() + "/" + d.filename + ".dir"), kRecord);
    ASSERT_EQ(listing.count, 1u);
    ASSERT_EQ(listing.records.size(), 1u);
    EXPECT_EQ(listing.records[0].stored, newFile.stored);
  }
  // With /Z, the directories WWIV has written no listing for yet have no files: one plain line
  // each, and a run that ends 0 has no ERR line.
  EXPECT_TRUE(Logged("cplusplu has no listing (C:\\BBS\\DATA\\cplusplu.DIR): no files to judge."));
  for (const std::string& line : LogLines()) EXPECT_FALSE(line.starts_with("ERR:")) << line;
}

// WWIV 5 stores its names in lower case, and /A writes them as stored: the next plain run must
// work on every directory of that inclusion file that has a listing, and have backed up each of
// them first.
TEST_F(RealDirsTest, InclusionFileOfLowerCaseNamesSelectsAndBacksUpEveryDirectory) {
  const std::int64_t now = std::time(nullptr);
  bbsgen::Upload oldFile;
  oldFile.stored = bbsgen::StoredName("old.zip");
  oldFile.daten = static_cast<std::uint32_t>(now - 400 * 86400);
  bbsgen::Upload newFile = oldFile;
  newFile.stored = bbsgen::StoredName("new.zip");
  newFile.daten = static_cast<std::uint32_t>(now - 10 * 86400);
  const std::string before = bbsgen::MarkerRecord(2, kRecord) +
                             bbsgen::UploadRecord(oldFile, kRecord) +
                             bbsgen::UploadRecord(newFile, kRecord);
  // Every other directory has a listing; the rest have none and are reported and left alone, and
  // so is one with a listing whose folder is not there.
  std::vector<RealDirectory> listed;
  for (std::size_t i = 0; i < Directories().size(); i += 2) listed.push_back(Directories()[i]);
  const RealDirectory noFolder = Directories()[1];
  bbsgen::WriteFile(Data() + "/" + noFolder.filename + ".dir", before);
  for (const RealDirectory& d : listed) {
    const std::string folder = HostFolder(d.path);
    bbsgen::MakeDirs(folder);
    bbsgen::WriteFile(folder + "/old.zip", "old");
    bbsgen::WriteFile(folder + "/NEW.ZIP", "new");
    bbsgen::WriteFile(Data() + "/" + d.filename + ".dir", before);
  }
  ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
  ASSERT_EQ(RunIn({"/A"}).exitCode, 255);

  const testsupport::RunResult result = RunIn({"/D100"});

  // The directory whose folder is not there, and those the inclusion file names without a
  // listing, make the run end with errors, naming them in DIRS.DAT order.
  ASSERT_EQ(result.exitCode, 32) << LogText();
  EXPECT_NE(LogText().find("    Reason: Completed with errors -- left alone: " + noFolder.filename +
                           " " + Directories()[3].filename + " "),
            std::string::npos);
  // Not a line per file or archiver run.
  EXPECT_EQ(result.out, "Culler v1.30 finished run -- check CULLER.LOG for further information!\n");
  const std::string log = LogText();
  std::set<std::string> expectedArchive = {"DIRS.DAT", noFolder.filename + ".dir"};
  for (const RealDirectory& d : listed) {
    SCOPED_TRACE(d.filename);
    EXPECT_NE(log.find("Processing dir : " + d.filename + "\r\n"), std::string::npos);
    EXPECT_FALSE(Exists(HostFolder(d.path) + "/old.zip"));
    EXPECT_TRUE(Exists(HostFolder(d.path) + "/NEW.ZIP"));
    const std::string listing = Read(Data() + "/" + d.filename + ".dir");
    ASSERT_EQ(listing.size(), 2 * kRecord);
    EXPECT_EQ(listing.substr(kRecord), bbsgen::UploadRecord(newFile, kRecord));
    EXPECT_EQ(bbsgen::ParseListing(listing, kRecord).count, 1u);
    expectedArchive.insert(d.filename + ".dir");
  }
  const testsupport::RunResult archive =
      testsupport::Run("/usr/bin/unzip", {"-Z1", Main() + "/CLR-BU.zip"});
  std::set<std::string> archived;
  std::istringstream names(archive.out);
  for (std::string name; std::getline(names, name);) archived.insert(name);
  EXPECT_EQ(archived, expectedArchive);
  for (const RealDirectory& d : listed) {
    EXPECT_EQ(
        testsupport::Run("/usr/bin/unzip", {"-p", Main() + "/CLR-BU.zip", d.filename + ".dir"}).out,
        before)
        << d.filename;
  }
  EXPECT_NE(log.find("ERR: C:\\BBS\\DATA\\WWIVSTUF.DIR is not there, the directory is left alone."),
            std::string::npos);
  EXPECT_NE(log.find("ERR: Folder " + noFolder.path + " of " + noFolder.filename +
                     " is not there, the directory is left alone.\r\n     On the host that is " +
                     Root() + noFolder.path.substr(0, noFolder.path.size() - 1) + "\r\n"),
            std::string::npos);
  EXPECT_EQ(Read(Data() + "/" + noFolder.filename + ".dir"), before);
}

}  // namespace
