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

using detail::SearchedDirectory;
using detail::Wanted;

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

}  // namespace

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
