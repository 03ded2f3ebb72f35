// A fixture for the runs that cull a BBS tree made for the test: the tree's files by age and
// download count, the log section of the last run, and the check of a rebuilt listing.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "tree.h"

namespace passtest {

inline constexpr std::int64_t kDay = 86400;
inline constexpr char kDots[] = "\xFA\xFA\xFA";

class PassTest : public testsupport::BbsTest {
 protected:
  void SetUp() override {
    tree_.root = Root();
    tree_.recordSize = 146;
  }

  // A listed file `age` seconds old, stored the way WWIV stores `diskName`.
  bbsgen::Upload File(const std::string& diskName, std::int64_t age, std::uint16_t downloads,
                      const std::string& extended = "", std::uint32_t bytes = 100) const {
    bbsgen::Upload upload;
    upload.stored = bbsgen::StoredName(diskName);
    upload.daten = static_cast<std::uint32_t>(now_ - age);
    upload.numdloads = downloads;
    upload.numbytes = bytes;
    upload.extended = extended;
    return upload;
  }

  bbsgen::Directory& AddDirectory(const std::string& filename, bool included = true) {
    tree_.directories.push_back({"The " + filename + " area", filename, {}, included});
    return tree_.directories.back();
  }

  void WriteTree() { bbsgen::WriteTree(tree_); }

  // Runs the program with backups off, as the tests have no use for the archive.
  testsupport::RunResult Cull(std::vector<std::string> args, const std::string& program = "culler",
                              testsupport::RunOptions options = {}) const {
    args.insert(args.begin(), "/C!");
    testsupport::RunOptions run = Options();
    for (const auto& [name, value] : options.env) run.env[name] = value;
    run.fileSizeLimit = options.fileSizeLimit;
    return testsupport::Run(program, args, run);
  }

  std::string OnDisk(const std::string& directory, const std::string& diskName) const {
    return Main() + "/FILES/" + directory + "/" + diskName;
  }
  std::string DataFile(const std::string& name) const { return Data() + "/" + name; }
  std::string Listing(const std::string& directory) const {
    return Read(DataFile(directory + ".DIR"));
  }

  // The log lines the pass wrote in the last run: after the switch and settings lines, before
  // the shutdown report.
  std::vector<std::string> PassLines() const {
    const std::vector<std::string> lines = LogLines();
    std::size_t start = 0;
    std::size_t end = lines.size();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const std::string& line = lines[i];
      if (line.starts_with("[Culler log file opened") || line.starts_with("/") ||
          line.starts_with(">>> Using")) {
        start = i + 1;
      }
      if (line.starts_with(">>> Shutting down")) end = i;
    }
    if (end < start) end = start;
    return {lines.begin() + static_cast<long>(start), lines.begin() + static_cast<long>(end)};
  }

  // The pass of the last run logged exactly this line.
  bool PassLogged(const std::string& line) const {
    const std::vector<std::string> lines = PassLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  // The two totals lines of the last shutdown report.
  std::vector<std::string> Totals() const {
    std::vector<std::string> totals;
    for (const std::string& line : LogLines()) {
      if (line.find("Total number of") != std::string::npos) totals.push_back(line);
    }
    if (totals.size() > 2) totals.erase(totals.begin(), totals.end() - 2);
    return totals;
  }

  // No rebuilt file is left on the work drive.
  void ExpectNoWorkFiles(const std::string& workDir) const {
    for (const auto& entry : std::filesystem::directory_iterator(workDir)) {
      const std::string extension = entry.path().extension().string();
      EXPECT_NE(extension, ".DIR") << entry.path();
      EXPECT_NE(extension, ".EXT") << entry.path();
    }
  }

  // The marker record the pass writes, given the stamp it carries.
  std::string Marker(std::uint32_t daten, std::uint32_t count, bool full) const {
    std::string marker = bbsgen::MarkerRecord(count, tree_.recordSize);
    for (int i = 0; i < 4; ++i) marker[136 + i] = static_cast<char>((daten >> (8 * i)) & 0xFF);
    if (!full) return marker;
    const std::string description = "This DIR file was processed by Culler v1.30!";
    marker.replace(13, description.size(), description);
    const std::time_t stamp = daten;
    std::tm local{};
    gmtime_r(&stamp, &local);  // the runs have TZ=UTC
    char date[16];
    std::snprintf(date, sizeof date, "%02d/%02d/%02d", (local.tm_mon + 1) % 100,
                  local.tm_mday % 100, local.tm_year % 100);
    marker.replace(72, 8, date);
    const std::string credit = "Culler by Kestrel Landing";
    marker.replace(81, credit.size(), credit);
    return marker;
  }

  // `listing` is a rebuilt .DIR: a marker record stamped during the run (in its full form when a
  // record stayed), then exactly the records of `kept`, byte for byte.
  void ExpectRebuilt(const std::string& listing, const std::vector<bbsgen::Upload>& kept,
                     std::int64_t before, std::int64_t after, bool full = true) const {
    ASSERT_GE(listing.size(), tree_.recordSize);
    std::uint32_t daten = 0;
    for (int i = 0; i < 4; ++i) daten |= std::uint32_t(std::uint8_t(listing[136 + i])) << (8 * i);
    EXPECT_GE(daten, before);
    EXPECT_LE(daten, after);
    std::string expected = Marker(daten, static_cast<std::uint32_t>(kept.size()), full);
    for (const auto& upload : kept) expected += bbsgen::UploadRecord(upload, tree_.recordSize);
    EXPECT_EQ(listing, expected);
  }

  std::int64_t now_ = std::time(nullptr);
  bbsgen::Tree tree_;
};

}  // namespace passtest
