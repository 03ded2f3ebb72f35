// Streams in DOS text and binary mode.
#include <cerrno>
#include <cstdio>
#include <string>

#include "dos.h"
#include "dos_fixture.h"

namespace {

class StreamTest : public DosTest {
 protected:
  void SetUp() override { Map('C'); }

  // Everything a stream opened with `mode` reads from a file holding `bytes`.
  std::string ReadBack(const std::string& bytes, const char* mode = "rt") {
    WriteFile("IN.TXT", bytes);
    std::FILE* stream = dos::OpenStream("C:\\IN.TXT", mode);
    EXPECT_NE(stream, nullptr);
    // EXPECT_NE records a failure and goes on, so a null stream has to leave here before fgetc.
    // ASSERT_NE would not compile in a function that returns a value.
    if (stream == nullptr) return "NOT OPENED";
    std::string text;
    // An int keeps the byte 0xFF apart from EOF.
    for (int c; (c = std::fgetc(stream)) != EOF;) text += char(c);
    std::fclose(stream);
    return text;
  }
};

TEST_F(StreamTest, TextModeReadsDosAndHostLineEndsAlike) {
  // The x's fill offsets 0 to 4094, so the CR lands on 4095 and its LF on 4096, the two sides of a
  // 4096-byte boundary.
  const std::string longLine(4095, 'x');  // puts a CR last in the first block read
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"ONE\r\nTWO\r\n", "ONE\nTWO\n"},
      {"ONE\nTWO\n", "ONE\nTWO\n"},
      {"ONE\r\nTWO\r\n\x1AJUNK", "ONE\nTWO\n"},  // Ctrl-Z ends the text
      {"A\rB\r\r\nC\r", "A\rB\r\nC\r"},          // a lone CR stays
      {"A\r\x1A", "A\r"},
      {longLine + "\r\nNEXT", longLine + "\nNEXT"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadBack(c.bytes), c.text) << c.bytes;
  EXPECT_EQ(ReadBack("ONE\r\nTWO\x1A", "r"), "ONE\nTWO");  // text is the default
}

TEST_F(StreamTest, LinesReadWithFgetsLoseTheirCarriageReturn) {
  WriteFile("CHAIN.TXT", "1\r\nC:\\WWIV\\DATA\\\r\n");
  std::FILE* stream = dos::OpenStream("c:\\chain.txt", "rt");
  ASSERT_NE(stream, nullptr);
  char line[80];
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "C:\\WWIV\\DATA\\\n");
  // The last CR LF ends the second line and begins no third.
  EXPECT_EQ(std::fgets(line, sizeof line, stream), nullptr);
  std::fclose(stream);
}

TEST_F(StreamTest, BinaryModeKeepsEveryByte) {
  // The explicit length carries the string past its embedded NUL: nine bytes as written, and the
  // literal's own terminator as the tenth.
  const std::string bytes("A\r\nB\x1A\nC\0D", 10);
  EXPECT_EQ(ReadBack(bytes, "rb"), bytes);
  std::FILE* stream = dos::OpenStream("C:\\OUT.BIN", "wb");
  ASSERT_NE(stream, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fclose(stream);
  EXPECT_EQ(ReadFile("OUT.BIN"), bytes);
}

TEST_F(StreamTest, TextModeWritesCrLfAndAppends) {
  std::FILE* stream = dos::OpenStream("C:\\CULLER.LOG", "wt");
  ASSERT_NE(stream, nullptr);
  std::fprintf(stream, "first %d\n", 1);
  std::fclose(stream);
  stream = dos::OpenStream("C:\\CULLER.LOG", "at");
  ASSERT_NE(stream, nullptr);
  std::fputs("second\n", stream);
  std::fclose(stream);
  EXPECT_EQ(ReadFile("CULLER.LOG"), "first 1\r\nsecond\r\n");

  stream = dos::OpenStream("C:\\CULLER.LOG", "w");
  ASSERT_NE(stream, nullptr);
  std::fclose(stream);
  EXPECT_EQ(ReadFile("CULLER.LOG"), "");
}

TEST_F(StreamTest, AppendingToATextFileEndingInCtrlZKeepsTheNewTextReadable) {
  WriteFile("CULLER.LOG", "old\r\n\x1A");
  std::FILE* stream = dos::OpenStream("C:\\CULLER.LOG", "a");
  ASSERT_NE(stream, nullptr);
  std::fputs("new\n", stream);
  std::fclose(stream);
  // The 0x1A is gone and the new text stands in its place. Had it stayed, a text read would end
  // before "new".
  EXPECT_EQ(ReadFile("CULLER.LOG"), "old\r\nnew\r\n");
}

TEST_F(StreamTest, RewindingATextStreamReadsFromTheStartAgain) {
  WriteFile("CULLER.INC", "GAMES*\r\nUTILS*\r\n");
  std::FILE* stream = dos::OpenStream("C:\\CULLER.INC", "rt");
  ASSERT_NE(stream, nullptr);
  char line[80];
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  // Without the rewind the next fgets would give UTILS*.
  std::rewind(stream);
  ASSERT_NE(std::fgets(line, sizeof line, stream), nullptr);
  EXPECT_STREQ(line, "GAMES*\n");
  std::fclose(stream);
}

TEST_F(StreamTest, BadModesAndRefusedFilesGiveNoStream) {
  for (const char* mode : {"", "x", "rr", "rtb", "r++", "wq"}) {
    EXPECT_EQ(dos::OpenStream("C:\\ANY.TXT", mode), nullptr) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
  EXPECT_EQ(dos::OpenStream("C:\\MISSING.TXT", "rt"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  WriteFile("LOCKED.TXT", "keep");
  MakeReadOnly("LOCKED.TXT");
  for (const char* mode : {"w", "a", "r+", "wb"}) {
    EXPECT_EQ(dos::OpenStream("C:\\LOCKED.TXT", mode), nullptr) << mode;
    EXPECT_EQ(errno, EACCES) << mode;
  }
  // A "w" that truncated before it was refused would have emptied the file.
  EXPECT_EQ(ReadFile("LOCKED.TXT"), "keep");
  MakeDir("SUB");
  // The host's fopen can open a directory for reading and fail at the first read; here the open
  // itself has to fail.
  EXPECT_EQ(dos::OpenStream("C:\\SUB", "rt"), nullptr);
  EXPECT_EQ(errno, EACCES);
}

}  // namespace
