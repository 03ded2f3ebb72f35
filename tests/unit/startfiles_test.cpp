// The readers of CHAIN.TXT and the crash marker, on streams held in memory.
#include <gtest/gtest.h>

#include "culler.h"

namespace {

// Feeds two readers from memory and checks what they return, with no file on disk. A Stream wraps
// a test's text as an open FILE, and the cases hand that FILE to the data-directory reader or to
// the crash-marker reader. Both hand back an optional, so the tests make sure that it holds a
// value before looking inside. The last test goes the other way round: it writes a marker into a
// buffer and reads the same bytes back.
struct Stream {
  explicit Stream(const std::string& text)
      : bytes(text), file(fmemopen(bytes.data(), bytes.size(), "r")) {}
  ~Stream() {
    if (file != nullptr) std::fclose(file);
  }
  // The stream reads straight out of this string's buffer, so the string is declared before
  // `file`: members are initialised in the order of declaration, and the buffer has to exist when
  // fmemopen is given it.
  std::string bytes;
  std::FILE* file;
};

std::string Lines(int count, const std::string& last, const std::string& end) {
  std::string text;
  for (int line = 1; line < count; ++line) text += "line " + std::to_string(line) + "\r\n";
  return text + last + end;
}

TEST(ChainReaderTest, TakesTheEighteenthReadWithoutItsLineEndOnly) {
  const struct {
    const char* name;
    std::string text;
    std::string dataDir;
  } cases[] = {
      {"CR LF", Lines(18, "C:\\BBS\\DATA\\", "\r\n") + "line 19\r\n", "C:\\BBS\\DATA\\"},
      {"LF", Lines(18, "C:\\BBS\\DATA\\", "\n"), "C:\\BBS\\DATA\\"},
      {"no line end: nothing taken off", Lines(18, "C:\\BB", ""), "C:\\BB"},
      {"no backslash", Lines(18, "C:\\BBS\\DATA", "\r\n"), "C:\\BBS\\DATA"},
      {"a short file gives its last line", Lines(3, "DATA\\", "\r\n"), "DATA\\"},
      {"an empty line 18", Lines(18, "", "\r\n"), ""},
      {"a line end alone", "\n", ""},
      {"80 characters, as long as WWIV writes it",
       Lines(18, "C:\\" + std::string(76, 'D') + "\\", "\r\n"),
       "C:\\" + std::string(76, 'D') + "\\"},
      {"a host path longer than a DOS path", Lines(18, "/srv/" + std::string(300, 'd'), "\n"),
       "/srv/" + std::string(300, 'd')},
      {"a long line before it", std::string(500, 'x') + "\r\n" + Lines(17, "DATA\\", "\r\n"),
       "DATA\\"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream chain(c.text);
    const std::optional<std::string> dataDir = ReadChainDataDir(chain.file);
    ASSERT_TRUE(dataDir.has_value());
    EXPECT_EQ(*dataDir, c.dataDir);
  }
}

TEST(ChainReaderTest, AnEmptyFileNamesNoDirectory) {
  Stream chain("x");
  // Once the single byte is consumed nothing is left to read, which has to give no value at all. A
  // line end alone, in the table above, gives an empty string instead.
  std::fgetc(chain.file);  // at its end
  EXPECT_FALSE(ReadChainDataDir(chain.file).has_value());
}

TEST(CrashMarkerTest, ReadsTheArchiveTypeAndTheWorkDrive) {
  const std::string warning = "This file is used for CULLER crash recovery -- do *NOT* delete.\r\n";
  const struct {
    const char* name;
    std::string text;
    std::string arcName;
    std::string workDrive;
    bool workDriveCut;
  } cases[] = {
      {"this version's", "ZIP\r\n" + warning + "D:\\\r\n", "ZIP", "D:\\", false},
      {"an earlier version's, line 3 empty", "ZIP\r\n" + warning + "\r\n", "ZIP", "", false},
      {"backups off", "\r\n" + warning + "C:\\BBS\\\r\n", "", "C:\\BBS\\", false},
      {"a type of more than three characters", "ZIPPED\r\n", "ZIP", "", false},
      {"line 3 without its line end", "LZ\n" + warning + "D:\\WORK\\", "LZ", "D:\\WORK\\", false},
      {"line 3 longer than a path", "7Z\r\n" + warning + std::string(100, 'W') + "\r\n", "7Z", "",
       true},
      {"empty", "", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Stream stream(c.text);
    const std::optional<CrashMarker> marker = ReadCrashMarker(stream.file);
    ASSERT_TRUE(marker.has_value());
    EXPECT_EQ(marker->ArcName, c.arcName);
    EXPECT_EQ(marker->WorkDrive, c.workDrive);
    EXPECT_EQ(marker->WorkDriveCut, c.workDriveCut);
  }
}

TEST(CrashMarkerTest, WhatIsWrittenIsReadBack) {
  char buffer[256] = "";
  std::FILE* out = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_TRUE(WriteCrashMarker(out, "ARJ", "D:\\WORK\\"));
  // Closing flushes the stream, so the buffer is compared only after this.
  std::fclose(out);
  EXPECT_STREQ(
      buffer, "ARJ\nThis file is used for CULLER crash recovery -- do *NOT* delete.\nD:\\WORK\\\n");
  Stream in(buffer);
  const std::optional<CrashMarker> marker = ReadCrashMarker(in.file);
  ASSERT_TRUE(marker.has_value());
  EXPECT_STREQ(marker->ArcName, "ARJ");
  EXPECT_EQ(marker->WorkDrive, "D:\\WORK\\");
}

}  // namespace
