// The tree that the kill campaign and the tests beside a live BBS run on: 3,000 files in four
// directories, names in mixed case on disk, and the rule they are culled by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "bbsgen.h"

namespace campaign {

constexpr std::size_t kDirectories = 4;
constexpr std::size_t kFilesPerDirectory = 750;
constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kDaysOld = 100;
constexpr std::uint16_t kDownloads = 12;

// Whether a run with /D kDaysOld and the default downloads removes `upload`.
inline bool Goes(const bbsgen::Upload& upload) {
  const std::int64_t age = static_cast<std::int64_t>(std::time(nullptr)) - upload.daten;
  return age > kDaysOld * kDay && upload.numdloads < kDownloads;
}

// Writes the tree below `root`; uploads are dated half a day off the day boundaries, so that no
// file's fate turns on the seconds between the tree and the run.
inline bbsgen::Tree WriteMixedTree(const std::string& root) {
  const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr)) - kDay / 2;
  bbsgen::Tree tree = bbsgen::SampleTree(root, kDirectories, kFilesPerDirectory, 146, now);
  tree.diskCase = bbsgen::DiskCase::kMixed;
  bbsgen::WriteTree(tree);
  return tree;
}

// How many of the tree's files go.
inline std::size_t Going(const bbsgen::Tree& tree) {
  std::size_t going = 0;
  for (const bbsgen::Directory& directory : tree.directories) {
    for (const bbsgen::Upload& upload : directory.files) going += Goes(upload) ? 1 : 0;
  }
  return going;
}

}  // namespace campaign
