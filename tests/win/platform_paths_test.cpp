// DOS paths on Windows: drives mapped for the tests or native, names matched by Windows without
// regard to case, the \\?\ form for paths past the old limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "dos.h"
#include "win_fixture.h"

namespace {

using WinPathTest = WinDosTest;

TEST_F(WinPathTest, AMappedDriveIsItsDirectoryAndANativeOneIsItself) {
  MakeDir("BBS/DATA");
  Map('C');
  std::string host;
  ASSERT_TRUE(dos::HostPath("C:\\bbs\\data\\", host));
  EXPECT_EQ(host, Win("bbs\\data"));  // Windows finds the folder in any case: no lookup here
  ASSERT_TRUE(dos::HostPath("c:/BBS/./DATA/../DATA/X.DIR", host));
  EXPECT_EQ(host, Win("BBS\\DATA\\X.DIR"));
  // ".." never leaves the drive's root, as on DOS.
  EXPECT_FALSE(dos::HostPath("C:\\..\\X", host));
  EXPECT_EQ(errno, ENOENT);
  // An unmapped letter is the host's own drive.
  ASSERT_TRUE(dos::HostPath("Q:\\A\\B", host));
  EXPECT_EQ(host, "Q:\\A\\B");
}

TEST_F(WinPathTest, TheCurrentDirectoryIsReportedInDosFormOnAMappedDrive) {
  MakeDir("BBS/Data");
  Map('D');
  ASSERT_EQ(dos::ChangeDir("D:\\BBS\\DATA"), 0);
  char cwd[260];
  ASSERT_TRUE(dos::GetCurrentDir(cwd, sizeof cwd));
  EXPECT_STREQ(cwd, "D:\\BBS\\DATA");
  std::string host;
  ASSERT_TRUE(dos::HostPath("\\BBS\\X", host));  // rooted at the current drive
  EXPECT_EQ(host, Win("BBS\\X"));
  ASSERT_TRUE(dos::HostPath("..\\Y", host));
  EXPECT_EQ(host, Win("BBS\\Y"));
}

TEST_F(WinPathTest, NamesAreFoundInAnyCaseAndKeepTheirCaseOnDisk) {
  Map('C');
  WriteFile("Listing.Dir", "x");
  EXPECT_EQ(dos::Exists("C:\\LISTING.DIR"), 0);
  EXPECT_TRUE(dos::SameFile("C:\\listing.dir", "C:\\LISTING.DIR"));
  dos::EntryFacts facts;
  ASSERT_TRUE(dos::LookAt("C:\\LISTING.DIR", facts));
  EXPECT_EQ(facts.name, "Listing.Dir");
  EXPECT_FALSE(facts.directory || facts.link || facts.readOnly);
  // A file created under another spelling is the same file, which keeps its name.
  const int handle = dos::Create("C:\\LISTING.DIR");
  ASSERT_GE(handle, 0);
  dos::Close(handle);
  EXPECT_TRUE(std::filesystem::exists(Host("Listing.Dir")));
  EXPECT_EQ(ReadFile("Listing.Dir"), "");
}

// A DOS listing names a file in code page 437; Windows keeps its name in Unicode.
TEST_F(WinPathTest, ANameInCodePage437NamesItsFileInUnicode) {
  Map('C');
  std::ofstream(std::filesystem::path(Host()) / std::filesystem::path(u8"R\u00C9SUM\u00E9.ZIP"))
      << "x";
  EXPECT_EQ(dos::Exists("C:\\R\x90SUM\x82.ZIP"), 0);
  EXPECT_EQ(dos::Remove("C:\\R\x90SUM\x82.ZIP"), 0);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(Host()) /
                                       std::filesystem::path(u8"R\u00C9SUM\u00E9.ZIP")));
}

// Real Windows refuses a path of MAX_PATH characters or more unless it takes the \\?\ form (or
// the machine has long paths switched on); wine takes either, so this proves that such paths
// work, not that the plain form would have failed.
TEST_F(WinPathTest, APathPastTheOldLimitWorksThroughEveryService) {
  Map('C');
  std::string dos = "C:";
  std::string relative;
  for (int i = 0; i < 12; ++i) {
    const std::string part = "FOLDER" + std::to_string(i) + std::string(20, 'X');
    dos += "\\" + part;
    relative += (relative.empty() ? "" : "/") + part;
    ASSERT_EQ(dos::MakeDir(dos.c_str()), 0) << dos.size();
  }
  const std::string file = dos + "\\FILE.TXT";
  ASSERT_GT(file.size(), 300u);
  const int handle = dos::Create(file.c_str());
  ASSERT_GE(handle, 0);
  ASSERT_EQ(dos::Write(handle, "long", 4), 4);
  dos::Close(handle);
  EXPECT_EQ(dos::Replace(file.c_str(), (dos + "\\NEW.TXT").c_str()), 0);
  dos::FindData found{};
  ASSERT_EQ(dos::FindFirst((dos + "\\*.TXT").c_str(), 0, found), 0);
  EXPECT_STREQ(found.name, "NEW.TXT");
  EXPECT_EQ(found.size, 4);
  dos::FindClose(found);
  ASSERT_EQ(dos::ChangeDir(dos.c_str()), 0);
  EXPECT_EQ(dos::Exists("NEW.TXT"), 0);
  ASSERT_EQ(dos::ChangeDir("C:\\"), 0);
  const std::string top = "C:\\FOLDER0" + std::string(20, 'X');
  EXPECT_EQ(dos::RemoveTree(top.c_str()), 0);
  EXPECT_FALSE(std::filesystem::exists(Host(relative)));
}

}  // namespace
