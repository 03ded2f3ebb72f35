// A temporary folder for one test of the Windows platform files, with no drive mapped but those
// the test maps, and the current directory and the drive variables put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tree.h"

class WinDosTest : public ::testing::Test {
 protected:
  WinDosTest() : savedCwd_(std::filesystem::current_path()) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string name = DriveVariable(letter);
      if (const char* value = std::getenv(name.c_str())) savedDrives_[name] = value;
      unsetenv(name.c_str());
    }
  }
  ~WinDosTest() override {
    std::filesystem::current_path(savedCwd_);
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv(DriveVariable(letter).c_str());
    for (const auto& [name, value] : savedDrives_) setenv(name.c_str(), value.c_str(), 1);
  }

  // The test's folder, as Windows spells it (backslashes), with `relative` below it.
  std::string Win(const std::string& relative = "") const {
    std::string path = std::filesystem::path(dir_.path()).make_preferred().string();
    if (!relative.empty()) path += "\\" + relative;
    for (char& c : path) c = c == '/' ? '\\' : c;
    return path;
  }
  std::string Host(const std::string& relative = "") const { return Win(relative); }
  void Map(char letter, const std::string& relative = "") {
    setenv(DriveVariable(letter).c_str(), Win(relative).c_str(), 1);
  }
  void MakeDir(const std::string& relative) const {
    std::filesystem::create_directories(Host(relative));
  }
  void WriteFile(const std::string& relative, const std::string& bytes) const {
    std::ofstream(Host(relative), std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Host(relative), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
  }

 private:
  static std::string DriveVariable(char letter) { return std::string("DOS_DRIVE_") + letter; }

  testsupport::TempDir dir_;
  std::filesystem::path savedCwd_;
  std::map<std::string, std::string> savedDrives_;
};
