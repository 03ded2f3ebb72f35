// Moving files between folders on Windows: renames that never replace, links moved as links,
// copies that keep the read-only bit, and the identities that tell folders and volumes apart.
#include <io.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "winhost.h"

namespace dos {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// An open handle on the entry itself (`own`: a link's, not what it names) for asking about it.
HANDLE OpenEntry(const std::string& host, bool own) {
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (own ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  return CreateFileW(detail::ApiPath(host).c_str(), 0, kShareAll, nullptr, OPEN_EXISTING, flags,
                     nullptr);
}

bool Information(const char* path, bool own, BY_HANDLE_FILE_INFORMATION& info) {
  std::string host;
  if (!HostPath(path, host)) return false;
  const HANDLE entry = OpenEntry(host, own);
  if (entry == INVALID_HANDLE_VALUE) return detail::Failed() == 0;
  const bool known = GetFileInformationByHandle(entry, &info) != 0;
  if (!known) detail::Failed();
  CloseHandle(entry);
  return known;
}

// The reparse data of a symbolic link, as FSCTL_GET_REPARSE_POINT gives it (ntifs.h's layout).
struct SymbolicLinkData {
  ULONG tag;
  USHORT dataLength;
  USHORT reserved;
  USHORT substituteOffset;
  USHORT substituteLength;
  USHORT printOffset;
  USHORT printLength;
  ULONG flags;
  WCHAR path[1];
};
constexpr ULONG kRelativeLink = 1;

// The words the symbolic link `host` names its target in, and whether it names a directory.
bool ReadLink(const std::string& host, std::wstring& target, bool& relative) {
  const HANDLE link = OpenEntry(host, true);
  if (link == INVALID_HANDLE_VALUE) return detail::Failed() == 0;
  std::vector<unsigned char> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const bool read = DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(),
                                    DWORD(buffer.size()), &got, nullptr) != 0;
  if (!read) detail::Failed();
  CloseHandle(link);
  if (!read) return false;
  const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
  if (data->tag != IO_REPARSE_TAG_SYMLINK) {
    errno = EINVAL;
    return false;
  }
  const bool printed = data->printLength != 0;
  const USHORT offset = printed ? data->printOffset : data->substituteOffset;
  const USHORT length = printed ? data->printLength : data->substituteLength;
  target.assign(data->path + offset / sizeof(WCHAR), length / sizeof(WCHAR));
  relative = (data->flags & kRelativeLink) != 0;
  return true;
}

}  // namespace

bool FileIdentity(const char* path, std::uint64_t& volume, std::uint64_t& index) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Information(path, false, info)) return false;
  volume = info.dwVolumeSerialNumber;
  index = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return true;
}

bool NameTaken(const char* path) { return Exists(path) == 0; }

bool LookAt(const char* path, EntryFacts& facts) {
  std::string host;
  if (!HostPath(path, host)) return false;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileExW(detail::ApiPath(host).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return detail::Failed() == 0;
  ::FindClose(search);
  facts.name = detail::Narrow(found.cFileName);
  facts.link = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
               found.dwReserved0 == IO_REPARSE_TAG_SYMLINK;
  BY_HANDLE_FILE_INFORMATION own;
  if (!Information(path, true, own)) return false;
  facts.volume = own.dwVolumeSerialNumber;
  // A link is judged as what it names.
  BY_HANDLE_FILE_INFORMATION named = own;
  if (facts.link && !Information(path, false, named)) return false;
  facts.directory = (named.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  facts.readOnly = (named.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return true;
}

int RenameNew(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  // Without MOVEFILE_REPLACE_EXISTING a taken name (in any letter case) is refused, and without
  // MOVEFILE_COPY_ALLOWED another volume is: the rename is one step or none.
  if (MoveFileExW(detail::ApiPath(hostFrom).c_str(), detail::ApiPath(hostTo).c_str(),
                  MOVEFILE_WRITE_THROUGH)) {
    return 0;
  }
  return detail::FailedInUse();
}

int CopyLink(const char* from, const char* to) {
  std::string hostFrom;
  std::string hostTo;
  if (!HostPath(from, hostFrom) || !HostPath(to, hostTo)) return -1;
  std::wstring target;
  bool relative = false;
  if (!ReadLink(hostFrom, target, relative)) return -1;
  const DWORD attributes = GetFileAttributesW(detail::ApiPath(hostFrom).c_str());
  DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE, in developer mode
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  }
  if (GetFileAttributesW(detail::ApiPath(hostTo).c_str()) != INVALID_FILE_ATTRIBUTES) {
    errno = EEXIST;
    return -1;
  }
  return CreateSymbolicLinkW(detail::ApiPath(hostTo).c_str(), target.c_str(), flags)
             ? 0
             : detail::Failed();
}

int CreateLike(const char* path, int model) {
  const HANDLE modelFile = detail::OsHandle(model);
  BY_HANDLE_FILE_INFORMATION info;
  if (modelFile == INVALID_HANDLE_VALUE) return -1;
  if (!GetFileInformationByHandle(modelFile, &info)) return detail::Failed();
  // The new file lets no one write it who may not write the model: its read-only bit is taken
  // along (it binds later opens, not this one); its access list is the folder's, as for any file.
  const DWORD attributes = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0
                               ? FILE_ATTRIBUTE_READONLY
                               : FILE_ATTRIBUTE_NORMAL;
  std::string host;
  if (!HostPath(path, host)) return -1;
  const HANDLE file = CreateFileW(detail::ApiPath(host).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  kShareAll, nullptr, CREATE_NEW, attributes, nullptr);
  if (file == INVALID_HANDLE_VALUE) return detail::Failed();
  const int handle = _open_osfhandle(reinterpret_cast<intptr_t>(file), 0);
  if (handle >= 0) return handle;
  CloseHandle(file);
  DeleteFileW(detail::ApiPath(host).c_str());
  errno = EMFILE;
  return -1;
}

// NTFS writes a folder's names through its journal, and the renames here ask to wait for it
// (MOVEFILE_WRITE_THROUGH): nothing is left to ask of the folder but that it exists.
int CommitDirectory(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const DWORD attributes = GetFileAttributesW(detail::ApiPath(host).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return detail::Failed();
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    errno = ENOTDIR;
    return -1;
  }
  return 0;
}

}  // namespace dos
