// DOS find-first and find-next over a Windows directory. The names are matched by the DOS rules
// the POSIX host uses too, not by Windows' own wildcards, which also match the short 8.3 alias of
// a long name ("*.DIR" would find "Files.DIRECTORY" through "FILES~1.DIR").
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos.h"
#include "winhost.h"

namespace dos {

struct FindState {
  struct Entry {
    std::string name;
    unsigned attributes;
    std::int64_t size;
  };
  std::vector<Entry> entries;  // sorted by name, so every run finds them in the same order
  std::size_t next = 0;
};

namespace detail {

unsigned DosAttributes(DWORD attributes) {
  return attributes & (kReadOnly | kHidden | kSystem | kDirectory | kArchive);
}

}  // namespace detail

namespace {

using detail::SearchedDirectory;

// Calls `visit(name, attributes, size)` for each file or directory of the host directory whose
// name matches; false (errno) when the directory cannot be searched.
template <class Visit>
bool VisitMatches(const std::string& directory, const std::string& pattern, Visit visit) {
  WIN32_FIND_DATAW entry;
  const HANDLE search =
      FindFirstFileExW(detail::ApiPath(detail::JoinHost(directory, "*")).c_str(), FindExInfoBasic,
                       &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;  // a drive's root with nothing in it
    detail::SetErrno(error);
    return false;
  }
  do {
    const std::string name = detail::Narrow(entry.cFileName);
    if (name == "." || name == ".." || !WildcardMatch(pattern.c_str(), name.c_str())) continue;
    const bool directoryEntry = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::int64_t size = directoryEntry ? 0
                                             : (std::int64_t(entry.nFileSizeHigh) << 32) |
                                                   std::int64_t(entry.nFileSizeLow);
    visit(name, detail::DosAttributes(entry.dwFileAttributes), size);
  } while (FindNextFileW(search, &entry));
  ::FindClose(search);
  return true;
}

}  // namespace

int FindFirst(const char* pattern, unsigned attributes, FindData& found) {
  found.state = nullptr;
  std::string hostDirectory;
  std::string name;
  if (!SearchedDirectory(pattern, hostDirectory, name)) return -1;
  auto state = std::make_unique<FindState>();
  const bool listed =
      VisitMatches(hostDirectory, name,
                   [&](const std::string& entry, unsigned entryAttributes, std::int64_t size) {
                     if (detail::Wanted(entryAttributes, attributes)) {
                       state->entries.push_back({entry, entryAttributes, size});
                     }
                   });
  if (!listed) return -1;
  std::sort(state->entries.begin(), state->entries.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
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
  std::snprintf(found.name, sizeof found.name, "%s", entry.name.c_str());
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
  const bool listed =
      VisitMatches(hostDirectory, name,
                   [&](const std::string& entry, unsigned entryAttributes, std::int64_t size) {
                     if (entryAttributes & kDirectory) return;
                     visit(entry.c_str(), size);
                     ++count;
                   });
  return listed ? count : -1;
}

void FindClose(FindData& found) {
  delete found.state;
  found.state = nullptr;
}

}  // namespace dos
