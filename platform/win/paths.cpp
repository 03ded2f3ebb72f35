// DOS paths on Windows: a DOS path is a Windows path. Drives are the host's own, unless
// DOS_DRIVE_X maps a letter onto a directory (as the tests do); names are matched without letter
// case by Windows itself.
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "winhost.h"

namespace dos {
namespace detail {

std::wstring Widen(const std::string& text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  // Not UTF-8: a name from a DOS listing, in the BBS's code page 437, so that it names the file
  // Windows keeps in Unicode (CAF\x82.ZIP is CAFé.ZIP).
  if (size <= 0) return Widen(Cp437ToUtf8(text));
  std::wstring wide(std::size_t(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), wide.data(), size);
  return wide;
}

std::string Narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(std::size_t(size > 0 ? size : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), narrow.data(), size, nullptr,
                      nullptr);
  return narrow;
}

std::wstring ApiPath(const std::string& hostPath) {
  // 248 is the shortest limit, the one CreateDirectoryW keeps for a directory's path.
  constexpr std::size_t kShortLimit = 248;
  std::wstring wide = Widen(hostPath);
  if (wide.size() < kShortLimit || wide.find(L'/') != std::wstring::npos) return wide;
  if (wide.size() > 2 && wide[1] == L':' && wide[2] == L'\\') return L"\\\\?\\" + wide;
  if (wide.rfind(L"\\\\?\\", 0) == 0) return wide;
  if (wide.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + wide.substr(2);
  return wide;
}

void SetErrno(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_DIRECTORY:
    case ERROR_NO_MORE_FILES:
      errno = ENOENT;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_NETWORK_ACCESS_DENIED:
      errno = EACCES;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    case ERROR_NOT_SAME_DEVICE:
      errno = EXDEV;
      break;
    case ERROR_DIR_NOT_EMPTY:
      errno = ENOTEMPTY;
      break;
    case ERROR_FILENAME_EXCED_RANGE:
      errno = ENAMETOOLONG;
      break;
    case ERROR_INVALID_HANDLE:
      errno = EBADF;
      break;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      errno = ENOMEM;
      break;
    case ERROR_BAD_EXE_FORMAT:
    case ERROR_EXE_MACHINE_TYPE_MISMATCH:
      errno = ENOEXEC;
      break;
    case ERROR_INVALID_FUNCTION:
    case ERROR_NOT_SUPPORTED:
      errno = EOPNOTSUPP;
      break;
    case ERROR_TOO_MANY_OPEN_FILES:
      errno = EMFILE;
      break;
    default:
      errno = EINVAL;
      break;
  }
}

int Failed() {
  SetErrno(GetLastError());
  return -1;
}

int FailedInUse() {
  const DWORD error = GetLastError();
  SetErrno(error);
  if (error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION) errno = EBUSY;
  return -1;
}

namespace {

// A path through GetFullPathNameW: separators as '\', "." and ".." taken out.
bool FullPath(const std::string& path, std::string& full) {
  const std::wstring wide = Widen(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return Failed() == 0;
  std::wstring buffer(size, L'\0');
  const DWORD length = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
  if (length == 0 || length >= size) return Failed() == 0;
  buffer.resize(length);
  full = Narrow(buffer);
  return true;
}

void DropTrailingSeparators(std::string& path) {
  // A root keeps its separator: "C:\", "\\server\share" has none to drop.
  const std::size_t keep = path.size() >= 3 && path[1] == ':' ? 3 : 1;
  while (path.size() > keep && IsSeparator(path.back())) path.pop_back();
}

}  // namespace

bool DriveRoot(char letter, std::string& root) {
  const char upper = AsciiUpper(letter);
  if (upper < 'A' || upper > 'Z') {
    errno = ENOENT;
    return false;
  }
  const char name[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', upper, '\0'};
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] == '\0') {
    root = {upper, ':', '\\'};
    return true;
  }
  // A relative mapping would name another place after every change of directory.
  const bool absolute = (DriveOf(value) != 0 && IsSeparator(value[2])) ||
                        (IsSeparator(value[0]) && IsSeparator(value[1]));
  if (!absolute || !FullPath(value, root)) {
    errno = ENOENT;
    return false;
  }
  DropTrailingSeparators(root);
  return true;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string joined = dir;
  if (joined.empty() || !IsSeparator(joined.back())) joined += '\\';
  joined += name;
  return joined;
}

}  // namespace detail

namespace {

using detail::AsciiUpper;
using detail::DriveOf;
using detail::IsSeparator;

bool HostCurrentDir(std::string& cwd) {
  wchar_t buffer[MAX_PATH * 4];
  const DWORD length = GetCurrentDirectoryW(DWORD(std::size(buffer)), buffer);
  if (length == 0 || length >= std::size(buffer)) return detail::Failed() == 0;
  cwd = detail::Narrow(std::wstring(buffer, length));
  if (cwd.rfind("\\\\?\\", 0) == 0) cwd.erase(0, 4);
  return true;
}

// True when the host directory `dir` is `path` or holds it; letter case does not count.
bool Holds(const std::string& dir, const std::string& path) {
  if (path.size() < dir.size() || !detail::SameLetters(path.substr(0, dir.size()), dir)) {
    return false;
  }
  return path.size() == dir.size() || IsSeparator(dir.back()) || IsSeparator(path[dir.size()]);
}

// The root of the host drive or share that holds the absolute path `path`: "C:\" or
// "\\server\share".
std::string HostRootOf(const std::string& path) {
  if (DriveOf(path.c_str()) != 0) return path.substr(0, 2) + '\\';
  std::size_t end = path.find_first_of("\\/", 2);
  if (end != std::string::npos) end = path.find_first_of("\\/", end + 1);
  return end == std::string::npos ? path : path.substr(0, end);
}

struct Drive {
  char letter = 0;
  std::string root;
};

// The mapped drive whose directory holds `cwd`, the deepest one when several do (the lowest letter
// among equals). False when no DOS_DRIVE_ mapping holds it.
bool MappedDriveOf(const std::string& cwd, Drive& current) {
  detail::ErrnoGuard keepErrno;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char name[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    std::string root;
    if (std::getenv(name) == nullptr || !detail::DriveRoot(letter, root) || !Holds(root, cwd)) {
      continue;
    }
    if (!found || root.size() > current.root.size()) {
      current = {letter, root};
      found = true;
    }
  }
  return found;
}

struct Origin {
  std::string start;  // the directory the first component is looked up in
  std::string floor;  // the directory ".." never leaves
};

bool OriginOf(const char* dosPath, const char*& rest, Origin& origin) {
  const char letter = DriveOf(dosPath);
  rest = letter ? dosPath + 2 : dosPath;
  const bool rooted = IsSeparator(rest[0]);
  std::string cwd;
  if (letter != 0) {
    std::string root;
    if (!detail::DriveRoot(letter, root)) return false;
    origin = {root, root};
    if (rooted || !HostCurrentDir(cwd)) return true;
    // "C:NAME" is relative to the current directory when that is on drive C, else to its root.
    Drive mapped;
    const bool onMapped = MappedDriveOf(cwd, mapped);
    if ((onMapped && mapped.letter == letter) ||
        (!onMapped && DriveOf(cwd.c_str()) == letter && root.size() == 3)) {
      origin.start = cwd;
    }
    return true;
  }
  if (IsSeparator(rest[0]) && IsSeparator(rest[1])) {  // a share: \\server\share\...
    const std::string whole = dosPath;
    const std::string share = HostRootOf(whole);
    rest = dosPath + share.size();
    origin = {share, share};
    for (char& c : origin.start) c = IsSeparator(c) ? '\\' : c;
    origin.floor = origin.start;
    return true;
  }
  if (!HostCurrentDir(cwd)) return false;
  Drive mapped;
  const std::string floor = MappedDriveOf(cwd, mapped) ? mapped.root : HostRootOf(cwd);
  origin = {rooted ? floor : cwd, floor};
  return true;
}

bool IsDirectory(const std::string& hostPath) {
  const DWORD attributes = GetFileAttributesW(detail::ApiPath(hostPath).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void DropLastComponent(std::string& path, const std::string& floor) {
  const std::size_t separator = path.find_last_of('\\');
  path.erase(separator == std::string::npos || separator < floor.size() ? floor.size() : separator);
  if (path.size() < floor.size()) path = floor;
}

void ToDosForm(const Drive& drive, const std::string& cwd, std::string& dosForm) {
  dosForm = {drive.letter, ':', '\\'};
  std::string_view below(cwd);
  below.remove_prefix(drive.root.size());
  if (!below.empty() && IsSeparator(below.front())) below.remove_prefix(1);
  for (const char c : below) dosForm += IsSeparator(c) ? '\\' : AsciiUpper(c);
}

}  // namespace

bool HostPath(const char* dosPath, std::string& hostPath) {
  if (dosPath == nullptr || dosPath[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  // A path in the \\?\ form is a host path already, taken as it is: no drive is mapped in it.
  if (std::strncmp(dosPath, "\\\\?\\", 4) == 0) {
    hostPath = dosPath + 4;
    if (hostPath.rfind("UNC\\", 0) == 0) hostPath.replace(0, 3, "\\");
    return true;
  }
  const char* rest = nullptr;
  Origin origin;
  if (!OriginOf(dosPath, rest, origin)) return false;
  std::string path = origin.start;
  for (const std::string_view component : detail::Components(rest)) {
    if (component == "..") {
      // As on DOS: there is no parent of a missing directory, nor of the drive's root.
      if (path.size() <= origin.floor.size() || !IsDirectory(path)) {
        errno = ENOENT;
        return false;
      }
      DropLastComponent(path, origin.floor);
      continue;
    }
    path = detail::JoinHost(path, component);
  }
  hostPath = std::move(path);
  return true;
}

bool GetCurrentDir(char* buffer, std::size_t size) {
  std::string cwd;
  // No buffer is refused before the host is asked.
  if (!detail::CopyOut("", buffer, size) || !HostCurrentDir(cwd)) return false;
  Drive mapped;
  std::string reported = cwd;
  if (MappedDriveOf(cwd, mapped)) ToDosForm(mapped, cwd, reported);
  return detail::CopyOut(reported, buffer, size);
}

int ChangeDir(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  if (!IsDirectory(host)) {
    errno = ENOENT;
    return -1;
  }
  return SetCurrentDirectoryW(detail::ApiPath(host).c_str()) ? 0 : detail::Failed();
}

namespace {

bool FileIdentity(const std::string& hostPath, BY_HANDLE_FILE_INFORMATION& info) {
  const HANDLE file = CreateFileW(detail::ApiPath(hostPath).c_str(), 0,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(file, &info) != 0;
  CloseHandle(file);
  return known;
}

}  // namespace

bool SameFile(const char* pathA, const char* pathB) {
  std::string hostA;
  std::string hostB;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  return HostPath(pathA, hostA) && HostPath(pathB, hostB) && FileIdentity(hostA, a) &&
         FileIdentity(hostB, b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace dos
