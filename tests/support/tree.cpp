/*
 * Makes temporary folders, runs the culler programs on BBS trees and reads back what they left,
 * mostly as maps from file name to bytes that tests can compare whole. The free functions work on
 * a bbsgen::Tree, while BbsTest does the same for a tree in its own TempDir. Both build a
 * RunOptions with the directory and environment and hand it to Run. Helpers that take an
 * error_code give back what they could read; the other directory walks throw on failure.
 */
#include "tree.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace testsupport {

std::string Upper(std::string text) {
  // toupper is undefined for negative values, which a plain char above 127 can have, hence the
  // cast to unsigned char.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::set<std::string> NamesIn(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  // The error_code forms are used so that a missing folder gives an empty set and not an
  // exception; an error midway ends the loop with the names read so far.
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    names.insert(it->path().filename().string());
  }
  return names;
}

// Subfolders count as entries but are not entered. A folder that cannot be opened counts as 0.
std::size_t CountIn(const std::string& folder) {
  std::size_t count = 0;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    ++count;
  }
  return count;
}

TempDir::TempDir(const std::string& base) {
  const std::filesystem::path in =
      base.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(base);
  std::string pattern = (in / "culler-XXXXXX").string();
  // mkdtemp replaces the X's in pattern's own buffer, so pattern is the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Read-only folders left by a test must not stop the clean-up.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    // The iterator enters a folder only when it moves on, after this body, so the rights added
    // here already hold for the descent.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
  }
  std::filesystem::remove_all(path_, ignored);
}

// ASSERT_EQ returns from this function only, so it has to be void, and the caller runs on after a
// failure unless it checks for one.
void SetFileTime(const std::string& hostPath, std::int64_t seconds) {
  utimbuf times{static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(utime(hostPath.c_str(), &times), 0) << hostPath;
}

std::string ArchiverRecord(const std::string& type, const std::string& extract,
                           const std::string& extractSwitch, const std::string& add,
                           const std::string& addSwitch) {
  // Fields start at 0, 4, 23, 29 and 42, which makes them 4, 19, 6, 13 and 9 bytes wide, 51 in
  // all. What a text does not fill stays zero: "ZIP" leaves byte 3 as a zero.
  std::string record(51, '\0');
  const auto put = [&record](std::size_t offset, const std::string& text) {
    // Nothing is cut, so each text must fit its field: a longer one runs into the next, and one
    // past the end makes the record longer.
    record.replace(offset, text.size(), text);
  };
  put(0, type);
  put(4, extract);
  put(23, extractSwitch);
  put(29, add);
  put(42, addSwitch);
  return record;
}

std::string ArchiverTableHeader(const std::string& revision) {
  // The revision takes the last field, from offset 42; the other four stay zero.
  return ArchiverRecord("", "", "", "", revision);
}

RunOptions OptionsFor(const bbsgen::Tree& tree) {
  RunOptions options;
  options.cwd = tree.MainDir();
  options.env["COMSPEC"] = Built("doscmd");
  // A fixed zone keeps local times the same on every machine.
  options.env["TZ"] = "UTC";
  if (tree.layout == bbsgen::Layout::kDos) {
    options.env["DOS_DRIVE_C"] = tree.root;
  } else {
    // Leaving the name out of env would not be enough, since the child would still inherit a value
    // set for the test process.
    options.unset.push_back("DOS_DRIVE_C");
  }
  return options;
}

RunResult CullTree(const bbsgen::Tree& tree, const std::vector<std::string>& args) {
  // Record size 144 has its own program; any other size gets culler. Neither name has a slash, so
  // Run takes it from the build directory.
  return Run(tree.recordSize == 144 ? "culler144" : "culler", args, OptionsFor(tree));
}

std::string LogOf(const bbsgen::Tree& tree) {
  return bbsgen::ReadFile(tree.MainDir() + "/CULLER.LOG");
}

Files AreaFiles(const bbsgen::Tree& tree) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.MainDir())) {
    const std::string relative = entry.path().lexically_relative(tree.MainDir()).string();
    // Only files below a subfolder count: "CULLER.LOG" has no slash and is skipped, "DATA/X.DIR"
    // is kept.
    if (!entry.is_regular_file() || relative.find('/') == std::string::npos) continue;
    std::string bytes = bbsgen::ReadFile(entry.path().string());
    if (Upper(relative).ends_with(".DIR")) {
      // The first record is replaced by its count as text, and the records after it stay byte for
      // byte. With a record size of 144 and a count of 3, the result is "3" followed by the bytes
      // from offset 144 on.
      bytes = std::to_string(bbsgen::ParseListing(bytes, tree.recordSize).count) +
              bytes.substr(tree.recordSize);
    }
    files[relative] = bytes;
  }
  return files;
}

RunOptions BbsTest::Options(const std::string& input) const {
  RunOptions options;
  options.cwd = Main();
  options.env["DOS_DRIVE_C"] = Root();
  options.env["COMSPEC"] = Built("doscmd");
  options.env["TZ"] = "UTC";
  options.input = input;
  return options;
}

RunResult BbsTest::RunIn(const std::vector<std::string>& args, const std::string& input,
                         const std::string& program) const {
  // The qualification is needed because ::testing::Test has a member named Run, which would be
  // found first.
  return testsupport::Run(program, args, Options(input));
}

bool BbsTest::Exists(const std::string& hostPath) const {
  struct stat st {};
  // stat follows links, so a link whose target is gone does not exist here.
  return stat(hostPath.c_str(), &st) == 0;
}

std::string BbsTest::LogText() const {
  const std::string log = Main() + "/CULLER.LOG";
  // A run that wrote no log gives empty text, so LogLines is then empty too.
  return Exists(log) ? Read(log) : "";
}

std::vector<std::string> BbsTest::LogLines() const {
  std::vector<std::string> lines;
  std::istringstream in(LogText());
  for (std::string line; std::getline(in, line);) {
    // getline takes off the LF and leaves the CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool BbsTest::Logged(const std::string& line) const {
  const std::vector<std::string> lines = LogLines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string BbsTest::Reason() const {
  std::string reason;
  for (const std::string& line : LogLines()) {
    // Each match replaces the one before, so the last report wins. The prefix is 4 spaces,
    // "Reason:" and a space, 4 + 7 + 1 = 12 characters. With no match the result is empty.
    if (line.starts_with("    Reason: ")) reason = line.substr(12);
  }
  return reason;
}

Files BbsTest::DataFiles(const std::string& folder) const {
  Files files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files[entry.path().filename().string()] = Read(entry.path().string());
  }
  return files;
}

Files BbsTest::Listings(const std::string& folder) const {
  const auto isListing = [](const std::filesystem::path& path) {
    const std::string extension = path.extension().string();
    // DIRS.DAT is matched by its whole name, since the extension alone would take in other .DAT
    // files.
    return strcasecmp(extension.c_str(), ".DIR") == 0 ||
           strcasecmp(extension.c_str(), ".EXT") == 0 ||
           strcasecmp(path.filename().string().c_str(), "DIRS.DAT") == 0;
  };
  Files listings;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (isListing(entry.path())) {
      listings[entry.path().filename().string()] = Read(entry.path().string());
    }
  }
  return listings;
}

void BbsTest::WriteChain(const std::string& dataDir, int lines, const std::string& dataEnd) const {
  bbsgen::WriteFile(Main() + "/CHAIN.TXT", bbsgen::ChainText(dataDir, lines, dataEnd));
}

std::unique_ptr<TempDir> TempDirElsewhere() {
  struct stat here {};
  struct stat there {};
  const std::string temporary = std::filesystem::temp_directory_path().string();
  // Different device numbers mean different file systems, where a rename or hard link from one to
  // the other fails with EXDEV. If /dev/shm is missing, not writable or on the same device, the
  // caller gets null and must check for it.
  if (stat(temporary.c_str(), &here) != 0 || stat("/dev/shm", &there) != 0 ||
      here.st_dev == there.st_dev || access("/dev/shm", W_OK) != 0) {
    return nullptr;
  }
  return std::make_unique<TempDir>("/dev/shm");
}

}  // namespace testsupport
