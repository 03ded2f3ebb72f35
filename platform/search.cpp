// DOS find-first and find-next, the same on every host: the entries of a host directory whose
// names match a DOS pattern (the host's VisitMatches finds them), filtered by the attributes
// asked for and sorted by name, so that every run finds them in the same order.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos.h"
#include "dosrules.h"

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
  std::vector<Entry> entries;
  std::size_t next = 0;

  const char* Name(const Entry& entry) const { return names.c_str() + entry.name; }
};

int FindFirst(const char* pattern, unsigned attributes, FindData& found) {
  found.state = nullptr;
  std::string hostDirectory;
  std::string name;
  if (!detail::SearchedDirectory(pattern, hostDirectory, name)) return -1;
  auto state = std::make_unique<FindState>();
  const bool listed = detail::VisitMatches(
      hostDirectory, name, true, [&](const char* entry, unsigned found, std::int64_t size) {
        if (!detail::Wanted(found, attributes)) return;
        state->entries.push_back({static_cast<std::uint32_t>(state->names.size()), found, size});
        state->names.append(entry).push_back('\0');
      });
  if (!listed) return -1;
  std::sort(state->entries.begin(), state->entries.end(), [&state](const auto& a, const auto& b) {
    return std::strcmp(state->Name(a), state->Name(b)) < 0;
  });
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
  if (!detail::SearchedDirectory(pattern, hostDirectory, name)) return -1;
  long count = 0;
  // Hidden and system files are found too, so no attribute decides what is found.
  const bool listed = detail::VisitMatches(
      hostDirectory, name, false, [&](const char* entry, unsigned attributes, std::int64_t size) {
        if ((attributes & kDirectory) != 0) return;
        visit(entry, size);
        ++count;
      });
  return listed ? count : -1;
}

void FindClose(FindData& found) {
  delete found.state;
  found.state = nullptr;
}

}  // namespace dos
