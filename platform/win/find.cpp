// The directory search under DOS find-first and find-next (platform/search.cpp), on Windows. The
// names are matched by the DOS rules the POSIX host uses too, not by Windows' own wildcards,
// which also match the short 8.3 alias of a long name ("*.DIR" would find "Files.DIRECTORY"
// through "FILES~1.DIR").
#include <cerrno>
#include <string>

#include "dos.h"
#include "winhost.h"

namespace dos::detail {

unsigned DosAttributes(DWORD attributes) {
  return attributes & (kReadOnly | kHidden | kSystem | kDirectory | kArchive);
}

namespace {

// A symbolic link is told as what it names, as on POSIX: false for one that names nothing.
bool FollowLink(const std::string& path, WIN32_FIND_DATAW& entry) {
  const HANDLE named =
      CreateFileW(ApiPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(named, &info) != 0;
  CloseHandle(named);
  if (!known) return false;
  entry.dwFileAttributes = info.dwFileAttributes;
  entry.nFileSizeHigh = info.nFileSizeHigh;
  entry.nFileSizeLow = info.nFileSizeLow;
  return true;
}

bool IsSymbolicLink(const WIN32_FIND_DATAW& entry) {
  return (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         entry.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
}

}  // namespace

bool VisitMatches(const std::string& directory, const std::string& pattern, bool,
                  const MatchVisitor& visit) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileExW(ApiPath(JoinHost(directory, "*")).c_str(), FindExInfoBasic,
                                         &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return true;  // a drive's root with nothing in it
    SetErrno(error);
    return false;
  }
  do {
    const std::string name = Narrow(entry.cFileName);
    if (name == "." || name == ".." || !WildcardMatch(pattern.c_str(), name.c_str())) continue;
    if (IsSymbolicLink(entry) && !FollowLink(JoinHost(directory, name), entry)) continue;
    const bool folder = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::int64_t size =
        folder ? 0 : (std::int64_t(entry.nFileSizeHigh) << 32) | std::int64_t(entry.nFileSizeLow);
    visit(name.c_str(), DosAttributes(entry.dwFileAttributes), size);
  } while (FindNextFileW(search, &entry));
  ::FindClose(search);
  return true;
}

}  // namespace dos::detail
