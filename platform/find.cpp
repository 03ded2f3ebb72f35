// DOS find-first and find-next over a host directory, with DOS wildcards.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "hostfs.h"

namespace dos {

// The entries found, their names one after another in one block (each ended by a NUL): a folder
// of a hundred thousand files costs a few megabytes, not one allocation per name.
struct FindState {
  struct Entry {
    std::uint32_t name;  // offset in `names`
    unsigned attributes;
    std::int64_t size;
  };
  std::string names;
  std::vector<Entry> entries;  // sorted by host name, so every run finds them in the same order
  std::size_t next = 0;

  const char* Name(const Entry& entry) const { return names.c_str() + entry.name; }
};

namespace {

// One field, base name or extension: '?' is any one character, or none at the field's end (DOS
// pads fields with blanks that '?' matches); '*' is any run of characters.
bool FieldMatch(std::string_view pattern, std::string_view name) {
  std::size_t p = 0;
  std::size_t n = 0;
  std::size_t star = std::string_view::npos;
  std::size_t starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || detail::AsciiUpper(pattern[p]) ==
                                                               detail::AsciiUpper(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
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

// With search attributes 0 only ordinary files are found; an entry that is hidden, system or a
// directory is found only when each of those bits it has was asked for.
bool Wanted(unsigned entryAttributes, unsigned asked) {
  const unsigned special = entryAttributes & (kHidden | kSystem | kDirectory);
  return (special & ~asked) == 0;
}

// Splits a search pattern into its directory ("" for the current one) and its last component.
void SplitPattern(const char* pattern, std::string& directory, std::string& name) {
  const std::string whole = pattern;
  const std::size_t separator = whole.find_last_of("\\/");
  std::size_t nameStart = separator == std::string::npos ? 0 : separator + 1;
  if (separator == std::string::npos && whole.size() >= 2 && whole[1] == ':') nameStart = 2;
  directory = whole.substr(0, nameStart);
  name = whole.substr(nameStart);
}

// Calls `visit(name, st)` for each file or directory of the host directory whose name matches, in
// the host's order, `st` being what it names; false when the directory cannot be read.
template <class Visit>
bool VisitMatches(const std::string& directory, const std::string& pattern, Visit visit) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern.c_str(), entry->d_name)) continue;
    struct stat st;
    // Dangling links, pipes, sockets and devices are nothing DOS would list. The entry is asked
    // about from the open directory: no walk of the whole path per entry.
    if (fstatat(dirfd(listing), entry->d_name, &st, 0) == 0 &&
        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      visit(entry->d_name, st);
    }
  }
  closedir(listing);
  return true;
}

bool ListMatches(const std::string& directory, const std::string& pattern, unsigned asked,
                 FindState& state) {
  const bool listed =
      VisitMatches(directory, pattern, [&](const char* name, const struct stat& st) {
        const unsigned attributes = detail::HostAttributes(detail::JoinHost(directory, name), st);
        if (!Wanted(attributes, asked)) return;
        state.entries.push_back({static_cast<std::uint32_t>(state.names.size()), attributes,
                                 S_ISDIR(st.st_mode) ? 0 : st.st_size});
        state.names.append(name).push_back('\0');
      });
  std::sort(state.entries.begin(), state.entries.end(), [&state](const auto& a, const auto& b) {
    return std::strcmp(state.Name(a), state.Name(b)) < 0;
  });
  return listed;
}

// The host directory of a search pattern and its last component; false (errno) when there is
// none to search.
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

}  // namespace

bool WildcardMatch(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  const auto [patternBase, patternExtension] = SplitName(pattern);
  const auto [nameBase, nameExtension] = SplitName(name);
  return FieldMatch(patternBase, nameBase) && FieldMatch(patternExtension, nameExtension);
}

int FindFirst(const char* pattern, unsigned attributes, FindData& found) {
  found.state = nullptr;
  std::string hostDirectory;
  std::string name;
  if (!SearchedDirectory(pattern, hostDirectory, name)) return -1;
  auto state = std::make_unique<FindState>();
  if (!ListMatches(hostDirectory, name, attributes, *state)) return -1;
  found.state = state.release();
  return FindNext(found);
}

int FindNext(FindData& found) {
  FindState* state = found.state;
  if (state == nullptr || state->next == state->entries.size()) {
    FindClose(found);
    errno = ENOENT;
    return -1;
  }
  const FindState::Entry& entry = state->entries[state->next++];
  std::snprintf(found.name, sizeof found.name, "%s", state->Name(entry));
  found.attributes = entry.attributes;
  found.size = entry.size;
  return 0;
}

long FindEachFile(const char* pattern,
                  const std::function<void(const char* name, std::int64_t size)>& visit) {
  std::string hostDirectory;
  std::string name;
  if (!SearchedDirectory(pattern, hostDirectory, name)) return -1;
  long count = 0;
  // Hidden and system files are found too, so no attribute decides what is found.
  const bool listed =
      VisitMatches(hostDirectory, name, [&](const char* entry, const struct stat& st) {
        if (S_ISDIR(st.st_mode)) return;
        visit(entry, st.st_size);
        ++count;
      });
  return listed ? count : -1;
}

void FindClose(FindData& found) {
  delete found.state;
  found.state = nullptr;
}

}  // namespace dos
