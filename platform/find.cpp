// The directory search under DOS find-first and find-next (platform/search.cpp), on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <string_view>

#include "dos.h"
#include "hostfs.h"

namespace dos::detail {

bool VisitMatches(const std::string& directory, const std::string& pattern, bool withAttributes,
                  const MatchVisitor& visit) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  while (const dirent* entry = readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !WildcardMatch(pattern.c_str(), entry->d_name)) continue;
    struct stat st;
    // Dangling links, pipes, sockets and devices are nothing DOS would list. The entry is asked
    // about from the open directory: no walk of the whole path per entry.
    if (fstatat(dirfd(listing), entry->d_name, &st, 0) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
      continue;
    }
    const bool folder = S_ISDIR(st.st_mode);
    const unsigned attributes = withAttributes ? HostAttributes(JoinHost(directory, name), st)
                                               : (folder ? unsigned(kDirectory) : 0u);
    visit(entry->d_name, attributes, folder ? 0 : st.st_size);
  }
  closedir(listing);
  return true;
}

}  // namespace dos::detail
