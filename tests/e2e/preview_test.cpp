// The preview (/P): what it reports, in text and CSV, the orphans it finds, that it changes
// nothing, and that a run made after it does exactly what it said, switch by switch.
#include <sys/stat.h>
#include <utime.h>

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
using Names = std::multiset<std::string>;

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string WithoutBlanks(const std::string& stored) {
  std::string name;
  for (const char c : stored) {
    if (c != ' ') name += c;
  }
  return name;
}

// The rows of a CSV file (RFC 4180 quoting), its line ends CR LF or LF.
std::vector<std::vector<std::string>> CsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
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
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string path = entry.path().string();
    const std::string name = entry.path().filename().string();
    if (entry.path().parent_path() == main &&
        (name == "CULLER.LOG" || name == "CULLER.RPT" || name == "CULLER.CSV")) {
      continue;
    }
    struct stat st {};
    lstat(path.c_str(), &st);
    std::string state = std::to_string(st.st_mode);
    if (entry.is_regular_file()) {
      state += " " + std::to_string(st.st_mtime) + " " +
               std::to_string(std::hash<std::string>{}(bbsgen::ReadFile(path)));
    }
    files[path] = state;
  }
  return files;
}

void SetFileTime(const std::string& hostPath, std::int64_t seconds) {
  const utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(utime(hostPath.c_str(), &times), 0) << hostPath;
}

class PreviewTest : public PassTest {
 protected:
  RunResult Preview(std::vector<std::string> args) const {
    args.insert(args.begin(), "/P:CSV");
    return Cull(args);
  }
  std::string MainFile(const std::string& name) const { return Main() + "/" + name; }
  std::vector<std::vector<std::string>> Rows() const {
    return CsvRows(Read(MainFile("CULLER.CSV")));
  }

  // The entries of every listing of the data directory, as "DIRECTORY/NAME" in upper case.
  Names Listed() const {
    Names entries;
    for (const auto& entry : fs::directory_iterator(Data())) {
      const fs::path path = entry.path();
      if (Upper(path.extension().string()) != ".DIR") continue;
      const bbsgen::Listing listing = bbsgen::ParseListing(Read(path.string()), tree_.recordSize);
      for (std::size_t i = 0; i < listing.count && i < listing.records.size(); ++i) {
        entries.insert(Upper(path.stem().string()) + "/" +
                       Upper(WithoutBlanks(listing.records[i].stored)));
      }
    }
    return entries;
  }

  // Runs the preview and then the run with the same switches, and checks that the run removed,
  // moved and de-listed exactly what the preview named, and that the preview changed nothing.
  void ExpectRunDoesWhatThePreviewSaid(const std::vector<std::string>& args,
                                       const std::string& storage = "") {
    const auto before = Snapshot(Root(), Main());
    const Names listedBefore = Listed();
    const RunResult preview = Preview(args);
    ASSERT_EQ(preview.exitCode, 33) << preview.out << LogText();
    EXPECT_EQ(Snapshot(Root(), Main()), before) << "the preview changed the tree";

    Names delisted, removed, moved;
    for (const auto& row : Rows()) {
      ASSERT_EQ(row.size(), 8u);
      const std::string& decision = row[6];
      if (decision == "decision" || decision == "keep" || decision == "orphan") continue;
      delisted.insert(Upper(row[0]) + "/" + Upper(row[1]));
      if (decision == "delete" || decision == "move") removed.insert(Upper(row[1]));
      if (decision == "move") moved.insert(Upper(row[1]));
    }

    const RunResult run = Cull(args);
    ASSERT_EQ(run.exitCode, 0) << run.out << LogText();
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

// ---- Preview, then run: the agreement -----------------------------------------------------------

struct PreviewThenRun {
  const char* name;
  std::vector<std::string> args;
};
void PrintTo(const PreviewThenRun& c, std::ostream* os) { *os << c.name; }

// A sample tree made the way real ones are: names on disk in lower case, files gone, a read-only
// file, a file touched since its upload, one name that three directories would move into the same
// storage, another inclusion file, and a file no listing names.
class PreviewThenRunTest : public PreviewTest,
                           public ::testing::WithParamInterface<PreviewThenRun> {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    // Ten minutes in the future: no file is within seconds of an age limit, where the preview and
    // the run, made moments apart, could judge it differently.
    tree_ = bbsgen::SampleTree(Root(), 3, 12, 146, now_ + 600);
    tree_.directories[2].included = false;
    WriteTree();
    const std::string files = Main() + "/FILES/";
    fs::rename(files + "GAMES/F0000005.ZIP", files + "GAMES/f0000005.zip");
    fs::remove(files + "UTILS/F0000007.ZIP");
    fs::remove(files + "GAMES/F0000002.ZIP");
    chmod((files + "UTILS/F0000011.ZIP").c_str(), 0444);
    SetFileTime(files + "GAMES/F0000008.ZIP", now_ - kDay);
    SetFileTime(files + "TEXTS/F0000001.ZIP", now_ - 300 * kDay);
    bbsgen::WriteFile(files + "GAMES/STRAY.ZIP", "by hand");
    bbsgen::WriteFile(MainFile("OTHER.INC"), "TEXTS*\r\nUTILS*\r\n");
    fs::create_directories(Root() + "/STORE");
  }
};

TEST_P(PreviewThenRunTest, RunRemovesMovesAndDelistsExactlyWhatThePreviewNamed) {
  ExpectRunDoesWhatThePreviewSaid(GetParam().args, Root() + "/STORE");
}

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

}  // namespace
}  // namespace passtest
