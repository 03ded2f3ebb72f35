// Files on Windows: the file's own attributes, read-only files refused, sharing modes that other
// openers meet, a listing replaced in one rename, renames that never replace, DOS text mode.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "dos.h"
#include "win_fixture.h"

namespace {

using WinFileTest = WinDosTest;

TEST_F(WinFileTest, AttributesAreTheFilesOwnAndReadOnlyFilesAreRefused) {
  Map('C');
  WriteFile("OLD.ZIP", "bytes");
  ASSERT_EQ(dos::SetAttributes("C:\\OLD.ZIP", dos::kReadOnly | dos::kHidden), 0);
  unsigned attributes = 0;
  ASSERT_EQ(dos::GetAttributes("C:\\old.zip", attributes), 0);
  EXPECT_EQ(attributes & (dos::kReadOnly | dos::kHidden | dos::kSystem),
            unsigned(dos::kReadOnly | dos::kHidden));
  const auto perms = std::filesystem::status(Host("OLD.ZIP")).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::owner_write, std::filesystem::perms::none);

  // Hidden files are found only when asked for.
  dos::FindData found{};
  EXPECT_EQ(dos::FindFirst("C:\\*.ZIP", 0, found), -1);
  ASSERT_EQ(dos::FindFirst("C:\\*.ZIP", dos::kHidden, found), 0);
  dos::FindClose(found);

  errno = 0;
  EXPECT_EQ(dos::Remove("C:\\OLD.ZIP"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::CanRemove("C:\\OLD.ZIP"), -1);
  EXPECT_EQ(dos::Open("C:\\OLD.ZIP", dos::kWrite), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::Create("C:\\OLD.ZIP"), -1);
  EXPECT_EQ(ReadFile("OLD.ZIP"), "bytes");
  WriteFile("NEW.ZIP", "new");
  EXPECT_EQ(dos::Replace("C:\\NEW.ZIP", "C:\\OLD.ZIP"), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadFile("OLD.ZIP"), "bytes");

  ASSERT_EQ(dos::SetAttributes("C:\\OLD.ZIP", dos::kArchive), 0);
  EXPECT_EQ(dos::Remove("C:\\OLD.ZIP"), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("OLD.ZIP")));
  // A directory is no file to open or remove.
  MakeDir("SUB");
  EXPECT_EQ(dos::Open("C:\\SUB", dos::kRead), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(dos::Remove("C:\\SUB"), -1);
  EXPECT_EQ(errno, EACCES);
}

// A file another program holds open (a download, a scanner) can be neither deleted nor moved:
// it is in use, which the run tells apart from a refusal.
TEST_F(WinFileTest, AFileHeldOpenIsInUse) {
  Map('C');
  WriteFile("HELD.ZIP", "held");
  MakeDir("OLD");
  const HANDLE held =
      CreateFileW(std::filesystem::path(Host("HELD.ZIP")).wstring().c_str(), GENERIC_READ,
                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(dos::Remove("C:\\HELD.ZIP"), -1);
  EXPECT_EQ(errno, EBUSY);
  EXPECT_EQ(dos::RenameNew("C:\\HELD.ZIP", "C:\\OLD\\HELD.ZIP"), -1);
  EXPECT_EQ(errno, EBUSY);
  CloseHandle(held);
  EXPECT_EQ(dos::RenameNew("C:\\HELD.ZIP", "C:\\OLD\\HELD.ZIP"), 0);
  EXPECT_EQ(dos::Remove("C:\\OLD\\HELD.ZIP"), 0);
}

// Windows decides sharing for every opener alike; wine's server keeps the same rules.
TEST_F(WinFileTest, CompatibilityModeWritersDenyOthersWritingDenyNoneDoesNot) {
  Map('C');
  WriteFile("FILES.DIR", "listing");
  const int compat = dos::Open("C:\\FILES.DIR", dos::kReadWrite, dos::kShareCompat);
  ASSERT_GE(compat, 0);
  EXPECT_EQ(dos::Open("C:\\FILES.DIR", dos::kWrite, dos::kShareDenyNone), -1);
  EXPECT_EQ(errno, EACCES);
  const int reader = dos::Open("C:\\FILES.DIR", dos::kRead, dos::kShareCompat);
  EXPECT_GE(reader, 0);
  dos::Close(compat);
  EXPECT_EQ(dos::Commit(reader), 0);  // a reader's flush goes through a handle that may write
  dos::Close(reader);

  const int shared = dos::Open("C:\\FILES.DIR", dos::kRead, dos::kShareDenyNone);
  ASSERT_GE(shared, 0);
  const int writer = dos::Open("C:\\FILES.DIR", dos::kWrite, dos::kShareDenyNone);
  EXPECT_GE(writer, 0);
  dos::Close(writer);
  // Windows does not replace a file another program holds open (real Windows keeps to that
  // since the rename is no POSIX-semantics one): the old listing stays whole and the caller hears.
  WriteFile("FILES.NEW", "rebuilt");
  EXPECT_EQ(dos::Replace("C:\\FILES.NEW", "C:\\FILES.DIR"), -1);
  EXPECT_EQ(ReadFile("FILES.DIR"), "listing");
  dos::Close(shared);
  // Once it is closed, one rename puts the new listing in its place.
  EXPECT_EQ(dos::Replace("C:\\FILES.NEW", "C:\\FILES.DIR"), 0);
  EXPECT_EQ(ReadFile("FILES.DIR"), "rebuilt");
  EXPECT_FALSE(std::filesystem::exists(Host("FILES.NEW")));
}

TEST_F(WinFileTest, RenameNewNeverReplacesAndLinkGivesASecondName) {
  Map('C');
  WriteFile("A.ZIP", "a");
  WriteFile("b.zip", "b");
  EXPECT_EQ(dos::RenameNew("C:\\A.ZIP", "C:\\B.ZIP"), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFile("b.zip"), "b");
  EXPECT_EQ(dos::RenameNew("C:\\A.ZIP", "C:\\C.ZIP"), 0);
  EXPECT_EQ(ReadFile("C.ZIP"), "a");
  EXPECT_EQ(dos::Link("C:\\C.ZIP", "C:\\D.ZIP"), 0);
  EXPECT_TRUE(dos::SameFile("C:\\C.ZIP", "C:\\D.ZIP"));
  EXPECT_EQ(dos::Link("C:\\C.ZIP", "C:\\b.ZIP"), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST_F(WinFileTest, TextStreamsFollowDosRules) {
  Map('C');
  WriteFile("IN.TXT", "one\r\ntwo\rthree\nfour\x1Alost");
  std::FILE* in = dos::OpenStream("C:\\IN.TXT", "rt");
  ASSERT_NE(in, nullptr);
  char text[64] = {};
  const std::size_t got = std::fread(text, 1, sizeof text - 1, in);
  std::fclose(in);
  EXPECT_EQ(std::string(text, got), "one\ntwo\rthree\nfour");

  WriteFile("LOG.TXT", "old\r\n\x1A");
  std::FILE* log = dos::OpenStream("C:\\LOG.TXT", "a");
  ASSERT_NE(log, nullptr);
  std::fputs("new\n", log);
  std::fclose(log);
  EXPECT_EQ(ReadFile("LOG.TXT"), "old\r\nnew\r\n");

  std::FILE* binary = dos::OpenStream("C:\\BIN.DAT", "wb");
  ASSERT_NE(binary, nullptr);
  std::fputs("a\nb", binary);
  std::fclose(binary);
  EXPECT_EQ(ReadFile("BIN.DAT"), "a\nb");
  EXPECT_EQ(dos::OpenStream("C:\\BIN.DAT", "rx"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
