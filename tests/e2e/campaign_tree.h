// The tree that the kill campaign and the tests beside a live BBS run on: 3,000 files in four
// directories, names in mixed case on disk, and the rule they are culled by.
#pragma once

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "tree.h"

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

// ---- Where a run is in its order of work, as the disk shows it ---------------------------------

// The files gone from each of a few folders since it was made, as the kernel reports them gone:
// a look at each of a run's system calls costs one read, not the names of thousands of files.
class Removals {
 public:
  explicit Removals(std::vector<std::string> folders)
      : folders_(std::move(folders)), gone_(folders_.size(), 0), left_(folders_.size(), 0) {
    events_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      left_[i] = testsupport::CountIn(folders_[i]);
      watches_[inotify_add_watch(events_, folders_[i].c_str(), IN_DELETE | IN_MOVED_FROM)] = i;
    }
  }
  ~Removals() { close(events_); }
  Removals(const Removals&) = delete;
  Removals& operator=(const Removals&) = delete;

  std::size_t In(std::size_t folder) {
    Read();
    return gone_[folder];
  }
  std::size_t Total() {
    Read();
    std::size_t total = 0;
    for (const std::size_t gone : gone_) total += gone;
    return total;
  }

 private:
  void Read() {
    alignas(inotify_event) char events[64 * 1024];
    bool lost = events_ < 0;
    for (ssize_t got; (got = read(events_, events, sizeof events)) > 0;) {
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events + at);
        const auto watch = watches_.find(event->wd);
        if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && watch != watches_.end()) {
          ++gone_[watch->second];
        }
        lost = lost || (event->mask & IN_Q_OVERFLOW) != 0;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    if (!lost) return;
    // Events were lost: the folders are counted instead.
    for (std::size_t i = 0; i < folders_.size(); ++i) {
      gone_[i] = left_[i] - testsupport::CountIn(folders_[i]);
    }
  }

  std::vector<std::string> folders_;
  std::vector<std::size_t> gone_, left_;
  std::map<int, std::size_t> watches_;
  int events_ = -1;
};

// The file folders of `tree`'s directories, in their order.
inline std::vector<std::string> FileFolders(const bbsgen::Tree& tree) {
  std::vector<std::string> folders;
  for (const bbsgen::Directory& directory : tree.directories) {
    folders.push_back(tree.FilesDir(directory));
  }
  return folders;
}

inline ino_t InodeOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The file number of each listing of a data directory, to tell a listing the run has placed.
inline std::map<std::string, ino_t> ListingInodes(const std::string& data) {
  std::map<std::string, ino_t> inodes;
  for (const std::string& name : testsupport::NamesIn(data)) {
    if (testsupport::Upper(name).ends_with(".DIR")) inodes[name] = InodeOf(data + "/" + name);
  }
  return inodes;
}

// How many of the listings are new files: placed by the run.
inline std::size_t PlacedListings(const std::string& data,
                                  const std::map<std::string, ino_t>& before) {
  std::size_t placed = 0;
  for (const auto& [name, inode] : before) placed += InodeOf(data + "/" + name) != inode ? 1 : 0;
  return placed;
}

// A listing is placed whose files have not all gone: its old pair is kept aside, in a folder
// NAME.OLD of the run's staging folder CLR*.TMP.
inline bool PlacementInFlight(const std::string& data) {
  for (const std::string& name : testsupport::NamesIn(data)) {
    if (!name.starts_with("CLR") || !name.ends_with(".TMP")) continue;
    for (const std::string& inside : testsupport::NamesIn(data + "/" + name)) {
      if (inside.ends_with(".OLD")) return true;
    }
  }
  return false;
}

// A rebuilt listing is being written on the work drive `work`.
inline bool Rebuilding(const std::string& work) {
  for (const std::string& name : testsupport::NamesIn(work)) {
    if (testsupport::Upper(name).ends_with(".DIR")) return true;
  }
  return false;
}

// The names (upper case, as on disk) each listing of `tree` gives.
inline std::set<std::string> ListedIn(const std::string& listing) {
  std::set<std::string> names;
  for (const bbsgen::ListedUpload& upload : bbsgen::ParseListing(listing, 146).records) {
    names.insert(testsupport::Upper(bbsgen::DiskName(upload.stored)));
  }
  return names;
}

// The rule the order of work keeps, whatever stopped the run: every entry names a file that is
// on disk, and every file gone was to go. Once the work is settled (no placed listing waits for
// its files), every file listed before that is still on disk is listed, and each listing counts
// what it holds.
inline void ExpectTheRuleHolds(const bbsgen::Tree& tree, const std::string& data, bool settled) {
  for (const bbsgen::Directory& directory : tree.directories) {
    SCOPED_TRACE(directory.filename);
    const std::string bytes = bbsgen::ReadFile(data + "/" + directory.filename + ".DIR");
    const bbsgen::Listing listing = bbsgen::ParseListing(bytes, 146);
    EXPECT_EQ(listing.count, listing.records.size());
    std::set<std::string> onDisk;
    for (const std::string& name : testsupport::NamesIn(tree.FilesDir(directory))) {
      onDisk.insert(testsupport::Upper(name));
    }
    const std::set<std::string> listed = ListedIn(bytes);
    for (const std::string& name : listed) {
      EXPECT_TRUE(onDisk.contains(name)) << name << " is listed but gone";
    }
    for (const bbsgen::Upload& upload : directory.files) {
      const std::string name = testsupport::Upper(bbsgen::DiskName(upload.stored));
      if (!onDisk.contains(name)) {
        EXPECT_TRUE(Goes(upload)) << name << " is gone but was to stay";
      } else if (settled) {
        EXPECT_TRUE(listed.contains(name)) << name << " is on disk but listed no more";
      }
    }
  }
}

// Nothing of a run is left in the main directory `main` but the log and the backup archive, nor
// in the data directory `data` but the listings it held before (`listings`): no rebuilt listing,
// crash marker, archiver or copy temporary, or folder of the backup's check. `when` says at
// which point of the test.
inline void ExpectNoStrays(const std::string& main, const std::string& data,
                           const testsupport::Files& listings, const std::string& when = "") {
  const std::set<std::string> kept = {"CHAIN.TXT",  "CLFILES.DAT", "CULLER.INC",
                                      "CULLER.XXX", "CULLER.LOG",  "CLR-BU.zip",
                                      "CLR-BU.ZIP", "DATA",        "FILES"};
  for (const std::string& name : testsupport::NamesIn(main)) {
    EXPECT_TRUE(kept.contains(name)) << name << " is left in the main directory " << when;
  }
  for (const std::string& name : testsupport::NamesIn(data)) {
    EXPECT_TRUE(listings.contains(name)) << name << " is left in the data directory " << when;
  }
}

// After a complete run: every directory lists exactly the files that stay, and they are exactly
// its files on disk.
inline void ExpectOnlyStayingFiles(const bbsgen::Tree& tree, const std::string& data) {
  for (const bbsgen::Directory& directory : tree.directories) {
    SCOPED_TRACE(directory.filename);
    std::set<std::string> staying;
    for (const bbsgen::Upload& upload : directory.files) {
      if (!Goes(upload)) staying.insert(testsupport::Upper(bbsgen::DiskName(upload.stored)));
    }
    const std::string bytes = bbsgen::ReadFile(data + "/" + directory.filename + ".DIR");
    EXPECT_EQ(bbsgen::ParseListing(bytes, 146).count, staying.size());
    EXPECT_EQ(ListedIn(bytes), staying);
    std::set<std::string> onDisk;
    for (const std::string& name : testsupport::NamesIn(tree.FilesDir(directory))) {
      onDisk.insert(testsupport::Upper(name));
    }
    EXPECT_EQ(onDisk, staying);
  }
}

}  // namespace campaign
