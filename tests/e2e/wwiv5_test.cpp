// Culler on a BBS laid out as WWIV 5 writes one: no CHAIN.TXT, config.json naming the data
// directory, dirs.json beside dirs.dat, lower-case names on disk, 144-byte records, folders
// relative to the main directory, and no DOS drive mapped.
#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

class Wwiv5Test : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    tree_ = bbsgen::SampleTree(Root(), 2, 10, 144, std::time(nullptr), bbsgen::Layout::kWwiv5);
  }

  // The tree, and the archiver table arcbuild writes for it.
  void WriteTree() const {
    bbsgen::WriteTree(tree_);
    ASSERT_EQ(testsupport::Run("arcbuild", {}, Wwiv5Options()).exitCode, 0);
  }

  // As a sysop runs it on WWIV 5: from the main directory, with COMSPEC and nothing else set.
  RunOptions Wwiv5Options() const {
    RunOptions options = Options();
    options.env.erase("DOS_DRIVE_C");
    options.unset.push_back("DOS_DRIVE_C");
    return options;
  }
  RunResult Cull(const std::vector<std::string>& args) const {
    return testsupport::Run("culler144", args, Wwiv5Options());
  }

  using BbsTest::DataFiles;
  testsupport::Files DataFiles() const { return BbsTest::DataFiles(tree_.DataDir()); }

  static std::vector<std::string> Names(const testsupport::Files& files) {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
  }

  std::string InMain(const std::string& name) const { return tree_.MainDir() + "/" + name; }

  bbsgen::Tree tree_;
};

// ---- The data directory from config.json
// ----------------------------------------------------------

TEST_F(Wwiv5Test, ConfigJsonNamesTheDataDirectoryRelativelyOrAbsolutely) {
  const struct {
    const char* name;
    std::string dataDir;
    std::string logged;
  } cases[] = {
      {"relative, as WWIV 5 writes it", "data", "data/"},
      {"relative, with its separator", "data/", "data/"},
      {"absolute", Root() + "/BBS/data", Root() + "/BBS/data/"},
  };
  WriteTree();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbsgen::WriteFile(InMain("config.json"), bbsgen::Wwiv5Config(c.dataDir));
    const RunResult preview = Cull({"/P"});
    EXPECT_EQ(preview.exitCode, 33) << preview.err;
    EXPECT_TRUE(
        Logged("Using " + c.logged + " as the data directory, from the datadir of config.json."));
    EXPECT_NE(preview.out.find("SYSOP -- Sample SYSOP (dloads/sysop/)"), std::string::npos)
        << preview.out;
  }
}

TEST_F(Wwiv5Test, ConfigJsonThatNamesNoDataDirectoryEndsTheRunBeforeAnythingChanges) {
  const struct {
    const char* name;
    std::string json;
    std::string why;
  } cases[] = {
      {"not JSON", "{\"version\": 1, \"config\": {\"datadir\": ", "parse error"},
      {"no datadir", R"({"version": 1, "config": {"dloadsdir": "dloads"}})", "it names no datadir"},
      {"an empty datadir", R"({"config": {"datadir": ""}})", "it names no datadir"},
  };
  WriteTree();
  const auto before = DataFiles();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bbsgen::WriteFile(InMain("config.json"), c.json);
    const RunResult run = Cull({"/D1"});
    EXPECT_EQ(run.exitCode, 36);
    EXPECT_NE(run.err.find("config.json names no data directory: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.why), std::string::npos) << run.err;
    EXPECT_TRUE(Logged("    Reason: Cannot read the data directory from config.json!"));
    EXPECT_EQ(DataFiles(), before);
    EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
    EXPECT_FALSE(Exists(InMain("CLR-BU.zip")));  // the name zip gives it
  }

  std::filesystem::remove(InMain("config.json"));
  std::filesystem::create_directory(InMain("config.json"));
  const RunResult unreadable = Cull({"/D1"});
  EXPECT_EQ(unreadable.exitCode, 36);
  EXPECT_NE(unreadable.err.find("config.json names no data directory: it cannot be read."),
            std::string::npos)
      << unreadable.err;
  EXPECT_EQ(DataFiles(), before);
}

TEST_F(Wwiv5Test, ChainTxtWherePresentStillNamesTheDataDirectory) {
  WriteTree();
  WriteChain("elsewhere\\");
  const RunResult run = Cull({"/P"});
  EXPECT_EQ(run.exitCode, 3);
  EXPECT_TRUE(Logged("Using elsewhere\\ as the data directory, from line 18 of CHAIN.TXT."));
  EXPECT_TRUE(Logged("    Reason: Could not find elsewhere\\DIRS.DAT!"));
}

// ---- Host paths as WWIV writes them
// -----------------------------------------------------------------

// Whatever data directory the pass reads, the backup backs up, checks and restores, and the
// copy-back fills: each form of line 18, on a tree whose every name on disk is lower case.
TEST_F(Wwiv5Test, EveryFormOfTheDataDirectoryIsBackedUpCheckedRestoredAndCopiedBack) {
  // A work drive on another file system, where the copy-back copies with COPY.
  const std::unique_ptr<testsupport::TempDir> elsewhere = testsupport::TempDirElsewhere();
  const struct {
    const char* name;
    std::string line18;
    bool mapped;  // drive C: is the tree's root
    bool workElsewhere = false;
  } cases[] = {
      {"host path in another case, the work drive on another file system", Root() + "/BBS/DATA",
       false, true},
      {"host path with its separator", Root() + "/BBS/data/", false},
      {"host path without, as WWIV 5 writes it", Root() + "/BBS/data", false},
      {"host path in another case", Root() + "/BBS/DATA/", false},
      {"rooted with slashes on a mapped drive", "/BBS/data/", true},
      {"rooted with backslashes on a mapped drive", "\\BBS\\DATA\\", true},
      {"drive and backslashes", "C:\\BBS\\DATA\\", true},
      {"relative", "data/", false},
      {"relative without a separator", "DATA", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.workElsewhere && elsewhere == nullptr) continue;
    std::filesystem::remove_all(tree_.MainDir());
    WriteTree();
    WriteChain(c.line18);
    RunOptions options = c.mapped ? Options() : Wwiv5Options();
    const testsupport::Files before = DataFiles();

    std::vector<std::string> args = {"/D50"};
    if (c.workElsewhere) args.push_back("/W" + elsewhere->path());
    const RunResult run = testsupport::Run("culler144", args, options);
    EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
    EXPECT_TRUE(Logged("Verified CLR-BU.zip: it restores all 5 backed-up files byte for byte."));
    // The listings of the same names, rebuilt: SYSOP's 10 files less the 4 over 50 days old with
    // fewer than 12 downloads, misc's first file and its description gone.
    const testsupport::Files culled = DataFiles();
    EXPECT_EQ(Names(culled), Names(before));
    EXPECT_EQ(bbsgen::ParseListing(culled.at("SYSOP.dir"), 144).count, 6u);
    EXPECT_NE(culled.at("misc.ext"), before.at("misc.ext"));
    if (c.workElsewhere) {
      EXPECT_TRUE(BbsTest::DataFiles(elsewhere->path()).empty());
    }

    // A run cut short after its backup: the next start puts back what the archive holds.
    bbsgen::WriteFile(InMain("CULLER.BUP"), "ZIP\r\nrecovery\r\n\r\n");
    options.input = "\n";
    const RunResult recovery = testsupport::Run("culler144", args, options);
    EXPECT_EQ(recovery.exitCode, 26) << recovery.err << LogText();
    EXPECT_TRUE(DataFiles() == before);
  }
}

// ---- No stale descriptions ---------------------------------------------------------------------

// WWIV shows the first entry of a name: a culled file's description left in the .EXT would show
// for the next upload of that name.
// A main directory deep in the host's tree, longer than a DOS path holds, and a data directory
// named by its whole host path: the run works with them as with short ones, the backup too (the
// archiver is handed the data directory relative to the main directory, which fits its command
// line).
TEST_F(Wwiv5Test, MainAndDataDirectoriesLongerThanADosPathAreCulled) {
  tree_.root = Root() + "/" + std::string(60, 'd') + "/" + std::string(40, 'e');
  bbsgen::WriteTree(tree_);
  RunOptions options = Wwiv5Options();
  options.cwd = tree_.MainDir();
  ASSERT_EQ(testsupport::Run("arcbuild", {}, options).exitCode, 0);
  ASSERT_GT(tree_.MainDir().size(), 100u);
  const testsupport::Files before = DataFiles();

  const RunResult withBackup = testsupport::Run("culler144", {"/D1"}, options);
  EXPECT_EQ(withBackup.exitCode, 0) << withBackup.err;
  const std::string log = Read(InMain("CULLER.LOG"));
  EXPECT_NE(log.find("Verified CLR-BU.zip: it restores all 5 backed-up files byte for byte."),
            std::string::npos)
      << log;
  EXPECT_NE(DataFiles(), before);

  const std::string dataDir = tree_.DataDir();
  ASSERT_GT(dataDir.size(), 100u);
  bbsgen::WriteFile(InMain("config.json"), bbsgen::Wwiv5Config(dataDir));
  const RunResult absolute = testsupport::Run("culler144", {"/D0", "/N65535"}, options);
  EXPECT_EQ(absolute.exitCode, 0) << absolute.err;
  const std::string second = Read(InMain("CULLER.LOG")).substr(log.size());
  EXPECT_NE(second.find("Using " + dataDir + "/ as the data directory"), std::string::npos);
  EXPECT_NE(second.find("Verified CLR-BU.zip: it restores all 5 backed-up files byte for byte."),
            std::string::npos)
      << second;
  for (const bbsgen::Directory& d : tree_.directories) {
    EXPECT_EQ(bbsgen::ParseListing(Read(tree_.ListingFile(d, "DIR")), 144).count, 0u) << d.filename;
  }
}

TEST_F(Wwiv5Test, ADirectoryThatKeepsNoDescriptionGetsAnEmptyExtUnlessDescriptionsAreOff) {
  const std::int64_t now = std::time(nullptr);
  const auto upload = [now](const std::string& name, std::int64_t days, const std::string& text) {
    bbsgen::Upload u;
    u.stored = bbsgen::AlignedName(name);
    u.daten = static_cast<std::uint32_t>(now - days * 86400);
    u.numbytes = 100;
    u.extended = text;
    return u;
  };
  for (const bool descriptionsOff : {false, true}) {
    SCOPED_TRACE(descriptionsOff ? "/E" : "descriptions on");
    std::filesystem::remove_all(tree_.MainDir());
    tree_.directories = {
        {"Some stay", "SYSOP", {upload("old.zip", 400, "Culled."), upload("new.zip", 1, "")}},
        {"None stays", "misc", {upload("old.zip", 400, "Culled too.")}},
    };
    WriteTree();
    const testsupport::Files before = DataFiles();

    std::vector<std::string> args = {"/C!"};
    if (descriptionsOff) args.push_back("/E");
    const RunResult run = Cull(args);
    ASSERT_EQ(run.exitCode, 0) << run.err << LogText();

    const testsupport::Files after = DataFiles();
    EXPECT_EQ(bbsgen::ParseListing(after.at("SYSOP.dir"), 144).count, 1u);
    EXPECT_EQ(bbsgen::ParseListing(after.at("misc.dir"), 144).count, 0u);
    EXPECT_EQ(Names(after), Names(before));  // no listing made in another case
    EXPECT_EQ(after.at("SYSOP.ext"), descriptionsOff ? before.at("SYSOP.ext") : "");
    EXPECT_EQ(after.at("misc.ext"), descriptionsOff ? before.at("misc.ext") : "");
  }
}

// ---- Long paths
// ----------------------------------------------------------------------------------

// DIRS.DAT holds 80 characters of a path; dirs.json holds it whole. A cut path can name another
// folder that exists: the directory is left alone rather than culled there.
TEST_F(Wwiv5Test, ADirectoryWhosePathWasCutForItsRecordIsLeftAlone) {
  const std::string longFolder = "dloads/" + std::string(80, 'a') + "/";
  const std::string cutFolder = longFolder.substr(0, 80);
  tree_.directories[1].folder = longFolder;
  WriteTree();
  // What the cut path names: a folder of the same files, which a cull there would delete.
  const std::string cutHost = tree_.MainDir() + "/" + cutFolder;
  std::filesystem::copy(tree_.FilesDir(tree_.directories[1]), cutHost);
  const testsupport::Files before = DataFiles();
  const testsupport::Files longFiles = DataFiles(tree_.FilesDir(tree_.directories[1]));
  const testsupport::Files cutFiles = DataFiles(cutHost);

  const RunResult run = Cull({"/C!", "/D50"});
  EXPECT_EQ(run.exitCode, 32) << run.err;
  EXPECT_EQ(Reason(), "Completed with errors -- left alone: misc");
  EXPECT_TRUE(
      Logged("ERR: The path of misc is too long for its DIRS.DAT record (88 characters, 80 "
             "fit), the directory is left alone."))
      << LogText();
  EXPECT_TRUE(Logged("     dirs.json: " + longFolder));
  const testsupport::Files after = DataFiles();
  EXPECT_TRUE(after.at("misc.dir") == before.at("misc.dir"));
  EXPECT_TRUE(after.at("misc.ext") == before.at("misc.ext"));
  EXPECT_TRUE(DataFiles(tree_.FilesDir(tree_.directories[1])) == longFiles);
  EXPECT_TRUE(DataFiles(cutHost) == cutFiles);
  // SYSOP, whose paths agree, is culled as ever.
  EXPECT_EQ(bbsgen::ParseListing(after.at("SYSOP.dir"), 144).count, 6u);
  EXPECT_FALSE(
      Logged("ERR: The path of SYSOP is too long for its DIRS.DAT record (13 characters, "
             "80 fit), the directory is left alone."));
}

TEST_F(Wwiv5Test, ADirectoryWhosePathsDisagreeOtherwiseIsLeftAloneToo) {
  WriteTree();
  tree_.directories[0].folder = "dloads/elsewhere/";
  bbsgen::WriteFile(tree_.DataDir() + "/dirs.json", bbsgen::Wwiv5DirsJson(tree_));
  const testsupport::Files before = DataFiles();
  const RunResult run = Cull({"/C!", "/D50"});
  EXPECT_EQ(run.exitCode, 32) << run.err;
  EXPECT_EQ(Reason(), "Completed with errors -- left alone: SYSOP");
  EXPECT_TRUE(
      Logged("ERR: The path of SYSOP in DIRS.DAT is not its path in dirs.json, the "
             "directory is left alone."))
      << LogText();
  EXPECT_TRUE(DataFiles().at("SYSOP.dir") == before.at("SYSOP.dir"));
  EXPECT_FALSE(DataFiles().at("misc.dir") == before.at("misc.dir"));

  // A dirs.json that cannot be read says nothing about the paths: DIRS.DAT's are taken.
  bbsgen::WriteFile(tree_.DataDir() + "/dirs.json", "{\"dirs\": [");
  const RunResult unreadable = Cull({"/C!", "/D50"});
  EXPECT_EQ(unreadable.exitCode, 0) << unreadable.err;
  EXPECT_FALSE(DataFiles().at("SYSOP.dir") == before.at("SYSOP.dir"));
}

// ---- A tree from mkbbs --wwiv5, run on as a sysop would
// ---------------------------------------------

class MkbbsWwiv5Test : public Wwiv5Test {
 protected:
  static constexpr std::int64_t kDay = 86400;

  // mkbbs writes the tree; the same sample, made here, says what each listing held. Ages lie half
  // a day off whole days, so that no file stands at the cut-off.
  void SetUp() override { MakeTree(2, 12); }

  void MakeTree(std::size_t directories, std::size_t files, bool agreed = true) {
    const std::int64_t now = std::time(nullptr) - kDay / 2;
    tree_ = bbsgen::SampleTree(Root(), directories, files, 144, now, bbsgen::Layout::kWwiv5);
    std::vector<std::string> args = {Root(),    "--wwiv5",
                                     "--dirs",  std::to_string(directories),
                                     "--files", std::to_string(files),
                                     "--now",   std::to_string(now)};
    if (!agreed) args.push_back("--no-agree");
    const RunResult made = testsupport::Run("mkbbs", args);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    ASSERT_EQ(testsupport::Run("arcbuild", {}, Wwiv5Options()).exitCode, 0);
    listings_ = DataFiles();
  }

  static bool Goes(const bbsgen::Upload& upload, std::int64_t days) {
    return std::time(nullptr) - upload.daten > days * kDay && upload.numdloads < 12;
  }

  // Each directory lists exactly the records that stay, byte for byte, in their order, and its
  // .EXT holds exactly their descriptions (with /E, the .EXT is as it was).
  void ExpectCulled(std::int64_t days, bool descriptions = true) const {
    const testsupport::Files now = DataFiles();
    EXPECT_EQ(Names(now), Names(listings_));
    for (const bbsgen::Directory& d : tree_.directories) {
      SCOPED_TRACE(d.filename);
      std::string records;
      std::string ext;
      std::uint32_t kept = 0;
      for (const bbsgen::Upload& u : d.files) {
        if (Goes(u, days)) continue;
        records += bbsgen::UploadRecord(u, 144);
        if (!u.extended.empty()) ext += bbsgen::ExtEntry(u.stored, u.extended);
        ++kept;
      }
      const std::string listing = now.at(d.filename + ".dir");
      EXPECT_EQ(bbsgen::ParseListing(listing, 144).count, kept);
      EXPECT_TRUE(listing.substr(144) == records);
      const std::string& oldExt = listings_.at(d.filename + ".ext");
      EXPECT_TRUE(now.at(d.filename + ".ext") == (descriptions ? ext : oldExt));
    }
    EXPECT_TRUE(now.at("dirs.dat") == listings_.at("dirs.dat"));
    EXPECT_TRUE(now.at("dirs.json") == listings_.at("dirs.json"));
  }

  // The listed files that are on disk, by directory, in lower case as WWIV 5 keeps them.
  std::vector<std::string> FilesOnDisk() const {
    std::vector<std::string> names;
    for (const bbsgen::Directory& d : tree_.directories) {
      for (const auto& [name, bytes] : BbsTest::DataFiles(tree_.FilesDir(d))) {
        names.push_back(d.filename + "/" + name);
      }
    }
    return names;
  }
  std::vector<std::string> StayingOnDisk(std::int64_t days) const {
    std::vector<std::string> names;
    for (const bbsgen::Directory& d : tree_.directories) {
      for (const bbsgen::Upload& u : d.files) {
        if (Goes(u, days)) continue;
        const std::string path = tree_.ListedFile(d, u);
        names.push_back(d.filename + "/" + path.substr(path.rfind('/') + 1));
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testsupport::Files listings_;
};

TEST_F(MkbbsWwiv5Test, FirstStartWritesTheInclusionFileOfItsDirectories) {
  MakeTree(2, 12, false);
  std::filesystem::remove(InMain("CULLER.INC"));
  RunOptions options = Wwiv5Options();
  options.input = "YES\n\n";
  const RunResult run = testsupport::Run("culler144", {"/A"}, options);
  EXPECT_EQ(run.exitCode, 255) << run.err;
  std::string inclusion = Read(InMain("CULLER.INC"));
  std::erase(inclusion, '\r');
  EXPECT_EQ(inclusion, "SYSOP*\nmisc*\n");
  EXPECT_TRUE(Exists(InMain("CULLER.XXX")));
  EXPECT_TRUE(DataFiles() == listings_);
}

TEST_F(MkbbsWwiv5Test, PreviewChangesNothing) {
  const std::vector<std::string> onDisk = FilesOnDisk();
  const RunResult preview = Cull({"/P", "/D50"});
  EXPECT_EQ(preview.exitCode, 33) << preview.err;
  EXPECT_NE(preview.out.find("misc -- Sample misc (dloads/misc/)"), std::string::npos);
  EXPECT_NE(preview.out.find("F0000004.           "), std::string::npos) << preview.out;
  EXPECT_TRUE(DataFiles() == listings_);
  EXPECT_EQ(FilesOnDisk(), onDisk);
}

TEST_F(MkbbsWwiv5Test, RunWithTheZipBackupCullsListingsAndFiles) {
  const RunResult run = Cull({"/D50"});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  EXPECT_TRUE(Logged("Verified CLR-BU.zip: it restores all 5 backed-up files byte for byte."));
  ExpectCulled(50);
  EXPECT_EQ(FilesOnDisk(), StayingOnDisk(50));
  // The archive holds the listings as they were, under their own names.
  const RunResult listed = testsupport::Run("/usr/bin/unzip", {"-Z1", InMain("CLR-BU.zip")});
  EXPECT_EQ(listed.out, "SYSOP.dir\nSYSOP.ext\nmisc.dir\nmisc.ext\ndirs.dat\n");
}

TEST_F(MkbbsWwiv5Test, WithoutDescriptionProcessingTheExtFilesStay) {
  const RunResult run = Cull({"/C!", "/E", "/D50"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  ExpectCulled(50, false);
}

TEST_F(MkbbsWwiv5Test, MovedFilesLandInTheStorageFolder) {
  MakeTree(1, 12);  // one directory: no two culled files of the same name
  const std::string store = tree_.MainDir() + "/oldfiles";
  std::filesystem::create_directory(store);
  std::vector<std::string> going;
  for (const bbsgen::Upload& u : tree_.directories[0].files) {
    if (!Goes(u, 50)) continue;
    const std::string path = tree_.ListedFile(tree_.directories[0], u);
    going.push_back(path.substr(path.rfind('/') + 1));
  }
  std::sort(going.begin(), going.end());
  const RunResult run = Cull({"/C!", "/D50", "/M" + store});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  ExpectCulled(50);
  EXPECT_EQ(FilesOnDisk(), StayingOnDisk(50));
  EXPECT_EQ(Names(BbsTest::DataFiles(store)), going);
}

TEST_F(MkbbsWwiv5Test, NotOnDiskTakesOnlyTheMissingFilesOffTheListings) {
  // Three of SYSOP's files are gone from the disk; /X takes them off and deletes nothing.
  const bbsgen::Directory& sysop = tree_.directories[0];
  std::vector<bbsgen::Upload> staying;
  for (std::size_t f = 0; f < sysop.files.size(); ++f) {
    if (f % 4 == 1) {
      std::filesystem::remove(tree_.ListedFile(sysop, sysop.files[f]));
    } else {
      staying.push_back(sysop.files[f]);
    }
  }
  const std::vector<std::string> onDisk = FilesOnDisk();
  const RunResult run = Cull({"/C!", "/X"});
  EXPECT_EQ(run.exitCode, 0) << run.err << LogText();
  std::string records;
  for (const bbsgen::Upload& u : staying) records += bbsgen::UploadRecord(u, 144);
  const testsupport::Files after = DataFiles();
  EXPECT_TRUE(after.at("SYSOP.dir").substr(144) == records);
  EXPECT_EQ(bbsgen::ParseListing(after.at("SYSOP.dir"), 144).count, staying.size());
  EXPECT_TRUE(after.at("misc.dir").substr(144) == listings_.at("misc.dir").substr(144));
  EXPECT_EQ(FilesOnDisk(), onDisk);
}

// A run killed in the middle of its pass: the next start finishes the work of the listing it had
// placed and puts none back, so that the listings name only files on disk; dirs.json, dirs.dat
// and config.json stay as they were.
TEST_F(MkbbsWwiv5Test, RunKilledInItsPassIsRecoveredAtTheNextStart) {
  MakeTree(2, 1000);
  const bbsgen::Directory& sysop = tree_.directories[0];
  std::string firstGoing;
  for (const bbsgen::Upload& u : sysop.files) {
    if (firstGoing.empty() && Goes(u, 50)) firstGoing = tree_.ListedFile(sysop, u);
  }
  RunOptions options = Wwiv5Options();
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  testsupport::Process run(testsupport::Built("culler144"), {"/D50"}, options);
  // Looked at only while stopped, so that the pass cannot run past the moment unseen: the backup
  // is verified and named in the marker, and the first file that goes is gone.
  const auto backupNamed = [&] {
    return Exists(InMain("CULLER.BUP")) && Read(InMain("CULLER.BUP")).starts_with("ZIP");
  };
  const bool reached = run.RunsUntil([&] {
    run.Kill(SIGSTOP);
    const bool now = backupNamed() && !Exists(firstGoing);
    if (!now) run.Kill(SIGCONT);
    return now;
  });
  run.Kill(SIGKILL);
  run.Wait();
  ASSERT_TRUE(reached);
  ASSERT_TRUE(backupNamed());

  options.input = "\n";
  const RunResult recovery = testsupport::Run("culler144", {"/D50"}, options);
  EXPECT_EQ(recovery.exitCode, 26) << recovery.err << LogText();
  const testsupport::Files after = DataFiles();
  for (const auto& [name, bytes] : listings_) {
    if (!name.ends_with(".dir") && !name.ends_with(".ext")) {
      EXPECT_EQ(after.at(name), bytes) << name;
    }
  }
  for (const bbsgen::Directory& directory : tree_.directories) {
    std::set<std::string> onDisk;
    for (const std::string& name : testsupport::NamesIn(tree_.FilesDir(directory))) {
      onDisk.insert(testsupport::Upper(name));
    }
    for (const bbsgen::ListedUpload& upload :
         bbsgen::ParseListing(after.at(directory.filename + ".dir"), 144).records) {
      std::string name = testsupport::Upper(bbsgen::DiskName(upload.stored));
      if (name.ends_with('.')) name.pop_back();  // a name stored without an extension
      EXPECT_TRUE(onDisk.contains(name)) << upload.stored << " is listed but gone";
    }
  }
  EXPECT_FALSE(Exists(InMain("CULLER.BUP")));
  // The next run culls as if nothing had happened.
  const RunResult again = Cull({"/D50"});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  ExpectCulled(50);
}

}  // namespace
