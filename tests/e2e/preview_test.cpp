// The preview (/P): what it reports, in text and CSV, the orphans it finds, that it changes
// nothing, and that a run made after it does exactly what it said, switch by switch.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;
using testsupport::SetFileTime;
using testsupport::Upper;
using Names = std::multiset<std::string>;

// Listings store names padded, as in "OLD     .ZIP", while the report, the CSV and the disk use
// "OLD.ZIP". Dropping the blanks makes the two forms comparable.
std::string WithoutBlanks(const std::string& stored) {
  std::string name;
  for (const char c : stored) {
    if (c != ' ') name += c;
  }
  return name;
}

// The rows of a CSV file (RFC 4180 quoting), its line ends CR LF or LF.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  // A row is added only when its line feed is read, so text after the last line feed is not
  // returned. Commas and line feeds inside quotes belong to the field, because the quoted branch
  // is tried before all others.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Two quotes in a row inside a quoted field stand for one: "a""b" gives a"b. This has to be
      // tested before the single quote, which would otherwise close the field at the first of the
      // pair, and the extra step of i skips the second.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      row.push_back(field);
      field.clear();
    } else if (c == '\n') {
      row.push_back(field);
      rows.push_back(row);
      row.clear();
      field.clear();
    } else if (c != '\r') {
      field += c;
    }
  }
  return rows;
}

// Everything a run may change: every file under the tree's root with its mode, time and bytes (as
// a hash), except what a preview itself writes in the main directory; and every folder.
std::map<std::string, std::string> Snapshot(const std::string& root, const std::string& main) {
  std::map<std::string, std::string> files;
  // The iterator does not go into folders reached through a link, so a link is recorded as one
  // entry and nothing outside the root is visited.
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    // The three names are left out only directly in the main directory. A file of the same name in
    // any other folder is still compared.
    if (entry.path().parent_path() == main &&
        (name == "CULLER.LOG" || name == "CULLER.RPT" || name == "CULLER.CSV")) {
      continue;
    }
    struct stat st {};
    // lstat describes a link itself and not what it points to, so a link replaced by a plain file
    // shows up as a changed mode. It also works for a link whose target does not exist.
    lstat(path.c_str(), &st);
    std::string state = std::to_string(st.st_mode);
    // Folders are recorded by mode alone. Their time changes whenever an entry is made in them,
    // and the preview's own log and report would already alter that of the main directory. For a
    // link to a regular file this test follows the link, so the hash covers the target's bytes.
    if (entry.is_regular_file()) {
      state += " " + std::to_string(st.st_mtime) + " " +
               std::to_string(std::hash<std::string>{}(bbsgen::ReadFile(path)));
    }
    files[path] = state;
  }
  return files;
}

class PreviewTest : public PassTest {
 protected:
  RunResult Preview(std::vector<std::string> args) const {
    // Cull later puts /C! in front of this, so the program sees /C!, then /P:CSV, then the
    // switches of the test.
    args.insert(args.begin(), "/P:CSV");
    return Cull(args);
  }
  std::string MainFile(const std::string& name) const { return Main() + "/" + name; }
  std::vector<std::vector<std::string>> Rows() const {
    return CsvRows(Read(MainFile("CULLER.CSV")));
  }

  // The entries of every listing of the data directory, as "DIRECTORY/NAME" in upper case.
  Names Listed() const {
    // A multiset, because a listing may name the same file twice and both entries have to be
    // counted.
    Names entries;
    for (const auto& entry : fs::directory_iterator(Data())) {
      const fs::path path = entry.path();
      // The extension is compared in upper case so that listings named .dir, as in the live
      // directory tests, are read as well.
      if (Upper(path.extension().string()) != ".DIR") continue;
      const bbsgen::Listing listing = bbsgen::ParseListing(Read(path.string()), tree_.recordSize);
      // Both limits are needed: entries beyond the marker's count are not part of the listing, and
      // a count larger than the file must not lead past the last record.
      for (std::size_t i = 0; i < listing.count && i < listing.records.size(); ++i) {
        entries.insert(Upper(path.stem().string()) + "/" +
                       Upper(WithoutBlanks(listing.records[i].stored)));
      }
    }
    return entries;
  }

  // Runs the preview and then the run with the same switches, and checks that the run removed,
  // moved and de-listed exactly what the preview named, that the preview changed nothing, and
  // that the run's record (/O:CSV) is the preview's CSV byte for byte.
  void ExpectRunDoesWhatThePreviewSaid(const std::vector<std::string>& args,
                                       const std::string& storage = "") {
    const auto before = Snapshot(Root(), Main());
    const Names listedBefore = Listed();
    const RunResult preview = Preview(args);
    ASSERT_EQ(preview.exitCode, 33) << preview.out << preview.err << LogText();
    EXPECT_EQ(Snapshot(Root(), Main()), before) << "the preview changed the tree";

    Names delisted, removed, moved;
    bool refused = false;
    for (const auto& row : Rows()) {
      ASSERT_EQ(row.size(), 8u);
      const std::string& decision = row[6];
      // A file that cannot go keeps its entry, and the run ends with errors.
      const bool stays = decision == "refuse" && row[7].find("; not on disk") == std::string::npos;
      refused = refused || stays;
      if (stays) continue;
      if (decision == "decision" || decision == "keep" || decision == "orphan") continue;
      delisted.insert(Upper(row[0]) + "/" + Upper(row[1]));
      if (decision == "delete" || decision == "move") removed.insert(Upper(row[1]));
      if (decision == "move") moved.insert(Upper(row[1]));
    }

    std::vector<std::string> recorded = args;
    recorded.push_back("/O:CSV");
    const RunResult run = Cull(recorded);
    ASSERT_EQ(run.exitCode, refused ? 32 : 0) << run.out << LogText();
    EXPECT_EQ(Read(MainFile("CULLRUN.CSV")), Read(MainFile("CULLER.CSV")));
    fs::remove(MainFile("CULLRUN.CSV"));
    const auto after = Snapshot(Root(), Main());
    Names gone, arrived;
    for (const auto& [path, state] : before) {
      if (!after.contains(path)) {
        gone.insert(Upper(fs::path(path).filename().string()));
      }
    }
    for (const auto& [path, state] : after) {
      if (!before.contains(path) && !storage.empty() && path.starts_with(storage + "/")) {
        arrived.insert(Upper(fs::path(path).filename().string()));
      }
    }
    Names delistedByRun;
    const Names listedAfter = Listed();
    std::set_difference(listedBefore.begin(), listedBefore.end(), listedAfter.begin(),
                        listedAfter.end(), std::inserter(delistedByRun, delistedByRun.begin()));
    EXPECT_EQ(delistedByRun, delisted);
    EXPECT_EQ(gone, removed);
    EXPECT_EQ(arrived, moved);
    EXPECT_FALSE(delisted.empty()) << "a case that culls nothing shows nothing";
  }
};

// The date text of a stamp, as the report gives it (the runs have TZ=UTC).
std::string DateText(std::int64_t stamp, const char* format = "%m/%d/%y") {
  const std::time_t moment = stamp;
  std::tm utc{};
  gmtime_r(&moment, &utc);
  // Room for either format in use: ten characters for a date such as 2024-05-17, eight for the
  // short form, and the closing zero.
  char text[16];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// The lines of the report from the one that starts with `first` up to the next empty line.
std::vector<std::string> Section(const std::string& report, const std::string& first) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    // The carriage return has to go before the test for an empty line. Otherwise the blank line of
    // the DOS text would still hold one character and the section would run on into the next.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Only the start of the line is compared, so "GAMES" finds the directory's section and not its
    // line in the bar chart, which begins with blanks. If no line matches, the result is empty.
    if (line.starts_with(first)) inside = true;
    if (inside && line.empty()) break;
    if (inside) lines.push_back(line);
  }
  return lines;
}

// A directory with orphans of every kind, a refusal, and names as real trees hold them: one on
// disk in lower case, one stored without an extension; beside it one directory not selected and
// one without a listing.
class ReportTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    bbsgen::Directory& games = AddDirectory("GAMES");
    // Sizes are chosen so that the sums can be told apart. OLD, GONE and LOCKED go with 2048 + 511
    // + 1000 = 3559 bytes; NEW, MIXED and README stay with 4096 + 300 + 10 = 4406.
    old_ = File("OLD.ZIP", 300 * kDay, 2, "", 2048);
    gone_ = File("GONE.ZIP", 400 * kDay, 0, "", 511);
    gone_.onDisk = false;
    locked_ = File("LOCKED.ZIP", 200 * kDay, 1, "", 1000);
    // This order is also that of the CSV rows: OLD is row 1, NEW 2, GONE 3, LOCKED 4, MIXED 5 and
    // README 6, with the orphan after them.
    games.files = {
        old_,    File("NEW.ZIP", 10 * kDay, 0, "", 4096), gone_,
        locked_, File("MIXED.ZIP", 5 * kDay, 1, "", 300), File("README", 5 * kDay, 1, "", 10)};
    AddDirectory("UTILS", false).files = {File("U.ZIP", 900 * kDay, 0)};
    // Selected, unlike UTILS, so that its only reason for being left alone is the listing removed
    // below.
    AddDirectory("NOLIST").files = {};
    WriteTree();
    fs::remove(DataFile("NOLIST.DIR"));
    fs::rename(OnDisk("GAMES", "MIXED.ZIP"), OnDisk("GAMES", "mixed.zip"));
    // Marks the file read-only, which makes the program refuse to delete it. Its entry still goes,
    // so it counts among the files that go.
    chmod(OnDisk("GAMES", "LOCKED.ZIP").c_str(), 0444);
    // Seventeen bytes, the size the report and the CSV give for this orphan. No listing names the
    // file.
    bbsgen::WriteFile(OnDisk("GAMES", "STRAY.ZIP"), "copied in by hand");
    // Set after the write, which would otherwise leave the present time as the file's date.
    SetFileTime(OnDisk("GAMES", "STRAY.ZIP"), now_ - 3 * kDay);
  }
  bbsgen::Upload old_, gone_, locked_;
};

TEST_F(ReportTest, ReportsEveryDecisionTheOrphansAndTheSkippedDirectories) {
  const RunResult run = Preview({});
  ASSERT_EQ(run.exitCode, 33) << run.out << LogText();
  const std::string report = Read(MainFile("CULLER.RPT"));
  EXPECT_NE(report.find("\r\n"), std::string::npos) << "DOS text";
  std::string screen = report;
  std::erase(screen, '\r');
  EXPECT_TRUE(run.out.starts_with(screen)) << run.out;

  const auto uploaded = [](const bbsgen::Upload& u) { return DateText(u.daten); };
  EXPECT_EQ(
      Section(report, "GAMES"),
      (std::vector<std::string>{
          "GAMES -- The GAMES area (C:\\BBS\\FILES\\GAMES\\)",
          "  Goes              Bytes  Why                                   What would happen",
          "  OLD.ZIP            2048  300 days (uploaded " + uploaded(old_) + "), 2 d/l   deleted",
          "  GONE.ZIP            511  400 days (uploaded " + uploaded(gone_) +
              "), 0 d/l   taken off the listing (not on disk)",
          "  LOCKED.ZIP         1000  200 days (uploaded " + uploaded(locked_) +
              "), 1 d/l   refused: read-only; it stays listed",
          "  Goes: 2 files, 2559 bytes.  Stays: 4 files, 5406 bytes.",
          "  In the folder, named by no entry:",
          "    STRAY.ZIP            17  " + DateText(now_ - 3 * kDay),
          "  Listed, not on disk:",
          "    GONE.ZIP            511",
      }));
  EXPECT_EQ(Section(report, "UTILS"),
            std::vector<std::string>{"UTILS -- The UTILS area: left alone, not selected."});
  EXPECT_EQ(Section(report, "NOLIST"),
            std::vector<std::string>{"NOLIST -- The NOLIST area: left alone, no listing."});
  EXPECT_EQ(Section(report, "Bytes that go"),
            (std::vector<std::string>{
                "Bytes that go (#) against bytes that stay (-), one bar per directory:",
                "  GAMES    |#############---------------------------|  32% of 7965 bytes",
            }));
  EXPECT_EQ(Section(report, "Run totals"),
            std::vector<std::string>{"Run totals: 2 files go (2559 bytes), 4 stay (5406 bytes); "
                                     "2 directories left alone."});

  const std::string iso = "%Y-%m-%d";
  const auto row = [&](const std::string& name, const std::string& bytes, const bbsgen::Upload& u,
                       bool onDisk, const std::string& downloads, const std::string& decision,
                       const std::string& reason) {
    return std::vector<std::string>{"GAMES",
                                    name,
                                    bytes,
                                    DateText(u.daten, iso.c_str()),
                                    onDisk ? DateText(u.daten, iso.c_str()) : "",
                                    downloads,
                                    decision,
                                    reason};
  };
  const auto rows = Rows();
  ASSERT_EQ(rows.size(), 8u) << Read(MainFile("CULLER.CSV"));
  EXPECT_EQ(rows[0], (std::vector<std::string>{"directory", "file", "size", "uploaded", "file date",
                                               "downloads", "decision", "reason"}));
  EXPECT_EQ(rows[1], row("OLD.ZIP", "2048", old_, true, "2", "delete",
                         "300 days (uploaded " + uploaded(old_) + "), 2 d/l"));
  EXPECT_EQ(rows[3], row("GONE.ZIP", "511", gone_, false, "0", "de-list",
                         "400 days (uploaded " + uploaded(gone_) + "), 0 d/l; not on disk"));
  EXPECT_EQ(rows[4], row("LOCKED.ZIP", "1000", locked_, true, "1", "refuse",
                         "200 days (uploaded " + uploaded(locked_) + "), 1 d/l; read-only"));
  EXPECT_EQ(rows[5][1], "MIXED.ZIP");
  EXPECT_EQ(rows[5][4], rows[5][3]) << "found on disk in another case";
  EXPECT_EQ(rows[6][1], "README");
  EXPECT_EQ(rows[6][6], "keep");
  EXPECT_EQ(rows[7], (std::vector<std::string>{"GAMES", "STRAY.ZIP", "17", "",
                                               DateText(now_ - 3 * kDay, iso.c_str()), "", "orphan",
                                               "named by no entry"}));
}

// A file whose delete was refused stays listed and on disk: the next preview finds no orphan of
// it, only the one copied in by hand and a failed upload.
TEST_F(ReportTest, WhatARunLeftBehindIsAnOrphanOfTheNextPreview) {
  ASSERT_EQ(Cull({}).exitCode, 32) << LogText();
  bbsgen::WriteFile(OnDisk("GAMES", "UPLOAD.ZIP"), "");
  SetFileTime(OnDisk("GAMES", "UPLOAD.ZIP"), now_ - 2 * kDay);
  ASSERT_EQ(Preview({}).exitCode, 33) << LogText();
  const std::vector<std::string> games = Section(Read(MainFile("CULLER.RPT")), "GAMES");
  const auto orphans = std::find(games.begin(), games.end(), "  In the folder, named by no entry:");
  ASSERT_NE(orphans, games.end());
  EXPECT_EQ(
      std::vector<std::string>(orphans + 1, games.end()),
      (std::vector<std::string>{"    STRAY.ZIP            17  " + DateText(now_ - 3 * kDay),
                                "    UPLOAD.ZIP            0  " + DateText(now_ - 2 * kDay)}));
}

// A report file that cannot be written leaves the report on the screen, and says so in the log.
TEST_F(ReportTest, AReportFileThatCannotBeWrittenIsLogged) {
  bbsgen::WriteFile(MainFile("CULLER.RPT"), "an old report");
  chmod(MainFile("CULLER.RPT").c_str(), 0444);
  const RunResult run = Cull({"/P"});
  ASSERT_EQ(run.exitCode, 33) << LogText();
  EXPECT_NE(run.out.find("Run totals: 2 files go"), std::string::npos) << run.out;
  EXPECT_EQ(Read(MainFile("CULLER.RPT")), "an old report");
  EXPECT_EQ(PassLines(),
            (std::vector<std::string>{
                "ERR: Cannot write CULLER.RPT, the report is on the screen only.",
                "Preview made, nothing was changed: the report is on the screen only"}));
}

// Two directories whose files share one folder: what one lists is no orphan of the other's.
TEST_F(ReportTest, AFolderSharedByTwoDirectoriesHoldsNoOrphanOfEither) {
  // The added record gives a second directory, MORE, with the same folder as GAMES. It is appended
  // to the list by hand because the tree gives each directory a folder of its own.
  bbsgen::WriteFile(DataFile("DIRS.DAT"),
                    Read(DataFile("DIRS.DAT")) +
                        bbsgen::DirectoryRecord("More games", "MORE", "C:\\BBS\\FILES\\GAMES\\"));
  // MORE lists the file that is otherwise the one orphan of GAMES, so the heading for orphans must
  // vanish altogether.
  bbsgen::WriteFile(DataFile("MORE.DIR"),
                    bbsgen::MarkerRecord(1, tree_.recordSize) +
                        bbsgen::UploadRecord(File("STRAY.ZIP", kDay, 0, "", 17), tree_.recordSize));
  ASSERT_EQ(Preview({}).exitCode, 33) << LogText();
  const std::string report = Read(MainFile("CULLER.RPT"));
  const std::vector<std::string> games = Section(report, "GAMES");
  EXPECT_EQ(std::find(games.begin(), games.end(), "  In the folder, named by no entry:"),
            games.end())
      << report;
  // MORE is not selected and still its listing counts when orphans are sought. Ignoring left-alone
  // directories there would report their files as strays.
  EXPECT_EQ(Section(report, "MORE"),
            std::vector<std::string>{"MORE -- More games: left alone, not selected."});
}

// The log of a preview: its switch line, the settings and the one line on the report, no line
// of the pass; a run that starts the BBS's first gets no agreement and leaves no marker.
TEST_F(ReportTest, LogsOneLineAndLeavesNoMarkers) {
  // Puts the BBS back to the state before a first run, as the tree comes with this marker already
  // in place. The check below requires that the preview does not make a new one.
  fs::remove(MainFile("CULLER.XXX"));
  const RunResult run = Cull({"/P", "/X"});
  ASSERT_EQ(run.exitCode, 33) << run.out << LogText();
  EXPECT_EQ(PassLines(),
            std::vector<std::string>{
                "Preview made, nothing was changed: the report is C:\\BBS\\CULLER.RPT"});
  EXPECT_EQ(LogLines().back(), "    Code: 33");
  EXPECT_FALSE(Exists(MainFile("CULLER.XXX")));
  EXPECT_FALSE(Exists(MainFile("CULLER.BUP")));
  // Without the CSV option in the switch only the text report is written.
  EXPECT_FALSE(Exists(MainFile("CULLER.CSV")));
  EXPECT_NE(Read(MainFile("CULLER.RPT")).find("  GONE.ZIP            511  not on disk"),
            std::string::npos);
}

// ---- The report under each switch
// ----------------------------------------------------------------

struct ReportCase {
  // Suffix of the test's name, and also what PrintTo shows for the case when a test fails.
  const char* name;
  // Switches added after /P:CSV. The program sees them as a run would get them.
  std::vector<std::string> args;
  // Lines the report holds; "@OLD", "@NEW", "@GONE", "@LOCKED", "@U" stand for the upload date
  // of that file.
  std::vector<std::string> lines;
};
// GoogleTest finds this overload through the argument's namespace and prints the name in place of
// the raw bytes of the struct. It therefore has to stay in the same namespace as ReportCase.
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

class SwitchReportTest : public ReportTest, public ::testing::WithParamInterface<ReportCase> {
 protected:
  std::string Expand(std::string line) const {
    // The marks are replaced one after another, so none may be the beginning of another. "@L", for
    // example, would spoil "@LOCKED" if it came earlier in this list.
    const std::vector<std::pair<std::string, std::string>> dates = {
        {"@OLD", DateText(old_.daten)},
        {"@NEW", DateText(now_ - 10 * kDay)},
        {"@GONE", DateText(gone_.daten)},
        {"@LOCKED", DateText(locked_.daten)},
        {"@U", DateText(now_ - 900 * kDay)}};
    for (const auto& [mark, date] : dates) {
      // Searches from the start until no mark is left. It ends because a date holds only digits
      // and slashes and can never bring in a new mark.
      for (std::size_t at; (at = line.find(mark)) != std::string::npos;) {
        line.replace(at, mark.size(), date);
      }
    }
    return line;
  }
};

TEST_P(SwitchReportTest, SaysWhatTheRunWouldDo) {
  const ReportCase& c = GetParam();
  fs::create_directories(Root() + "/STORE");
  // Takes the name OLD.ZIP in the storage, so that the case with /M has to refuse that one move
  // while NEW.ZIP still finds its place free.
  bbsgen::WriteFile(Root() + "/STORE/OLD.ZIP", "already stored");
  SetFileTime(OnDisk("GAMES", "OLD.ZIP"), now_ - kDay);  // young on disk, for /T
  bbsgen::WriteFile(MainFile("OTHER.INC"), "UTILS*\r\n");
  const RunResult run = Preview(c.args);
  ASSERT_EQ(run.exitCode, 33) << run.out << LogText();
  const std::string report = Read(MainFile("CULLER.RPT"));
  // The report is cut into whole lines so that each expected line must match from first to last
  // character, column padding included. Their order in the report is not checked.
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  for (const std::string& wanted : c.lines) {
    const std::string line = Expand(wanted);
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << report;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Switches, SwitchReportTest,
    ::testing::Values(
        ReportCase{"MoveWithTargetTaken",
                   {"/MC:\\STORE", "/D5"},
                   {"It is taken off the listing and its file moved to C:\\STORE.",
                    "  OLD.ZIP            2048  300 days (uploaded @OLD), 2 d/l   refused: target "
                    "exists; it stays listed",
                    "  NEW.ZIP            4096  10 days (uploaded @NEW), 0 d/l    moved to "
                    "C:\\STORE\\NEW.ZIP",
                    "  GONE.ZIP            511  400 days (uploaded @GONE), 0 d/l   refused: not on "
                    "disk; taken off the listing",
                    "  LOCKED.ZIP         1000  200 days (uploaded @LOCKED), 1 d/l   refused: "
                    "read-only; it stays listed"}},
        ReportCase{"NoRemove",
                   {"/R!"},
                   {"It is only taken off the listing; the file stays on disk.",
                    "  OLD.ZIP            2048  300 days (uploaded @OLD), 2 d/l   only taken off "
                    "the listing"}},
        ReportCase{
            "NotAvailable",
            {"/X"},
            {"A file goes when it is not on disk; it is taken off the listing.",
             "  GONE.ZIP            511  not on disk                           taken off the "
             "listing",
             "  Goes: 1 files, 511 bytes.  Stays: 5 files, 7454 bytes.",
             "Run totals: 1 files go (511 bytes), 5 stay (7454 bytes); 2 directories left "
             "alone."}},
        ReportCase{"TrueDate",
                   {"/T"},
                   {"A file goes when it is 178 days old and older by its date on disk and "
                    "downloaded fewer than 12 times.",
                    "  LOCKED.ZIP         1000  200 days (file date @LOCKED), 1 d/l  refused: "
                    "read-only; it stays listed",
                    "  Goes: 1 files, 511 bytes.  Stays: 5 files, 7454 bytes."}},
        ReportCase{"AllDirectories",
                   {"/Z"},
                   {"UTILS -- The UTILS area (C:\\BBS\\FILES\\UTILS\\)",
                    "  U.ZIP               100  900 days (uploaded @U), 0 d/l   deleted",
                    "Run totals: 3 files go (2659 bytes), 4 stay (5406 bytes); 1 directories "
                    "left alone."}},
        ReportCase{"OtherInclusion",
                   {"/IOTHER.INC"},
                   {"GAMES -- The GAMES area: left alone, not selected.",
                    "  U.ZIP               100  900 days (uploaded @U), 0 d/l   deleted"}},
        ReportCase{"NoDownloadLimit",
                   {"/N0"},
                   {"  Goes: 0 files, 0 bytes.  Stays: 6 files, 7965 bytes.",
                    "  GAMES    |----------------------------------------|   0% of 7965 bytes"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A listed name may be a link or a folder on the host. A link is judged as the file it names, as
// DOS programs see it, and only the link itself is ever removed; the preview says so beforehand.
TEST_F(PreviewTest, ALinkIsJudgedAsWhatItNamesAndAFolderIsNeverDeleted) {
  const std::vector<std::string> names = {"LOCKED.ZIP", "OPEN.ZIP", "DANGLE.ZIP", "FOLDER.ZIP",
                                          "PLAIN.ZIP"};
  std::vector<bbsgen::Upload> uploads;
  for (const std::string& name : names) uploads.push_back(File(name, 300 * kDay, 0));
  AddDirectory("GAMES").files = uploads;
  WriteTree();
  const std::string elsewhere = Root() + "/ELSEWHERE";
  fs::create_directories(elsewhere);
  bbsgen::WriteFile(elsewhere + "/locked", "read-only");
  chmod((elsewhere + "/locked").c_str(), 0444);
  bbsgen::WriteFile(elsewhere + "/open", "writable");
  const auto link = [&](const std::string& name, const std::string& target) {
    fs::remove(OnDisk("GAMES", name));
    fs::create_symlink(target, OnDisk("GAMES", name));
  };
  link("LOCKED.ZIP", elsewhere + "/locked");
  link("OPEN.ZIP", elsewhere + "/open");
  link("DANGLE.ZIP", elsewhere + "/none");
  fs::remove(OnDisk("GAMES", "FOLDER.ZIP"));
  fs::create_directories(OnDisk("GAMES", "FOLDER.ZIP"));

  ExpectRunDoesWhatThePreviewSaid({});
  std::map<std::string, std::string> decisions;
  for (const auto& row : Rows()) decisions[row[1]] = row[6];
  EXPECT_EQ(decisions, (std::map<std::string, std::string>{{"file", "decision"},
                                                           {"LOCKED.ZIP", "refuse"},
                                                           {"OPEN.ZIP", "delete"},
                                                           {"DANGLE.ZIP", "de-list"},
                                                           {"FOLDER.ZIP", "refuse"},
                                                           {"PLAIN.ZIP", "delete"}}));
  const std::string games = "C:\\BBS\\FILES\\GAMES\\";
  EXPECT_EQ(PassLines(), (std::vector<std::string>{
                             std::string(kDots) + "Processing dir : GAMES",
                             "Deleting LOCKED  .ZIP: (300 d.o. - 0 d/l's)",
                             "ERR: Could not delete " + games + "LOCKED.ZIP (Permission denied).",
                             "Deleting OPEN    .ZIP: (300 d.o. - 0 d/l's)",
                             "Deleting DANGLE  .ZIP: (300 d.o. - 0 d/l's)",
                             games + "DANGLE.ZIP is N/A - removing from WWIV",
                             "Deleting FOLDER  .ZIP: (300 d.o. - 0 d/l's)",
                             "ERR: Could not delete " + games + "FOLDER.ZIP (Permission denied).",
                             "Deleting PLAIN   .ZIP: (300 d.o. - 0 d/l's)",
                             "     The entries of LOCKED  .ZIP FOLDER  .ZIP stay in GAMES.",
                             // The run that checked its record against the preview's rows.
                             "The run's record, one CSV row per file: C:\\BBS\\CULLRUN.CSV",
                         }));
  EXPECT_TRUE(fs::is_symlink(OnDisk("GAMES", "LOCKED.ZIP")));
  EXPECT_TRUE(fs::is_symlink(OnDisk("GAMES", "DANGLE.ZIP")));
  EXPECT_TRUE(fs::is_directory(OnDisk("GAMES", "FOLDER.ZIP")));
  EXPECT_EQ(Read(elsewhere + "/locked"), "read-only");
  EXPECT_EQ(Read(elsewhere + "/open"), "writable") << "only the link goes";
}

// ---- Preview, then run: the agreement -----------------------------------------------------------

struct PreviewThenRun {
  const char* name;
  // Given unchanged to the preview and to the run after it. A difference between the two would
  // make the comparison worthless.
  std::vector<std::string> args;
};
void PrintTo(const PreviewThenRun& c, std::ostream* os) { *os << c.name; }

// A sample tree made the way real ones are: names on disk in lower case, files gone, a read-only
// file, a file touched since its upload, one name that three directories would move into the same
// storage, files listed twice, another inclusion file, and a file no listing names.
class PreviewThenRunTest : public PreviewTest,
                           public ::testing::WithParamInterface<PreviewThenRun> {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    // Ten minutes in the future: no file is within seconds of an age limit, where the preview and
    // the run, made moments apart, could judge it differently.
    tree_ = bbsgen::SampleTree(Root(), 3, 12, 146, now_ + 600);
    // Leaves one directory unselected, so that /Z and the other inclusion file cover a different
    // set than the default run. It must be set before WriteTree writes the selection to disk.
    tree_.directories[2].included = false;
    WriteTree();
    const std::string files = Main() + "/FILES/";
    // All changes to files from here on follow WriteTree, because they alter what it has put on
    // disk.
    fs::rename(files + "GAMES/F0000005.ZIP", files + "GAMES/f0000005.zip");
    fs::remove(files + "UTILS/F0000007.ZIP");
    fs::remove(files + "GAMES/F0000002.ZIP");
    chmod((files + "UTILS/F0000011.ZIP").c_str(), 0444);
    // A young date on disk for one file and, on the next line, an old one for another make the
    // cases with /T decide differently from those that go by upload date.
    SetFileTime(files + "GAMES/F0000008.ZIP", now_ - kDay);
    SetFileTime(files + "TEXTS/F0000001.ZIP", now_ - 300 * kDay);
    bbsgen::WriteFile(files + "GAMES/STRAY.ZIP", "by hand");
    // Two entries for one file: whichever comes later must be previewed with what the earlier one
    // does to the file already taken into account.
    ListTwice("UTILS", 5);
    // Young by its upload date, old on disk: with /T the second entry finds it deleted.
    SetFileTime(files + "UTILS/F0000001.ZIP", now_ - 300 * kDay);
    ListTwice("UTILS", 2);
    bbsgen::WriteFile(MainFile("OTHER.INC"), "TEXTS*\r\nUTILS*\r\n");
    fs::create_directories(Root() + "/STORE");
  }
  void ListTwice(const std::string& directory, std::size_t number);
};

// Appends a second entry for the file of record `number` to the listing of `directory`.
void PreviewThenRunTest::ListTwice(const std::string& directory, std::size_t number) {
  std::string listing = Listing(directory);
  const std::size_t size = tree_.recordSize;
  // Record 0 is the marker, so number times size is the start of the wanted entry: with 146-byte
  // records, entry 5 begins at byte 730.
  listing += listing.substr(number * size, size);
  // One is taken off for the marker. Twelve entries and the added one make 14 records of 146
  // bytes, 2044 bytes in all, and a count of 13.
  const std::uint32_t count = static_cast<std::uint32_t>(listing.size() / size - 1);
  // Writes the count, lowest byte first, into bytes 140 to 143 of the marker: 13 becomes 0D 00 00
  // 00. Without this the new entry would lie beyond the count and not be read.
  for (int i = 0; i < 4; ++i) listing[140 + i] = static_cast<char>((count >> (8 * i)) & 0xFF);
  bbsgen::WriteFile(DataFile(directory + ".DIR"), listing);
}

TEST_P(PreviewThenRunTest, RunRemovesMovesAndDelistsExactlyWhatThePreviewNamed) {
  // The storage folder is passed for every case, also those without /M. For these the check
  // demands that nothing at all turns up in it.
  ExpectRunDoesWhatThePreviewSaid(GetParam().args, Root() + "/STORE");
}

// Single switches come first, then combinations in which one could override another, such as a
// move together with /R!. The shorter age limits and the higher download limit bring more files
// into the cull and so more chances for preview and run to differ.
INSTANTIATE_TEST_SUITE_P(
    Switches, PreviewThenRunTest,
    ::testing::Values(
        PreviewThenRun{"Defaults", {}}, PreviewThenRun{"DaysAndDownloads", {"/D30", "/N5"}},
        PreviewThenRun{"TrueDate", {"/T"}}, PreviewThenRun{"NotAvailable", {"/X"}},
        PreviewThenRun{"Move", {"/MC:\\STORE"}}, PreviewThenRun{"NoRemove", {"/R!"}},
        PreviewThenRun{"AllDirectories", {"/Z"}}, PreviewThenRun{"OtherInclusion", {"/IOTHER.INC"}},
        PreviewThenRun{"NoExtended", {"/E"}},
        PreviewThenRun{"MoveButNoRemove", {"/MC:\\STORE", "/R!"}},
        PreviewThenRun{"NotAvailableEverywhere", {"/X", "/Z", "/E"}},
        PreviewThenRun{"MoveEverythingByDate", {"/T", "/MC:\\STORE", "/D60", "/N20", "/Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Two directories whose files share one folder, with a third between them: a file both list as
// going leaves the first listing, and goes from disk with the last listing that names it, as the
// run does it.
class SharedFolderPreviewTest : public PreviewTest,
                                public ::testing::WithParamInterface<PreviewThenRun> {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    // One upload used in both listings, so the two entries are equal and both directories judge
    // the file as 300 days old.
    const bbsgen::Upload old = File("OLD.ZIP", 300 * kDay, 0, "", 2048);
    AddDirectory("GAMES").files = {old, File("NEW.ZIP", 5 * kDay, 0, "", 100)};
    AddDirectory("UTILS").files = {File("U.ZIP", 900 * kDay, 0)};
    WriteTree();
    // Appended at the end of the list, so MORE is processed after GAMES and UTILS. Its record
    // points to the folder of GAMES, where the file will already be gone.
    bbsgen::WriteFile(DataFile("DIRS.DAT"),
                      Read(DataFile("DIRS.DAT")) +
                          bbsgen::DirectoryRecord("More games", "MORE", "C:\\BBS\\FILES\\GAMES\\"));
    bbsgen::WriteFile(DataFile("MORE.DIR"), bbsgen::MarkerRecord(1, tree_.recordSize) +
                                                bbsgen::UploadRecord(old, tree_.recordSize));
    // Made for both cases, though only the move uses it.
    fs::create_directories(Root() + "/STORE");
  }
};

TEST_P(SharedFolderPreviewTest, TheFileGoesWithTheLastListingThatNamesIt) {
  ExpectRunDoesWhatThePreviewSaid(GetParam().args, Root() + "/STORE");
  Names decisions;
  for (const auto& row : Rows()) {
    if (row[1] != "OLD.ZIP") continue;
    decisions.insert(row[0] + " " + row[6] + (row[7].ends_with("; not on disk") ? ", gone" : ""));
  }
  const bool moved = GetParam().args.size() > 1;
  EXPECT_EQ(decisions, (Names{"GAMES de-list", moved ? "MORE move" : "MORE delete"}));
}

// /Z is in both cases because MORE was added to the directory list only and the inclusion file
// does not name it.
INSTANTIATE_TEST_SUITE_P(Switches, SharedFolderPreviewTest,
                         ::testing::Values(PreviewThenRun{"Delete", {"/Z"}},
                                           PreviewThenRun{"Move", {"/Z", "/MC:\\STORE"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The same on the directory list of a live BBS ---------------------------------------------

// Four directories of tests/data/dirs.dat, their folders where its paths put them (host paths with
// a DOS drive inside, one relative), their listings named in lower case as a Linux WWIV has them.
class LiveDirsPreviewTest : public PreviewTest,
                            public ::testing::WithParamInterface<PreviewThenRun> {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    WriteTree();  // CHAIN.TXT, CULLER.INC, the first-run marker
    const std::string dirs = Read(std::string(CULLER_TEST_DATA) + "/dirs.dat");
    bbsgen::WriteFile(DataFile("DIRS.DAT"), dirs);
    // Replaces the inclusion file of the tree. It selects two of the four populated directories,
    // one pattern in upper and one in lower case, and leaves the others to the cases with /Z.
    bbsgen::WriteFile(MainFile("CULLER.INC"), "SYSOP*\r\ngames*\r\n");
    fs::create_directories(Root() + "/STORE");
    // A directory record takes 141 bytes, with the name in the 9 bytes at 41 and the path in the
    // 81 bytes at 50. The condition leaves out an incomplete record at the end.
    for (std::size_t offset = 0; offset + 141 <= dirs.size(); offset += 141) {
      const std::string filename = Field(dirs, offset + 41, 9);
      const std::string path = Field(dirs, offset + 50, 81);
      // Only these four get a folder and a listing. The remaining directories of the list stay
      // without a listing, which the preview and the run must both cope with.
      for (const char* wanted : {"SYSOP", "MISC", "inbound", "games"}) {
        if (filename == wanted) Populate(filename, path);
      }
    }
  }

 private:
  static std::string Field(const std::string& bytes, std::size_t offset, std::size_t width) {
    const std::string field = bytes.substr(offset, width);
    // Cuts the field at its first zero byte. When there is none, find returns npos and the whole
    // width is kept.
    return field.substr(0, field.find('\0'));
  }

  void Populate(const std::string& filename, const std::string& path) {
    // An absolute host path is placed below the test's root, so nothing outside the tree is
    // touched. A relative one is taken from the main directory.
    const std::string folder = path.starts_with("/") ? Root() + path : Main() + "/" + path;
    fs::create_directories(folder);
    // OLD and LOWER are culled by age. GONE is only 20 days old, so it goes under /X alone, and
    // NEW stays in every case.
    std::vector<bbsgen::Upload> uploads = {
        File("OLD.ZIP", 400 * kDay, 1, "", 900), File("NEW.ZIP", 10 * kDay, 1, "", 800),
        File("LOWER.ZIP", 500 * kDay, 0, "", 700), File("GONE.ZIP", 20 * kDay, 0, "", 600)};
    // The count is written by hand and has to match the number of uploads above.
    std::string listing = bbsgen::MarkerRecord(4, tree_.recordSize);
    for (const bbsgen::Upload& upload : uploads) {
      listing += bbsgen::UploadRecord(upload, tree_.recordSize);
      const std::string name = WithoutBlanks(upload.stored);
      // Comes after the record was added, so the file is listed but never created.
      if (name == "GONE.ZIP") continue;
      const std::string onDisk = folder + "/" + (name == "LOWER.ZIP" ? "lower.zip" : name);
      bbsgen::WriteFile(onDisk, std::string(upload.numbytes, 'x'));
      // The file gets its upload stamp, so that judging by the date on disk gives the same ages as
      // the listing.
      SetFileTime(onDisk, upload.daten);
    }
    bbsgen::WriteFile(folder + "/STRAY.TXT", "by hand");
    // The extension is in lower case and the name keeps the case of the directory list, so program
    // and test both have to find the listing whatever its case.
    bbsgen::WriteFile(DataFile(filename + ".dir"), listing);
  }
};

TEST_P(LiveDirsPreviewTest, RunDoesWhatThePreviewSaid) {
  ExpectRunDoesWhatThePreviewSaid(GetParam().args, Root() + "/STORE");
  const std::string report = Read(MainFile("CULLER.RPT"));
  // This directory is not among the four populated ones. Its line shows that the report covers the
  // whole list and not just directories that have files.
  EXPECT_NE(report.find("cplusplu -- "), std::string::npos) << report;
}

// In the third case /X and /T are given together with /Z, so absence from disk decides and GONE is
// the entry that goes in each populated directory.
INSTANTIATE_TEST_SUITE_P(Switches, LiveDirsPreviewTest,
                         ::testing::Values(PreviewThenRun{"InclusionFile", {}},
                                           PreviewThenRun{"AllDirectories", {"/Z"}},
                                           PreviewThenRun{"NotAvailableByDate", {"/Z", "/X", "/T"}},
                                           PreviewThenRun{"Move", {"/Z", "/MC:\\STORE"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace passtest
