// The status output of the run and the small text helpers of the screens.
#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kLineSize = 81;  // one screen line of 80 characters
constexpr std::size_t kStrippedMax = 160;
constexpr std::size_t kHalfScreen = 40;
constexpr char kColorCode = '\x03';
constexpr int kEnter = 13;
constexpr int kBackspace = 8;

}  // namespace

void dcrlt(unsigned char direct, unsigned char color, unsigned char row, unsigned char line,
           const char* text, ...) {
  char buffer[kLineSize];
  va_list arguments;
  va_start(arguments, text);
  std::vsnprintf(buffer, sizeof buffer, text, arguments);
  va_end(arguments);
  if (direct != 0) {
    direct_write(color, static_cast<unsigned char>(row - 1), static_cast<unsigned char>(line - 1),
                 "%s", buffer);
  } else {
    con::TextColor(color);
    con::GotoXY(row, line);
    con::Puts(buffer);
  }
}

void direct_write(unsigned char attr, unsigned char x, unsigned char y, const char* s, ...) {
  char buffer[kLineSize];
  va_list arguments;
  va_start(arguments, s);
  std::vsnprintf(buffer, sizeof buffer, s, arguments);
  va_end(arguments);
  con::DirectWrite(attr, x, y, buffer);
}

std::string StripColor(const char* String) {
  std::string result;
  for (const char* c = String; *c != '\0' && result.size() < kStrippedMax; ++c) {
    if (*c == kColorCode) {
      if (c[1] == '\0') break;  // a lone code at the end goes alone
      ++c;                      // the code and the colour it selects
      continue;
    }
    result += *c;
  }
  return result;
}

std::string CenterText(const char* String) {
  const std::size_t half = StripColor(String).size() / 2;
  std::string result(kHalfScreen - std::min(half, kHalfScreen), ' ');
  result += String;
  result.resize(std::min(result.size(), kLineSize - 1));
  return result;
}

std::string input(unsigned char length, unsigned char upper) {
  // One more stored keystroke than characters kept: the one that ends the input is dropped.
  const std::size_t limit = std::clamp<std::size_t>(length, 1, kLineSize - 1);
  char buffer[kLineSize] = {};
  std::size_t position = 0;
  int key = 0;
  do {
    key = con::GetKey(true);
    buffer[position] = static_cast<char>(key);
    if (key == kBackspace) {
      if (position > 0) --position;
    } else {
      buffer[++position] = '\0';
    }
  } while (key != kEnter && position < limit);
  buffer[position - 1] = '\0';

  std::string answer = buffer;
  if (upper != 0) {
    for (char& c : answer) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return answer;
}

void Tell(const char* Message, ...) {
  char text[kMessageSize];
  va_list arguments;
  va_start(arguments, Message);
  std::vsnprintf(text, sizeof text, Message, arguments);
  va_end(arguments);
  std::fflush(stdout);  // after whatever the screen shows already
  std::fprintf(stderr, "%s\n", text);
  Log("%s", text);
}
