// The DOS rules every host shares: path spelling, wildcards, stream modes, code page 437.
#include "dosrules.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>

namespace dos {
namespace detail {

// A drive needs both the letter and the colon; anything else gives '\0'. The colon is looked for
// only once path[0] has proved to be a letter, so an empty string is never read past its
// terminator. The path must not be null.
char DriveOf(const char* path) {
  const char letter = AsciiUpper(path[0]);
  return (letter >= 'A' && letter <= 'Z' && path[1] == ':') ? letter : '\0';
}

// Drops trailing dots, so "FILE." and "FILE" come out as one name. A component made of dots alone
// is returned whole, which keeps "." and ".." recognisable to Components.
std::string_view DosName(std::string_view component) {
  const std::size_t last = component.find_last_not_of('.');
  if (last == std::string_view::npos) return component;
  return component.substr(0, last + 1);
}

// The views point into `rest`, so the caller must keep that string alive and unchanged while using
// them. ".." is passed on as a component and is not resolved here.
std::vector<std::string_view> Components(const char* rest) {
  std::vector<std::string_view> components;
  const char* cursor = rest;
  while (*cursor != '\0') {
    while (IsSeparator(*cursor)) ++cursor;
    const char* end = cursor;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    const std::string_view component = DosName({cursor, std::size_t(end - cursor)});
    cursor = end;
    // An empty component arises when the path ends in separators: "dir//sub./" gives "dir", "sub",
    // then an empty one that is dropped.
    if (!component.empty() && component != ".") components.push_back(component);
  }
  return components;
}

// The directory part keeps its final separator, so "/X" splits into "/" and "X" and the root stays
// distinct from an empty directory part, which stands for the current directory.
void SplitPattern(const char* pattern, std::string& directory, std::string& name) {
  const std::string whole = pattern;
  const std::size_t separator = whole.find_last_of("\\/");
  std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  // Without a separator the drive still belongs to the directory part: "C:*.ZIP" splits into "C:"
  // and "*.ZIP".
  if (separator == std::string::npos && whole.size() >= 2 && whole[1] == ':') nameStart = 2;
  directory = whole.substr(0, nameStart);
  name = whole.substr(nameStart);
}

// A pattern that ends in a separator or is a bare drive has no name to search for and fails with
// ENOENT. `name` is filled in before the directory is resolved, so it may be set even when the
// result is false.
bool SearchedDirectory(const char* pattern, std::string& hostDirectory, std::string& name) {
  if (pattern == nullptr) {
    errno = ENOENT;
    return false;
  }
  std::string directory;
  SplitPattern(pattern, directory, name);
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  return HostPath(directory.empty() ? "." : directory.c_str(), hostDirectory);
}

// Only the fields a mode letter calls for are written, so `parsed` must arrive with its default
// values. On false it may be partly filled, and errno is not set.
bool ParseMode(const char* mode, StreamMode& parsed) {
  if (mode == nullptr) return false;
  switch (mode[0]) {
    case 'r':
      parsed.access = kRead;
      break;
    case 'w':
      parsed.access = kWrite;
      parsed.create = parsed.truncate = true;
      break;
    case 'a':
      parsed.access = kWrite;
      parsed.create = parsed.append = true;
      break;
    default:
      return false;
  }
  // stdioMode collects just the letter and a '+', while 't' or 'b' goes into `text`: "a+t" gives
  // "a+" with text set.
  parsed.stdioMode = mode[0];
  bool plus = false;
  bool kindGiven = false;
  // '+' and the kind letter may come in either order but once each: "rb+" and "r+b" parse alike,
  // "rtb" is refused.
  for (const char* letter = mode + 1; *letter != '\0'; ++letter) {
    if (*letter == '+' && !plus) {
      plus = true;
    } else if ((*letter == 't' || *letter == 'b') && !kindGiven) {
      kindGiven = true;
      parsed.text = *letter == 't';
    } else {
      return false;
    }
  }
  if (plus) {
    parsed.access = kReadWrite;
    parsed.stdioMode += '+';
  }
  // Finding a Ctrl-Z at the end of the file means reading it, so a text append needs read access
  // even without '+'. stdioMode still says "a".
  if (parsed.text && parsed.append) parsed.access = kReadWrite;
  return true;
}

namespace {
constexpr int kEnter = 13;
constexpr int kBackspace = 8;
constexpr int kDelete = 127;
}  // namespace

int AsDosKey(int byte) {
  if (byte == '\n') return kEnter;
  if (byte == kDelete) return kBackspace;
  return byte;
}

// Control keys other than Backspace and Enter, and key values from 127 up, are not echoed. The
// flush makes the echo appear at once, without waiting for a newline.
void EchoKey(int key, bool terminal) {
  if (key >= ' ' && key < kDelete) {
    std::putchar(key);
  } else if ((key == kBackspace || key == kEnter) && terminal) {
    std::putchar(key == kBackspace ? '\b' : '\r');  // back one cell, or to column 1, as DOS does
  }
  std::fflush(stdout);
}

bool CopyOut(const std::string& text, char* buffer, std::size_t size) {
  if (buffer == nullptr || size == 0) {
    errno = EINVAL;
    return false;
  }
  // `size` counts the terminator too: 8 characters need a buffer of 9. On failure the buffer is
  // left untouched.
  if (text.size() >= size) {
    errno = ERANGE;
    return false;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return true;
}

}  // namespace detail

namespace {

// One field, base name or extension: '?' is any one character, or none at the field's end (DOS
// pads fields with blanks that '?' matches); '*' is any run of characters.
bool FieldMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    // '*' is tested before the literal comparison, and first tries to match nothing. Its place and
    // the name position are kept for a retry.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || detail::AsciiUpper(pattern[p]) ==
                                                               detail::AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching resumes after it. "*AB"
      // against "AAB" fails at the second 'A', restarts with n = 1 and then matches.
      p = star + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern.size();
}

// Base name and extension, split at the last dot; a name without one has an empty extension.
std::pair<std::string_view, std::string_view> SplitName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

namespace detail {
namespace {

// The characters of code page 437 from 0x80 on, as Unicode code points.
constexpr char32_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are enough because no code point in kCp437High exceeds 0xFFFF. 0x00C7 becomes C3 87.
void AppendUtf8(char32_t c, std::string& out) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The code points of UTF-8 text; false when it is not UTF-8 (or holds what 437 cannot).
bool DecodeUtf8(std::string_view text, std::vector<char32_t>& points) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Length 0 marks a stray continuation byte or the lead of a longer sequence; the latter
    // encodes characters above 0xFFFF, which the table lacks.
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t c = length == 1 ? lead : lead & (length == 2 ? 0x1F : 0x0F);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 2) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Without this check C1 81 would pass as 'A' (0x41), giving one character two encodings.
    if ((length == 2 && c < 0x80) || (length == 3 && c < 0x800)) return false;  // overlong
    points.push_back(c);
    i += length;
  }
  return true;
}

}  // namespace

bool HasHighBytes(std::string_view text) {
  // The cast matters where char is signed: bytes from 0x80 up would be negative there and never
  // compare as high.
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string Cp437ToUtf8(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    AppendUtf8(byte < 0x80 ? char32_t(byte) : kCp437High[byte - 0x80], out);
  }
  return out;
}

}  // namespace detail

std::vector<std::string> OtherCodePageSpellings(const std::string& name) {
  using detail::Cp437ToUtf8;
  using detail::DecodeUtf8;
  using detail::HasHighBytes;
  using detail::kCp437High;
  std::vector<std::string> spellings;
  if (!HasHighBytes(name)) return spellings;
  // This spelling comes first and is added even when `name` is already valid UTF-8, since each of
  // its bytes can also be read as a 437 character.
  spellings.push_back(Cp437ToUtf8(name));
  std::vector<char32_t> points;
  if (!DecodeUtf8(name, points)) return spellings;
  std::string cp437;
  for (const char32_t c : points) {
    if (c < 0x80) {
      cp437 += static_cast<char>(c);
      continue;
    }
    const char32_t* found = std::find(std::begin(kCp437High), std::end(kCp437High), c);
    // One character without a 437 byte rules out the whole 437 spelling; the UTF-8 form already in
    // the list is still returned.
    if (found == std::end(kCp437High)) return spellings;
    cp437 += static_cast<char>(0x80 + (found - std::begin(kCp437High)));
  }
  spellings.push_back(cp437);
  return spellings;
}

// Both fields must match, so "*.*" finds "README" (its empty extension satisfies '*'), while "*"
// alone finds only names with an empty extension.
bool WildcardMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  const auto [patternBase, patternExtension] = SplitName(pattern);
  const auto [nameBase, nameExtension] = SplitName(name);
  return FieldMatch(patternBase, nameBase) && FieldMatch(patternExtension, nameExtension);
}

// Every host answers as DOS 7 with SHARE installed: Windows keeps the sharing modes itself, and
// POSIX opens take no locks, so the sharing modes always "work".
int MajorVersion() { return 7; }
int ShareProbe() { return 0xFF; }

}  // namespace dos
