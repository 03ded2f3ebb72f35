// A unit-test fixture for the modules that log: each test runs in a fresh temporary directory
// (its current directory) with the run settings at their defaults and LogFile open on
// CULLER.LOG there. Environment variables a test changes are put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "culler.h"
#include "tree.h"

class LoggedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousDir_ = cwd;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    ResetSettings();
    NameDebugMarker();
    LookForDebugMarker();
    LogFile = std::fopen("CULLER.LOG", "a");
    ASSERT_NE(LogFile, nullptr);
  }

  void TearDown() override {
    CloseLog();
    for (const auto& [name, value] : savedEnv_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
    tzset();
    EXPECT_EQ(chdir(previousDir_.c_str()), 0);
  }

  void CloseLog() {
    if (LogFile != nullptr) std::fclose(LogFile);
    LogFile = nullptr;
  }

  // The defaults of a fresh start, and the globals start-up and the pass would fill emptied.
  void ResetSettings() {
    SetDefaults(ArcName);
    TotalRbytes = TotalBytes = 0;
    WorkDrive[0] = ExtFile[0] = MovePath[0] = DataFile[0] = DataDir[0] = '\0';
    DoAll = RemoveNA = Quiet = TrueDate = NoRemove = MoveFile = Share = 0;
  }

  // Helpers, also for the set-up functions of parameterised cases.
 public:
  // Sets (or, with nullptr, removes) an environment variable for the length of the test.
  void SetEnv(const std::string& name, const char* value) {
    if (!savedEnv_.contains(name)) {
      const char* old = std::getenv(name.c_str());
      savedEnv_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
    tzset();
  }

  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  void Write(const std::string& name, const std::string& bytes = "x") const {
    bbsgen::WriteFile(Path(name), bytes);
  }
  bool Exists(const std::string& name) const { return access(Path(name).c_str(), F_OK) == 0; }
  std::string Read(const std::string& name) const { return bbsgen::ReadFile(Path(name)); }

  // The lines of CULLER.LOG so far, without their line ends.
  std::vector<std::string> LogLines() const {
    if (LogFile != nullptr) std::fflush(LogFile);
    std::vector<std::string> lines;
    std::istringstream in(Exists("CULLER.LOG") ? Read("CULLER.LOG") : "");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
    }
    return lines;
  }

  // Runs `ending` in a child process, which must end with `code`. Its standard output goes to
  // SCREEN.TXT and its standard input is empty.
  void ExpectExitCode(const std::function<void()>& ending, int code) {
    std::fflush(nullptr);
    EXPECT_EXIT(
        {
          if (!std::freopen("SCREEN.TXT", "w", stdout) || !std::freopen("/dev/null", "r", stdin)) {
            std::_Exit(99);
          }
          ending();
        },
        ::testing::ExitedWithCode(code), "");
  }

  char ArcName[kArcNameSize] = "";  // main's own setting

 private:
  testsupport::TempDir dir_;
  std::string previousDir_;
  std::map<std::string, std::optional<std::string>> savedEnv_;
};
