// A temporary BBS tree for one test, and the environment that points the programs at it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "run.h"

namespace testsupport {

// `text` in upper case (ASCII letters only, as DOS folds them).
std::string Upper(std::string text);
std::string Lower(std::string text);
// The names in a folder, as spelt on disk; none when it cannot be read.
std::set<std::string> NamesIn(const std::string& folder);
// How many entries a folder holds, without keeping their names.
std::size_t CountIn(const std::string& folder);

// A fresh temporary folder, removed with everything in it at the end of its scope.
class TempDir {
 public:
  // In the system's temporary directory, or in `base`.
  explicit TempDir(const std::string& base = "");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A directory on another file system than the system's temporary directory, for a drive that
// cannot share names with the others: /dev/shm where it is one. Empty where there is none.
std::unique_ptr<TempDir> TempDirElsewhere();

// Files by name, with their bytes.
using Files = std::map<std::string, std::string>;

// Sets a file's last-write (and last-access) time to `seconds` since the epoch.
void SetFileTime(const std::string& hostPath, std::int64_t seconds);

// One record of CLFILES.DAT: the archive type, the extract program and its switch, the add program
// and its switch, each in its fixed field.
std::string ArchiverRecord(const std::string& type, const std::string& extract,
                           const std::string& extractSwitch, const std::string& add,
                           const std::string& addSwitch);
// The header record of CLFILES.DAT, which carries the table's revision.
std::string ArchiverTableHeader(const std::string& revision);

// The environment of a run on `tree`, in its main directory: COMSPEC the built doscmd, and drive
// C: mapped for a DOS tree (a WWIV 5 tree names host paths and maps none).
RunOptions OptionsFor(const bbsgen::Tree& tree);
// Runs the culler of the tree's record size on it.
RunResult CullTree(const bbsgen::Tree& tree, const std::vector<std::string>& args);
// CULLER.LOG of the tree's main directory, CR LF kept.
std::string LogOf(const bbsgen::Tree& tree);
// The listings and the files of the tree's areas, by path below its main directory; a listing's
// marker record without the moment of the run stamped in it.
Files AreaFiles(const bbsgen::Tree& tree);

// A test that runs the built programs on a BBS tree of its own, mapped as drive C: with COMSPEC
// pointing at the built doscmd.
class BbsTest : public ::testing::Test {
 protected:
  const std::string& Root() const { return dir_.path(); }
  std::string Main() const { return Root() + "/BBS"; }
  std::string Data() const { return Root() + "/BBS/DATA"; }

  // The environment every run gets: DOS_DRIVE_C and COMSPEC.
  RunOptions Options(const std::string& input = "") const;
  // Runs `program` (culler by default) in the BBS main directory.
  RunResult RunIn(const std::vector<std::string>& args, const std::string& input = "",
                  const std::string& program = "culler") const;

  std::string Read(const std::string& hostPath) const { return bbsgen::ReadFile(hostPath); }
  bool Exists(const std::string& hostPath) const;
  std::string LogText() const;  // CULLER.LOG of the main directory, CR LF kept
  // The log's lines, without their CR LF.
  std::vector<std::string> LogLines() const;
  // The log has exactly this line.
  bool Logged(const std::string& line) const;
  // The reason of the last shutdown report in the log.
  std::string Reason() const;

  // Every file of a folder (the data directory when none is named).
  Files DataFiles() const { return DataFiles(Data()); }
  Files DataFiles(const std::string& folder) const;
  // The listings of a folder (the data directory when none is named): every .DIR and .EXT, and
  // DIRS.DAT, in whatever case they are spelt.
  Files Listings() const { return Listings(Data()); }
  Files Listings(const std::string& folder) const;

  // CHAIN.TXT of the main directory, naming `dataDir` as bbsgen::ChainText does.
  void WriteChain(const std::string& dataDir, int lines = 30,
                  const std::string& dataEnd = "\r\n") const;

 private:
  TempDir dir_;
};

}  // namespace testsupport
