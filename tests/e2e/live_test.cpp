// Runs beside a live BBS: two starts at once, stops asked for at each moment of a run, a listing
// the BBS changes while a run works, and the failures cron must hear of. Each run is held at its
// moment by tracing it, never by sleeping, on a tree of 3,000 files spelt in mixed case on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "bbsgen.h"
#include "campaign_tree.h"
#include "run.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::CountIn;
using testsupport::Files;
using testsupport::NamesIn;
using testsupport::RunResult;
using testsupport::Upper;
using Names = std::set<std::string>;

using campaign::Goes;
using campaign::kDaysOld;
using campaign::kDirectories;
using campaign::kFilesPerDirectory;

// The moments of a run are looked for from outside the fixture, so its helpers are public.
class LiveTest : public testsupport::BbsTest {
 public:
  void SetUp() override { MakeTree(); }
  using testsupport::BbsTest::Data;
  using testsupport::BbsTest::Exists;
  using testsupport::BbsTest::Main;
  using testsupport::BbsTest::Read;
  using testsupport::BbsTest::Root;

  void MakeTree() {
    std::error_code ignored;
    fs::remove_all(Main(), ignored);
    tree_ = campaign::WriteMixedTree(Root());
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
    going_ = campaign::Going(tree_);
    listingsBefore_ = Listings();
    onDiskBefore_ = OnDisk();
    inodesBefore_ = campaign::ListingInodes(Data());
    removals_.reset();  // the old tree's folders first
    removals_ = std::make_unique<campaign::Removals>(campaign::FileFolders(tree_));
  }

  std::vector<std::string> Arguments() const { return {"/D" + std::to_string(kDaysOld), "/Q"}; }

  std::unique_ptr<testsupport::Process> Start() const {
    testsupport::RunOptions options = Options();
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";  // a traced program has its tracer already
    options.heldAtStart = true;                      // every test traces it from its start
    return std::make_unique<testsupport::Process>(testsupport::Built("culler"), Arguments(),
                                                  options);
  }

  // The files on disk of each directory, upper-cased.
  std::vector<Names> OnDisk() const {
    std::vector<Names> folders;
    for (const bbsgen::Directory& directory : tree_.directories) {
      Names names;
      for (const std::string& name : NamesIn(tree_.FilesDir(directory))) names.insert(Upper(name));
      folders.push_back(names);
    }
    return folders;
  }

  std::size_t Deleted() const {
    std::size_t left = 0;
    for (const bbsgen::Directory& directory : tree_.directories) {
      left += CountIn(tree_.FilesDir(directory));
    }
    return kDirectories * kFilesPerDirectory - left;
  }
  // A rebuilt listing is being written in the main directory, the work drive.
  bool Rebuilding() const { return campaign::Rebuilding(Main()); }
  // At least `count` listings are placed.
  bool Placed(std::size_t count) const {
    return campaign::PlacedListings(Data(), inodesBefore_) >= count;
  }
  // A placed listing's files are going.
  bool InFlight() const { return campaign::PlacementInFlight(Data()); }
  // The run waits for a program that holds an old listing open for writing.
  bool WaitsForAWriter() const {
    return LogText().find(
               " is open for writing in another program: waiting for it to be closed.") !=
           std::string::npos;
  }
  // The files of directory `d` (from 0) that go are gone to at least `percent` of them.
  bool DeletedIn(std::size_t d, std::size_t percent) const {
    std::size_t going = 0;
    for (const bbsgen::Upload& upload : tree_.directories[d].files) going += Goes(upload) ? 1 : 0;
    return removals_->In(d) * 100 >= going * percent;
  }
  // Both run locks are taken: the holder's id is in each.
  bool Locked() const {
    std::error_code error;
    for (const std::string& lock : {Main() + "/CULLER.LCK", Data() + "/CULLER.LCK"}) {
      if (fs::file_size(lock, error) == 0 || error) return false;
    }
    return true;
  }

  // Every directory lists exactly the files it listed before that are still on disk, no file
  // is gone that was not to go, and every listing counts what it holds.
  void ExpectListingsAgreeWithTheDisk() const { campaign::ExpectTheRuleHolds(tree_, Data(), true); }

  // Nothing of a run is left behind but the log and the archive.
  void ExpectNothingLeft() const { campaign::ExpectNoStrays(Main(), Data(), listingsBefore_); }

  bbsgen::Tree tree_;
  std::unique_ptr<campaign::Removals>
      removals_;  // counted as the run goes, so that a look is cheap
  std::size_t going_ = 0;
  Files listingsBefore_;
  std::vector<Names> onDiskBefore_;
  std::map<std::string, ino_t> inodesBefore_;
};

bool InTheBackup(const LiveTest& t) {
  for (const std::string& name : NamesIn(t.Main())) {
    if (name.starts_with("zi") || Upper(name).starts_with("CLR-BU.")) {
      return !t.Rebuilding() && !t.Placed(1);
    }
  }
  return false;
}

// ---- One run at a time
// ---------------------------------------------------------------------------

using Moment = std::function<bool(const LiveTest&)>;

struct Hold {
  const char* name;
  Moment reached;
};
void PrintTo(const Hold& h, std::ostream* os) { *os << h.name; }

// The run is held at its start and traced from its first call, so that no moment can pass
// unseen however loaded the machine is: a look from outside could come late, even after the
// run's end, where several moments are true once more (locks held, no marker, the archive there,
// files gone). Each moment
// looks at the main directory first, so that the dearer counts of files on disk are made only in
// the directory where the moment can come.
bool HoldAt(testsupport::Process& run, const LiveTest& test, const Moment& reached) {
  return run.StepsUntil([&] { return reached(test); }, [] { return true; },
                        std::chrono::minutes(4));
}

// A second main directory of the same BBS data directory, as a second node has it.
std::string SecondMain(const LiveTest&, const std::string& root, const std::string& main) {
  const std::string second = root + "/NODE2";
  std::error_code ignored;
  fs::remove_all(second, ignored);
  fs::create_directories(second);
  for (const char* name : {"CHAIN.TXT", "CULLER.INC", "CULLER.XXX", "CLFILES.DAT"}) {
    fs::copy_file(main + "/" + name, second + "/" + name);
  }
  return second;
}

// A second start at each moment of a first run, from the same main directory or from a second
// node's: it changes nothing and says who holds which lock, and the first ends well.
const Hold kSecondStartHolds[] = {
    {"Locked", [](const LiveTest& t) { return t.Locked(); }},
    {"MarkerWritten", [](const LiveTest& t) { return t.Exists(t.Main() + "/CULLER.BUP"); }},
    {"InTheBackup", InTheBackup},
    {"FirstListingRebuilt", [](const LiveTest& t) { return t.Rebuilding(); }},
    {"FirstPlaced", [](const LiveTest& t) { return t.InFlight(); }},
    {"FirstFilesGoing", [](const LiveTest& t) { return t.InFlight() && t.DeletedIn(0, 30); }},
    {"SecondPlaced", [](const LiveTest& t) { return t.InFlight() && t.Placed(2); }},
    {"ThirdFilesGoing",
     [](const LiveTest& t) { return t.InFlight() && t.Placed(3) && t.DeletedIn(2, 60); }},
    {"FourthPlaced", [](const LiveTest& t) { return t.InFlight() && t.Placed(4); }},
    {"LastListing", [](const LiveTest& t) { return t.Placed(kDirectories); }},
};

class SecondStartTest : public LiveTest,
                        public ::testing::WithParamInterface<std::tuple<Hold, bool>> {};

TEST_P(SecondStartTest, ChangesNothingAndTheFirstEndsWell) {
  const auto& [hold, secondNode] = GetParam();
  auto first = Start();
  ASSERT_TRUE(HoldAt(*first, *this, hold.reached)) << LogText();

  const std::string where = secondNode ? SecondMain(*this, Root(), Main()) : Main();
  const Files listings = Listings();
  const std::vector<Names> onDisk = OnDisk();
  testsupport::RunOptions options = Options();
  options.cwd = where;
  const RunResult second = testsupport::Run(testsupport::Built("culler"), Arguments(), options);
  EXPECT_EQ(second.exitCode, 34);
  const std::string lock = secondNode ? "data directory's lock" : "main directory's lock";
  const std::string reason = "Another run is in progress (process " + std::to_string(first->Id()) +
                             " holds the " + lock + ") -- nothing was changed.";
  EXPECT_EQ(second.err, "culler: " + reason + " (exit code 34; log " + where + "/CULLER.LOG)\n");
  EXPECT_NE(Read(where + "/CULLER.LOG").find("    Reason: " + reason), std::string::npos);
  EXPECT_EQ(Listings(), listings);
  EXPECT_EQ(OnDisk(), onDisk);
  EXPECT_TRUE(Exists(Main() + "/CULLER.BUP") || std::string(hold.name) == "Locked");

  first->Release();
  EXPECT_EQ(first->Wait().exitCode, 0) << LogText();
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Moments, SecondStartTest,
                         ::testing::Combine(::testing::ValuesIn(kSecondStartHolds),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "FromASecondNode" : "");
                         });

// An upload as WWIV lists it: the record at the end, the count in the marker record, the
// description at the end of the .EXT, the file in the directory's folder.
// A BBS node's handles on a directory's .DIR and .EXT, as WWIV opens them to save an upload.
struct NodeHandles {
  int listing = -1;
  int descriptions = -1;
};

NodeHandles OpenAsANode(const LiveTest& t, std::size_t directory) {
  const std::string base = t.Data() + "/" + t.tree_.directories[directory].filename;
  return {open((base + ".DIR").c_str(), O_RDWR | O_CLOEXEC),
          open((base + ".EXT").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC)};
}

void CloseNode(const NodeHandles& node) {
  close(node.listing);
  close(node.descriptions);
}

// Lists a new file through the node's handles: whichever files the names gave when they were
// opened are the ones written.
void UploadThrough(LiveTest& t, std::size_t directory, const std::string& name,
                   const NodeHandles& node) {
  bbsgen::Directory& into = t.tree_.directories[directory];
  bbsgen::Upload upload;
  upload.stored = bbsgen::StoredName(name);
  upload.daten = static_cast<std::uint32_t>(std::time(nullptr));
  upload.numbytes = 4321;
  upload.description = "Uploaded while Culler ran";
  upload.extended = "The description the BBS wrote while Culler ran.";
  bbsgen::WriteFile(t.tree_.FilesDir(into) + "/" + name, "new");
  ASSERT_GE(node.listing, 0);
  ASSERT_GE(node.descriptions, 0);
  std::string marker(146, '\0');
  ASSERT_EQ(pread(node.listing, marker.data(), marker.size(), 0), 146);
  const std::uint32_t count = bbsgen::ParseListing(marker, 146).count + 1;
  const std::string record = bbsgen::UploadRecord(upload, 146);
  ASSERT_EQ(pwrite(node.listing, record.data(), record.size(), lseek(node.listing, 0, SEEK_END)),
            static_cast<ssize_t>(record.size()));
  const std::string counted = bbsgen::MarkerRecord(count, 146);
  ASSERT_EQ(pwrite(node.listing, counted.data(), counted.size(), 0), 146);
  const std::string entry = bbsgen::ExtEntry(upload.stored, upload.extended);
  ASSERT_EQ(write(node.descriptions, entry.data(), entry.size()),
            static_cast<ssize_t>(entry.size()));
  into.files.push_back(upload);  // it stays: listed and on disk
}

void Upload(LiveTest& t, std::size_t directory, const std::string& name) {
  const NodeHandles node = OpenAsANode(t, directory);
  UploadThrough(t, directory, name, node);
  CloseNode(node);
}

// A run killed with its second listing placed and a third of that directory's files gone.
bool KilledWhileTheSecondListingsFilesGo(const LiveTest& test) {
  auto run = test.Start();
  const bool held = HoldAt(*run, test, [](const LiveTest& t) {
    return t.InFlight() && t.Placed(2) && t.DeletedIn(1, 30);
  });
  run->Kill(SIGKILL);
  run->Wait();
  return held;
}

// A lock left by a run that was killed is no lock. The next start finishes the disposals of the
// listing the run had placed, never puts a listing back, and keeps an upload made since.
TEST_F(LiveTest, AKilledRunLeavesNoLockAndItsNextStartFinishesItsWork) {
  ASSERT_TRUE(KilledWhileTheSecondListingsFilesGo(*this));
  campaign::ExpectTheRuleHolds(tree_, Data(), false);
  Upload(*this, 0, "NEWUP.ZIP");
  const Files withTheUpload = Listings();

  EXPECT_EQ(RunIn(Arguments(), "k").exitCode, 26) << LogText();
  EXPECT_EQ(Reason(), "Interrupted run finished -- every listing names only files on disk.");
  ExpectListingsAgreeWithTheDisk();
  const std::string first0 = tree_.directories[0].filename + ".DIR";
  EXPECT_EQ(Listings().at(first0), withTheUpload.at(first0));
  ExpectNothingLeft();
  // The next run culls what is left.
  EXPECT_EQ(RunIn(Arguments()).exitCode, 0) << LogText();
  campaign::ExpectOnlyStayingFiles(tree_, Data());
}

// Two nodes share the data directory: node 1 is killed in its pass, node 2 runs to its end, and
// node 1's next start finishes only its own work, over none of node 2's.
TEST_F(LiveTest, ANodesNextStartFinishesItsOwnWorkAndLeavesAnotherNodesRun) {
  ASSERT_TRUE(KilledWhileTheSecondListingsFilesGo(*this));
  const std::string second = SecondMain(*this, Root(), Main());
  testsupport::RunOptions options = Options();
  options.cwd = second;
  EXPECT_EQ(testsupport::Run(testsupport::Built("culler"), Arguments(), options).exitCode, 0)
      << Read(second + "/CULLER.LOG");
  Upload(*this, 1, "NEWUP.ZIP");
  const Files afterTheSecondNode = Listings();

  EXPECT_EQ(RunIn(Arguments(), "k").exitCode, 26) << LogText();
  EXPECT_EQ(Listings(), afterTheSecondNode);
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

// The run before holds the main directory's lock and is on its way out: it removes the lock file
// at the moment this start has opened it and not yet locked it. The lock this start then takes is
// on a file no other start can see, so it takes its lock again on the file of that name, and a
// start after it is kept out by that lock.
class LockRetryTest : public testsupport::BbsTest {};

TEST_F(LockRetryTest, ALockFileItsHolderRemovesAsItIsTakenIsTakenAgainUnderItsName) {
  bbsgen::WriteTree(bbsgen::SampleTree(Root(), 2, 6, 146, std::time(nullptr)));
  ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
  const std::string lock = Main() + "/CULLER.LCK";
  const int holder = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(holder, 0);
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(holder, F_SETLK, &whole), 0);

  testsupport::RunOptions options = Options();
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  options.heldAtStart = true;
  testsupport::Process run(testsupport::Built("culler"), {"/Q"}, options);
  const std::string fds = "/proc/" + std::to_string(run.Id()) + "/fd";
  bool removed = false;
  const auto opened = [&] {
    std::error_code error;
    for (const auto& fd : fs::directory_iterator(fds, error)) {
      if (fs::read_symlink(fd.path(), error) == lock) return true;
    }
    return false;
  };
  const auto bothLocked = [&] {
    if (!removed && opened()) {
      unlink(lock.c_str());  // as a run leaves: the file removed while it is still locked
      close(holder);
      removed = true;
    }
    std::error_code error;
    return removed && fs::file_size(Data() + "/CULLER.LCK", error) > 0 && !error;
  };
  ASSERT_TRUE(run.StepsUntil(bothLocked, [] { return true; })) << LogText();

  const RunResult second = RunIn({"/Q"});
  EXPECT_EQ(second.exitCode, 34);
  EXPECT_NE(
      second.err.find("(process " + std::to_string(run.Id()) + " holds the main directory's lock)"),
      std::string::npos)
      << second.err;
  run.Release();
  EXPECT_EQ(run.Wait().exitCode, 0) << LogText();
}

// A lock file this start cannot open (here a folder of that name, as a root-owned file is to a
// sysop's account) ends it before anything changes: it never goes on unlocked.
TEST_F(LiveTest, ALockThatCannotBeTakenStopsTheStart) {
  for (const std::string& folder : {Main(), Data()}) {
    SCOPED_TRACE(folder);
    MakeTree();
    fs::create_directory(folder + "/CULLER.LCK");
    const RunResult run = RunIn(Arguments());
    EXPECT_EQ(run.exitCode, 34) << LogText();
    EXPECT_NE(run.err.find("cannot be locked (Is a directory). Remove it, or run Culler as the "
                           "user that owns it."),
              std::string::npos)
        << run.err;
    EXPECT_TRUE(Reason().starts_with("Cannot lock ")) << Reason();
    EXPECT_EQ(Listings(), listingsBefore_);
    EXPECT_EQ(OnDisk(), onDiskBefore_);
    EXPECT_TRUE(fs::is_directory(folder + "/CULLER.LCK"));
  }
}

// A standard output whose reader has gone (a pipe into a pager the sysop quit) ends no run: it
// goes on to its end and its own exit code.
TEST_F(LiveTest, AClosedStandardOutputEndsNoRun) {
  const std::string line = "set -o pipefail; cd " + Main() + " && DOS_DRIVE_C=" + Root() +
                           " COMSPEC=" + testsupport::Built("doscmd") + " " +
                           testsupport::Built("culler") + " /D" + std::to_string(kDaysOld) +
                           " /Q </dev/null | true";
  const RunResult run = testsupport::Run("/bin/bash", {"-c", line});
  EXPECT_EQ(run.exitCode, 0) << LogText();
  campaign::ExpectOnlyStayingFiles(tree_, Data());
  ExpectNothingLeft();
}

// ---- A stop when asked ----------------------------------------------------------------------

struct StopCase {
  const char* name;
  int signal;
  Moment reached;
  int code;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopTest : public LiveTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, StopsAtTheNextFileWithEveryListingAgreeingWithTheDisk) {
  const StopCase& c = GetParam();
  auto run = Start();
  ASSERT_TRUE(HoldAt(*run, *this, c.reached)) << LogText();
  const std::size_t deletedAtTheStop = Deleted();
  // As a terminal's Ctrl-C and systemd do: to the whole process group, and once more. The held
  // program itself is given the first as it is let go (see Release).
  run->Kill(c.signal);
  run->Release(c.signal);
  run->Kill(c.signal == SIGTERM ? SIGINT : SIGTERM);
  const RunResult result = run->Wait();

  EXPECT_EQ(result.exitCode, c.code) << LogText();
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
  if (c.code == 35) {
    EXPECT_TRUE(Reason().starts_with("Stopped on request (")) << Reason();
    EXPECT_NE(result.err.find("culler: Stopped on request ("), std::string::npos) << result.err;
  }
  // Stopped in the middle of a directory, its entries not yet looked at stay listed.
  if (std::string(c.name).ends_with("MidPass") || std::string(c.name).ends_with("LastDirectory")) {
    EXPECT_LE(Deleted(), deletedAtTheStop);
    EXPECT_NE(LogText().find(" not yet looked at stay listed as they were."), std::string::npos)
        << LogText();
  }
  if (deletedAtTheStop == 0) {
    EXPECT_EQ(Listings(), listingsBefore_);
    EXPECT_EQ(OnDisk(), onDiskBefore_);
  }
}

// Case names live as long as the test program.
const char* Name(const std::string& name) {
  static std::vector<std::unique_ptr<std::string>> names;
  names.push_back(std::make_unique<std::string>(name));
  return names.back()->c_str();
}

std::vector<StopCase> StopCases() {
  std::vector<StopCase> cases;
  const std::vector<std::pair<const char*, int>> signals = {
      {"Interrupt", SIGINT}, {"Terminate", SIGTERM}, {"HangUp", SIGHUP}, {"Quit", SIGQUIT}};
  for (const auto& [name, signal] : signals) {
    const std::string base = name;
    cases.push_back(
        {Name((base + "AtTheStart").c_str()), signal,
         [](const LiveTest& t) { return t.Locked() && !t.Exists(t.Main() + "/CULLER.BUP"); }, 35});
    cases.push_back({Name((base + "InTheBackup").c_str()), signal, InTheBackup, 35});
    // A directory being judged: its entries not yet looked at stay listed.
    cases.push_back(
        {Name((base + "MidPass").c_str()), signal,
         [](const LiveTest& t) { return t.Rebuilding() && t.Placed(1) && !t.InFlight(); }, 35});
    // A placed listing's files go to the end of its directory, and the run stops after it.
    cases.push_back(
        {Name((base + "InTheDisposals").c_str()), signal,
         [](const LiveTest& t) { return t.InFlight() && t.Placed(2) && t.DeletedIn(1, 50); }, 35});
    // The last directory being judged: the run did not do all its work.
    cases.push_back({Name((base + "InTheLastDirectory").c_str()), signal,
                     [](const LiveTest& t) {
                       return t.Rebuilding() && t.Placed(kDirectories - 1) && !t.InFlight();
                     },
                     35});
    // Once every directory is done the run ends as it would have.
    cases.push_back({Name((base + "AtTheLastListing").c_str()), signal,
                     [](const LiveTest& t) { return t.Placed(kDirectories); }, 0});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Moments, StopTest, ::testing::ValuesIn(StopCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- A listing the BBS changes during the run ----------------------------------------------

// An upload the BBS lists while GAMES is rebuilt, or once its old pair is set aside and the new
// one not yet in its place: the run sees it, makes the new listing again from the listing as it
// is now, and keeps the upload byte for byte.
TEST_F(LiveTest, AnUploadListedDuringTheRunSurvivesByteForByte) {
  const Hold moments[] = {
      {"being rebuilt", [](const LiveTest& t) { return t.Rebuilding(); }},
      {"set aside", [](const LiveTest& t) { return t.InFlight() && !t.Placed(1); }},
  };
  const std::string games = tree_.directories[0].filename;
  for (const Hold& moment : moments) {
    SCOPED_TRACE(moment.name);
    MakeTree();
    auto run = Start();
    ASSERT_TRUE(HoldAt(*run, *this, moment.reached)) << LogText();
    Upload(*this, 0, "NEWUP.ZIP");
    const std::string record = bbsgen::UploadRecord(tree_.directories[0].files.back(), 146);
    const std::string entry = bbsgen::ExtEntry(tree_.directories[0].files.back().stored,
                                               tree_.directories[0].files.back().extended);
    run->Release();
    EXPECT_EQ(run->Wait().exitCode, 0) << LogText();
    EXPECT_TRUE(Logged(games + ".DIR and " + games +
                       ".EXT changed during the run: the new listing is made again from it as it "
                       "is now."))
        << LogText();
    const std::string after = Read(Data() + "/" + games + ".DIR");
    ASSERT_GE(after.size(), 2 * record.size());
    EXPECT_EQ(after.substr(after.size() - record.size()), record);
    EXPECT_TRUE(Read(Data() + "/" + games + ".EXT").ends_with(entry));
    ExpectListingsAgreeWithTheDisk();
    ExpectNothingLeft();
  }
}

// The BBS writes into the old listing through a handle it opened before the new one took its
// name (here: into the old file, as such a handle would, while the run is held just after the
// rename): the run sees it, puts the BBS's listing back, merges again and keeps the upload.
TEST_F(LiveTest, AnUploadWrittenIntoTheOldListingAfterTheRenameSurvives) {
  const std::string games = tree_.directories[0].filename;
  auto run = Start();
  ASSERT_TRUE(HoldAt(*run, *this, [](const LiveTest& t) { return t.Placed(1); })) << LogText();
  // The old .DIR kept aside is the file the BBS's handle still writes to.
  std::string old;
  for (const std::string& name : NamesIn(Data())) {
    if (name.starts_with("CLR")) old = Data() + "/" + name + "/" + games + ".OLD/" + games + ".DIR";
  }
  ASSERT_TRUE(Exists(old));
  const std::string dir = Data() + "/" + games + ".DIR";
  fs::rename(dir, dir + ".new");
  fs::create_hard_link(old, dir);  // the BBS's view: its upload goes into the old file
  Upload(*this, 0, "NEWUP.ZIP");
  fs::rename(dir + ".new", dir);
  const std::string record = bbsgen::UploadRecord(tree_.directories[0].files.back(), 146);
  run->Release();
  EXPECT_EQ(run->Wait().exitCode, 0) << LogText();
  const std::string after = Read(dir);
  ASSERT_GE(after.size(), 2 * record.size());
  EXPECT_EQ(after.substr(after.size() - record.size()), record) << LogText();
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

// A BBS node that opened the listing for writing before the run put its new one in place (a
// caller's upload being saved) would write into the old files, however late it gets to it: the
// run puts the new pair in place only once no such handle is left open, so that the upload is
// merged and kept.
TEST_F(LiveTest, AnUploadWrittenLateThroughAHandleOpenedBeforeTheRenameSurvives) {
  const std::string games = tree_.directories[0].filename;
  const NodeHandles node = OpenAsANode(*this, 0);
  auto run = Start();
  // Held once the run waits for the handle, or (had it not waited) once the old pair is gone.
  ASSERT_TRUE(HoldAt(*run, *this, [](const LiveTest& t) {
    return t.WaitsForAWriter() || (t.Placed(1) && !t.InFlight());
  })) << LogText();
  UploadThrough(*this, 0, "NEWUP.ZIP", node);
  CloseNode(node);
  const std::string record = bbsgen::UploadRecord(tree_.directories[0].files.back(), 146);
  const std::string entry = bbsgen::ExtEntry(tree_.directories[0].files.back().stored,
                                             tree_.directories[0].files.back().extended);
  run->Release();
  EXPECT_EQ(run->Wait().exitCode, 0) << LogText();
  const std::string after = Read(Data() + "/" + games + ".DIR");
  ASSERT_GE(after.size(), 2 * record.size());
  EXPECT_EQ(after.substr(after.size() - record.size()), record) << LogText();
  EXPECT_TRUE(Read(Data() + "/" + games + ".EXT").ends_with(entry));
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

// A node that keeps the listing open for writing past the run's last wait: the run gives the
// directory up, its listing left as the BBS has it and every file it names on disk.
TEST_F(LiveTest, AListingHeldOpenForWritingIsLeftAsTheBbsHasIt) {
  const std::string games = tree_.directories[0].filename;
  const Files before = DataFiles();
  const NodeHandles node = OpenAsANode(*this, 0);
  auto run = Start();
  ASSERT_TRUE(HoldAt(*run, *this, [](const LiveTest&) { return true; }));
  run->Release();
  EXPECT_EQ(run->Wait().exitCode, 32) << LogText();
  CloseNode(node);
  EXPECT_EQ(Reason(), "Completed with errors -- new listings not in place: " + games);
  EXPECT_NE(LogText().find("\\" + games +
                           ".DIR stayed open for writing in another program: it is left as the "
                           "BBS wrote it, and so are its files."),
            std::string::npos)
      << LogText();
  EXPECT_EQ(Read(Data() + "/" + games + ".DIR"), before.at(games + ".DIR"));
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

// A BBS that keeps writing a listing during the run (an upload a millisecond): the listing is
// placed at the first quiet moment, or left as the BBS wrote it with every file it names; every
// upload is kept either way.
TEST_F(LiveTest, AListingTheBbsKeepsChangingLosesNoUpload) {
  const std::string games = tree_.directories[0].filename;
  std::atomic<bool> done{false};
  std::atomic<int> uploads{0};
  auto run = Start();
  ASSERT_TRUE(HoldAt(*run, *this, [](const LiveTest& t) { return t.Rebuilding(); })) << LogText();
  run->Release();
  std::thread bbs([&] {
    while (!done && uploads < 400) {
      Upload(*this, 0, "UP" + std::to_string(uploads++) + ".ZIP");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const int code = run->Wait().exitCode;
  done = true;
  bbs.join();
  EXPECT_TRUE(code == 0 || code == 32) << LogText();
  if (code == 32) {
    EXPECT_EQ(Reason(), "Completed with errors -- new listings not in place: " + games);
  }
  const Names listed = campaign::ListedIn(Read(Data() + "/" + games + ".DIR"));
  for (int i = 0; i < uploads; ++i) {
    EXPECT_TRUE(listed.contains("UP" + std::to_string(i) + ".ZIP")) << i;
  }
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

// A BBS that writes the listing again each time the run has made it anew: after the run's last
// wait it is left as the BBS wrote it, with every file it names, and the run ends with errors,
// naming it.
TEST_F(LiveTest, AListingThatNeverStopsChangingIsLeftAsTheBbsWroteIt) {
  const std::string games = tree_.directories[0].filename;
  const std::string rebuilt = Main() + "/" + games + ".DIR";
  auto run = Start();
  int calls = 0;
  int uploads = 0;
  run->StepsUntil(
      [&] {
        if (++calls % 25 == 0 && Exists(rebuilt)) {
          Upload(*this, 0, "UP" + std::to_string(uploads++) + ".ZIP");
        }
        return false;
      },
      [] { return true; }, std::chrono::minutes(4));
  EXPECT_EQ(run->Wait().exitCode, 32) << LogText();
  EXPECT_EQ(Reason(), "Completed with errors -- new listings not in place: " + games);
  EXPECT_NE(LogText().find(" kept changing during the run: it is left as the BBS wrote it, and so "
                           "are its files."),
            std::string::npos)
      << LogText();
  const Names listed = campaign::ListedIn(Read(Data() + "/" + games + ".DIR"));
  ASSERT_GT(uploads, 0);
  for (int i = 0; i < uploads; ++i) {
    EXPECT_TRUE(listed.contains("UP" + std::to_string(i) + ".ZIP")) << i;
  }
  ExpectListingsAgreeWithTheDisk();
  ExpectNothingLeft();
}

// ---- Cron hears of failures ---------------------------------------------------------------

// The README's cron line, in cron's bare environment and with nothing on standard input.
RunResult CronRun(const LiveTest& t) {
  const std::string line = "cd " + t.Main() +
                           " && env -i PATH=/usr/bin:/bin DOS_DRIVE_C=" + t.Root() +
                           " COMSPEC=" + testsupport::Built("doscmd") + " " +
                           testsupport::Built("culler") + " /Q /D178 /N12 </dev/null >/dev/null";
  return testsupport::Run("/bin/sh", {"-c", line});
}

TEST_F(LiveTest, EveryFailureTellsCronInItsLastLine) {
  struct CronCase {
    const char* name;
    std::function<void(LiveTest&)> arrange;
    int code;
  };
  const std::vector<CronCase> cases = {
      {"no agreement yet", [](LiveTest& t) { fs::remove(t.Main() + "/CULLER.XXX"); }, 8},
      {"no archiver table", [](LiveTest& t) { fs::remove(t.Main() + "/CLFILES.DAT"); }, 23},
      {"a listing of the other size",
       [](LiveTest& t) {
         const std::string path = t.Data() + "/" + t.tree_.directories[1].filename + ".DIR";
         bbsgen::Tree other = t.tree_;
         std::string bytes = bbsgen::MarkerRecord(2, 144);
         for (int i = 0; i < 2; ++i)
           bytes += bbsgen::UploadRecord(other.directories[1].files[i], 144);
         bbsgen::WriteFile(path, bytes);
       },
       32},
  };
  for (const CronCase& c : cases) {
    SCOPED_TRACE(c.name);
    MakeTree();
    c.arrange(*this);
    const RunResult run = CronRun(*this);
    EXPECT_EQ(run.exitCode, c.code) << LogText();
    const std::string last =
        run.err.substr(run.err.rfind('\n', run.err.size() - 2) == std::string::npos
                           ? 0
                           : run.err.rfind('\n', run.err.size() - 2) + 1);
    EXPECT_EQ(last, "culler: " + Reason() + " (exit code " + std::to_string(c.code) + "; log " +
                        Main() + "/CULLER.LOG)\n");
  }
  // A complete run says nothing there.
  MakeTree();
  const RunResult run = CronRun(*this);
  EXPECT_EQ(run.exitCode, 0) << LogText();
  EXPECT_EQ(run.err, "");
}

}  // namespace
