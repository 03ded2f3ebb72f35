// Handles, names and time stamps on Windows. A handle is a C runtime descriptor over a Windows
// handle opened with CreateFileW, so that the sharing modes are Windows' own and streams can be
// made on it; no handle is inheritable.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos.h"
#include "winhost.h"

namespace dos {
namespace detail {

HANDLE OsHandle(int handle) {
  const intptr_t os = _get_osfhandle(handle);
  if (os == -1) errno = EBADF;
  return reinterpret_cast<HANDLE>(os);
}

std::int64_t UnixSeconds(const FILETIME& time) {
  constexpr std::int64_t kEpochDifference = 11644473600LL;  // 1601 to 1970, in seconds
  const std::int64_t ticks =
      (std::int64_t(time.dwHighDateTime) << 32) | std::int64_t(time.dwLowDateTime);
  return ticks / 10000000 - kEpochDifference;
}

FILETIME FileTimeOf(std::int64_t seconds) {
  const std::uint64_t ticks = std::uint64_t(seconds + 11644473600LL) * 10000000u;
  return {DWORD(ticks & 0xFFFFFFFFu), DWORD(ticks >> 32)};
}

int OpenFile(const char* dosPath, DWORD access, DWORD disposition, DWORD share, bool truncate,
             bool append) {
  std::string host;
  if (!HostPath(dosPath, host)) return -1;
  const std::wstring path = ApiPath(host);
  // A directory is not a file, and a read-only file is refused for writing before it could be
  // emptied, whoever runs the program.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool writing = (access & GENERIC_WRITE) != 0;
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
       (writing && (attributes & FILE_ATTRIBUTE_READONLY) != 0))) {
    errno = EACCES;
    return -1;
  }
  const HANDLE file = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed();
  if (truncate && !SetEndOfFile(file)) {
    const int failed = Failed();
    CloseHandle(file);
    return failed;
  }
  const int handle = _open_osfhandle(reinterpret_cast<intptr_t>(file),
                                     (writing ? 0 : _O_RDONLY) | (append ? _O_APPEND : 0));
  if (handle < 0) {
    CloseHandle(file);
    errno = EMFILE;
    return -1;
  }
  _setmode(handle, _O_BINARY);
  return handle;
}

}  // namespace detail

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The C runtime's _read and _write take an unsigned count: a larger transfer goes in calls of a
// gigabyte.
constexpr std::size_t kLargestCall = std::size_t(1) << 30;

DWORD AccessRights(Access access) {
  switch (access) {
    case kRead:
      return GENERIC_READ;
    case kWrite:
      return GENERIC_WRITE;
    case kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

// Deny-none lets other programs (the BBS) read and write the file while it is open here. In the
// compatibility mode a file open here for writing denies them writing, as SHARE does between two
// programs; one open only for reading denies nothing, so that it can still be flushed (which
// takes a second handle that may write, see Commit).
DWORD SharingOf(Sharing sharing, Access access) {
  if (sharing == kShareDenyNone || access == kRead) return kShareAll;
  return FILE_SHARE_READ | FILE_SHARE_DELETE;
}

DWORD AttributesOf(const std::string& host) {
  return GetFileAttributesW(detail::ApiPath(host).c_str());
}

bool RefusedAsTarget(DWORD attributes) {
  return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

}  // namespace

int Open(const char* path, Access access, Sharing sharing) {
  const DWORD rights = AccessRights(access);
  if (rights == 0) {
    errno = EINVAL;
    return -1;
  }
  return detail::OpenFile(path, rights, OPEN_EXISTING, SharingOf(sharing, access), false);
}

int OpenOrCreate(const char* path, Access access) {
  const DWORD rights = AccessRights(access);
  if (rights == 0) {
    errno = EINVAL;
    return -1;
  }
  return detail::OpenFile(path, rights, OPEN_ALWAYS, kShareAll, false);
}

int Create(const char* path) {
  return detail::OpenFile(path, GENERIC_WRITE, OPEN_ALWAYS, kShareAll, true);
}

long Read(int handle, void* buffer, std::size_t count) {
  return detail::ReadAll(static_cast<char*>(buffer), count, [handle](char* at, std::size_t n) {
    return _read(handle, at, unsigned(std::min<std::size_t>(n, kLargestCall)));
  });
}

// A short count tells the caller that the disk is full, as on DOS.
long Write(int handle, const void* buffer, std::size_t count) {
  return detail::WriteAll(
      static_cast<const char*>(buffer), count, [handle](const char* at, std::size_t n) {
        return _write(handle, at, unsigned(std::min<std::size_t>(n, kLargestCall)));
      });
}

std::int64_t Seek(int handle, std::int64_t offset, int whence) {
  return _lseeki64(handle, offset, whence);
}

std::int64_t FileLength(int handle) { return _filelengthi64(handle); }

// FlushFileBuffers needs a handle that may write; one opened for reading flushes through a second
// handle on the same file, as fsync of any descriptor does on POSIX.
int Commit(int handle) {
  const HANDLE file = detail::OsHandle(handle);
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (FlushFileBuffers(file)) return 0;
  if (GetLastError() != ERROR_ACCESS_DENIED) return detail::Failed();
  const HANDLE writable = ReOpenFile(file, GENERIC_WRITE, kShareAll, 0);
  if (writable == INVALID_HANDLE_VALUE) return detail::Failed();
  const bool flushed = FlushFileBuffers(writable) != 0;
  if (!flushed) detail::Failed();
  CloseHandle(writable);
  return flushed ? 0 : -1;
}

// NTFS keeps the clusters of an allocation set past the end of a file until the handle closes,
// and refuses one the disk has no room for. Where the file system cannot (or wine does not say),
// EOPNOTSUPP.
int Reserve(int handle, std::int64_t bytes) {
  const HANDLE file = detail::OsHandle(handle);
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (bytes <= 0) return 0;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = bytes;
  if (SetFileInformationByHandle(file, FileAllocationInfo, &allocation, sizeof allocation)) {
    return 0;
  }
  const DWORD error = GetLastError();
  errno = error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ? ENOSPC : EOPNOTSUPP;
  return -1;
}

int Close(int handle) { return _close(handle); }

int Exists(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  return AttributesOf(host) == INVALID_FILE_ATTRIBUTES ? detail::Failed() : 0;
}

namespace {

// Whether Remove may remove the host file: 0, or -1 with the error it refuses with.
int Removable(const std::string& host) {
  const DWORD attributes = AttributesOf(host);
  if (attributes == INVALID_FILE_ATTRIBUTES) return detail::Failed();
  if (RefusedAsTarget(attributes)) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

}  // namespace

int Remove(const char* path) {
  std::string host;
  if (!HostPath(path, host) || Removable(host) != 0) return -1;
  return DeleteFileW(detail::ApiPath(host).c_str()) ? 0 : detail::FailedInUse();
}

int CanRemove(const char* path) {
  std::string host;
  return HostPath(path, host) ? Removable(host) : -1;
}

int Replace(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  const DWORD target = AttributesOf(hostTo);
  if (target != INVALID_FILE_ATTRIBUTES && RefusedAsTarget(target)) {
    errno = EACCES;
    return -1;
  }
  // One rename that replaces the target: readers see the old file or the new one, never none.
  const BOOL moved = MoveFileExW(detail::ApiPath(hostFrom).c_str(), detail::ApiPath(hostTo).c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  return moved ? 0 : detail::Failed();
}

int Link(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  if (AttributesOf(hostTo) != INVALID_FILE_ATTRIBUTES) {
    errno = EEXIST;
    return -1;
  }
  if (CreateHardLinkW(detail::ApiPath(hostTo).c_str(), detail::ApiPath(hostFrom).c_str(),
                      nullptr)) {
    return 0;
  }
  const DWORD error = GetLastError();
  // FAT and shares without hard links say so in several ways.
  if (error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED ||
      error == ERROR_INVALID_PARAMETER) {
    errno = EOPNOTSUPP;
    return -1;
  }
  detail::SetErrno(error);
  return -1;
}

// A file made and dropped at once in the directory shows what Windows allows there (its access
// list, a read-only disk), as the attribute bits of a folder do not.
int CanCreateIn(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const DWORD attributes = AttributesOf(host);
  if (attributes == INVALID_FILE_ATTRIBUTES) return detail::Failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return -1;
  }
  const std::string probe =
      detail::JoinHost(host, "~cull-probe-" + std::to_string(GetCurrentProcessId()) + ".tmp");
  const HANDLE file =
      CreateFileW(detail::ApiPath(probe).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return 0;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_WRITE_PROTECT) {
    errno = EROFS;
  } else {
    detail::SetErrno(error);
  }
  return -1;
}

int MakeDir(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  return CreateDirectoryW(detail::ApiPath(host).c_str(), nullptr) ? 0 : detail::Failed();
}

int RemoveDir(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  return RemoveDirectoryW(detail::ApiPath(host).c_str()) ? 0 : detail::Failed();
}

namespace {

// Removes the host directory `host` and everything in it. Links and junctions inside are removed
// as links, never followed; read-only files go too, as on POSIX, where a file's mode does not
// keep it in a directory being removed.
bool RemoveDirectoryTree(const std::string& host) {
  WIN32_FIND_DATAW entry;
  const HANDLE search =
      FindFirstFileExW(detail::ApiPath(detail::JoinHost(host, "*")).c_str(), FindExInfoBasic,
                       &entry, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return detail::Failed() == 0;
  bool removed = true;
  do {
    const std::wstring name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::string child = detail::JoinHost(host, detail::Narrow(name));
    const std::wstring api = detail::ApiPath(child);
    const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool link = (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
      SetFileAttributesW(api.c_str(), entry.dwFileAttributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    }
    if (directory && !link) {
      removed = RemoveDirectoryTree(child) && removed;
    } else if (directory) {
      removed = RemoveDirectoryW(api.c_str()) && removed;
    } else {
      removed = DeleteFileW(api.c_str()) && removed;
    }
  } while (FindNextFileW(search, &entry));
  ::FindClose(search);
  if (!removed) return false;
  return RemoveDirectoryW(detail::ApiPath(host).c_str()) || detail::Failed() == 0;
}

}  // namespace

int RemoveTree(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const DWORD attributes = AttributesOf(host);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return 0;
    detail::SetErrno(error);
    return -1;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return -1;
  }
  if (RemoveDirectoryTree(host)) return 0;
  if (errno == 0) errno = EACCES;
  return -1;
}

namespace {

// The stamp of an open file; the fields are set only when it could be read.
bool StampOfOsHandle(HANDLE file, FileStamp& stamp) {
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times{};
  const bool read = GetFileInformationByHandle(file, &info) &&
                    GetFileInformationByHandleEx(file, FileBasicInfo, &times, sizeof times);
  if (!read) {
    detail::Failed();
    return false;
  }
  // FILETIME counts 100 ns from 1601.
  const auto nanoseconds = [](LARGE_INTEGER ticks) {
    return (ticks.QuadPart - 116444736000000000LL) * 100;
  };
  stamp.exists = true;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.file = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  stamp.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.modified = nanoseconds(times.LastWriteTime);
  stamp.changed = nanoseconds(times.ChangeTime);
  stamp.readOnly = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

}  // namespace

bool StampOf(const char* path, FileStamp& stamp) {
  stamp = {};
  std::string host;
  if (!HostPath(path, host)) return errno == ENOENT;
  const HANDLE file = CreateFileW(detail::ApiPath(host).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
    detail::SetErrno(error);
    return false;
  }
  const bool read = StampOfOsHandle(file, stamp);
  CloseHandle(file);
  return read;
}

bool StampOfHandle(int handle, FileStamp& stamp) {
  stamp = {};
  const HANDLE file = detail::OsHandle(handle);
  return file != INVALID_HANDLE_VALUE && StampOfOsHandle(file, stamp);
}

namespace {

// An open that leaves no room for a writer fails while any handle on the file may write.
Writers WritersOf(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return Writers::kCannotTell;
  const HANDLE file =
      CreateFileW(detail::ApiPath(host).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return Writers::kNone;
  }
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Writers::kNone;
    case ERROR_SHARING_VIOLATION:
      return Writers::kSome;
    default:
      return Writers::kCannotTell;
  }
}

}  // namespace

bool StampOf(const char* path, FileStamp& stamp, Writers& writers) {
  writers = WritersOf(path);
  return StampOf(path, stamp);
}

std::int64_t FileTime(const char* path) {
  std::string host;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!HostPath(path, host)) return -1;
  if (!GetFileAttributesExW(detail::ApiPath(host).c_str(), GetFileExInfoStandard, &data)) {
    return detail::Failed();
  }
  return detail::UnixSeconds(data.ftLastWriteTime);
}

std::int64_t HandleTime(int handle) {
  const HANDLE file = detail::OsHandle(handle);
  FILETIME written;
  if (file == INVALID_HANDLE_VALUE) return -1;
  if (!GetFileTime(file, nullptr, nullptr, &written)) return detail::Failed();
  return detail::UnixSeconds(written);
}

int SetHandleTime(int handle, std::int64_t seconds) {
  const HANDLE file = detail::OsHandle(handle);
  if (file == INVALID_HANDLE_VALUE) return -1;
  const FILETIME time = detail::FileTimeOf(seconds);
  return SetFileTime(file, nullptr, &time, &time) ? 0 : detail::Failed();
}

}  // namespace dos
