// The DOS rules every host shares: path spelling, wildcards, stream modes.
#include "dosrules.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace dos {
namespace detail {

// Gives '\0' when the path names no drive. An empty path is handled too: its terminator is not a
// letter, so path[1] is never read.
char DriveOf(const char* path) {
  const char letter = AsciiUpper(path[0]);
  return (letter >= 'A' && letter <= 'Z' && path[1] == ':') ? letter : '\0';
}

// Drops trailing dots, so "FOO." becomes "FOO". A component made of dots alone comes back whole,
// which lets Components still tell "." and ".." apart.
std::string_view DosName(std::string_view component) {
  const std::size_t last = component.find_last_not_of('.');
  if (last == std::string_view::npos) return component;
  return component.substr(0, last + 1);
}

// The views point into `rest`, so they may be used only while that string lives. ".." stays in the
// list for the caller to resolve.
std::vector<std::string_view> Components(const char* rest) {
  std::vector<std::string_view> components;
  const char* cursor = rest;
  while (*cursor != '\0') {
    while (IsSeparator(*cursor)) ++cursor;
    const char* end = cursor;
    while (*end != '\0' && !IsSeparator(*end)) ++end;
    const std::string_view component = DosName({cursor, std::size_t(end - cursor)});
    cursor = end;
    // A trailing separator leaves an empty last component, dropped here along with ".": "A\.\B\"
    // gives "A" and "B".
    if (!component.empty() && component != ".") components.push_back(component);
  }
  return components;
}

void SplitPattern(const char* pattern, std::string& directory, std::string& name) {
  const std::string whole = pattern;
  const std::size_t separator = whole.find_last_of("\\/");
  std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  // Without a separator the drive prefix is the directory part: "C:*.TXT" splits into "C:" and
  // "*.TXT".
  if (separator == std::string::npos && whole.size() >= 2 && whole[1] == ':') nameStart = 2;
  // The separator stays with the directory, so "\*.*" keeps "\" and is not mistaken for a relative
  // pattern.
  directory = whole.substr(0, nameStart);
  name = whole.substr(nameStart);
}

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

// Sets only the fields the mode calls for, so `parsed` must arrive with its defaults. On false it
// may be partly filled, and errno is untouched.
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
  parsed.stdioMode = mode[0];
  bool plus = false;
  bool kindGiven = false;
  // The '+' and the kind letter may come in either order, each at most once: "r+b" and "rb+" are
  // equal, "rbt" is refused.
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
  // Dropping a final Ctrl-Z means reading the file's end first, so the handle needs read access
  // although stdioMode still says "a".
  if (parsed.text && parsed.append) parsed.access = kReadWrite;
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
    // Tested before the literal comparison, so that a '*' in the pattern is a wildcard even
    // against a '*' in the name.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || detail::AsciiUpper(pattern[p]) ==
                                                               detail::AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching resumes after it. "*AB"
      // against "AAB" fails at the second 'A', restarts there and succeeds. Earlier stars need no
      // retry.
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

// As the extensions are matched apart, "*.*" finds "README", while "*" finds only names with an
// empty extension.
bool WildcardMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  const auto [patternBase, patternExtension] = SplitName(pattern);
  const auto [nameBase, nameExtension] = SplitName(name);
  return FieldMatch(patternBase, nameBase) && FieldMatch(patternExtension, nameExtension);
}

}  // namespace dos
