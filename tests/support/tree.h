// A temporary BBS tree for one test, and the environment that points the programs at it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "run.h"

namespace testsupport {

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

 private:
  TempDir dir_;
};

}  // namespace testsupport
