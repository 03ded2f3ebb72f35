// DOS text streams: any file read in text mode gives its text (CR LF as LF, up to a Ctrl-Z),
// line by line as the program's readers take it as well as in bulk; text written in text mode
// reads back as it was written; and appending drops a Ctrl-Z that ended the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "dos.h"
#include "sandbox.h"

namespace {

constexpr char kCtrlZ = 0x1A;

// What a DOS program reads from `raw` in text mode.
std::string TextOf(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size() && raw[i] != kCtrlZ; ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    text += raw[i];
  }
  return text;
}

std::string ReadBulk(const char* path) {
  std::FILE* stream = dos::OpenStream(path, "rt");
  fuzz::Require(stream != nullptr, "a text file cannot be opened");
  std::string text;
  char piece[97];  // not a power of two: CR LF pairs fall across pieces
  std::size_t got = 0;
  while ((got = std::fread(piece, 1, sizeof piece, stream)) > 0) text.append(piece, got);
  std::fclose(stream);
  return text;
}

// Line by line, 79 characters at a time, as CHAIN.TXT and the inclusion file are read.
void ReadLines(const char* path) {
  std::FILE* stream = dos::OpenStream(path, "rt");
  fuzz::Require(stream != nullptr, "a text file cannot be opened");
  char line[81];
  while (std::fgets(line, 80, stream) != nullptr) {
  }
  std::fclose(stream);
}

void Put(const char* path, const char* mode, const std::string& text) {
  std::FILE* stream = dos::OpenStream(path, mode);
  fuzz::Require(stream != nullptr, "a text file cannot be written");
  std::fwrite(text.data(), 1, text.size(), stream);
  fuzz::Require(std::fclose(stream) == 0, "a text file cannot be closed");
}

std::string WithCrLf(const std::string& text) {
  std::string raw;
  for (const char c : text) {
    if (c == '\n') raw += '\r';
    raw += c;
  }
  return raw;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Enter();
  const std::string raw(reinterpret_cast<const char*>(data), size);
  const std::string file = fuzz::MainDir() + "/STREAM.TXT";
  const char* path = "C:\\BBS\\STREAM.TXT";

  fuzz::Write(file, raw);
  fuzz::Require(ReadBulk(path) == TextOf(raw), "text mode read the file wrongly");
  ReadLines(path);

  const std::string text = TextOf(raw);
  Put(path, "wt", text);
  fuzz::Require(fuzz::Read(file) == WithCrLf(text), "text mode wrote the text wrongly");
  fuzz::Require(ReadBulk(path) == text, "text written in text mode reads back otherwise");

  fuzz::Write(file, WithCrLf(text) + kCtrlZ);
  Put(path, "at", text);
  fuzz::Require(ReadBulk(path) == text + text, "appending lost the text behind a Ctrl-Z");
  fuzz::ExpectNoOpenHandles();
  return 0;
}
