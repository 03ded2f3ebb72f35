// A temporary host folder for one platform test, with no drive mapped but those the test maps,
// and the current directory and the drive variables put back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tree.h"

class DosTest : public ::testing::Test {
 protected:
  DosTest() : savedCwd_(std::filesystem::current_path()) {
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
      const std::string name = DriveVariable(letter);
      if (const char* value = std::getenv(name.c_str())) savedDrives_[name] = value;
      unsetenv(name.c_str());
    }
  }
  ~DosTest() override {
    std::filesystem::current_path(savedCwd_);
    for (char letter = 'A'; letter <= 'Z'; ++letter) unsetenv(DriveVariable(letter).c_str());
    for (const auto& [name, value] : savedDrives_) setenv(name.c_str(), value.c_str(), 1);
  }

  // The host path of `relative` inside the test's folder.
  std::string Host(const std::string& relative = "") const {
    return relative.empty() ? dir_.path() : dir_.path() + "/" + relative;
  }
  // Maps drive `letter` to `relative` inside the test's folder.
  void Map(char letter, const std::string& relative = "") {
    setenv(DriveVariable(letter).c_str(), Host(relative).c_str(), 1);
  }
  void Enter(const std::string& relative) { std::filesystem::current_path(Host(relative)); }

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
  bool HostExists(const std::string& relative) const {
    struct stat st;
    return lstat(Host(relative).c_str(), &st) == 0;
  }
  void MakeReadOnly(const std::string& relative) const { chmod(Host(relative).c_str(), 0444); }

  // Stores DOS attributes as Samba does; false when the file system keeps no extended attributes.
  bool StoreDosAttrib(const std::string& relative, const std::string& bytes) const {
    return setxattr(Host(relative).c_str(), "user.DOSATTRIB", bytes.data(), bytes.size(), 0) == 0;
  }
  std::string StoredDosAttrib(const std::string& relative) const {
    char bytes[256];
    const ssize_t size = getxattr(Host(relative).c_str(), "user.DOSATTRIB", bytes, sizeof bytes);
    return size < 0 ? "NONE" : std::string(bytes, std::size_t(size));
  }

 private:
  static std::string DriveVariable(char letter) { return std::string("DOS_DRIVE_") + letter; }

  testsupport::TempDir dir_;
  std::filesystem::path savedCwd_;
  std::map<std::string, std::string> savedDrives_;
};
