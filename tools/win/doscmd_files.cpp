// The host's side of COPY on Windows: CopyFileW onto a temporary file beside the target, which
// MoveFileExW puts in the target's place only when the copy is complete.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "doscmd.h"
#include "win/winhost.h"

namespace doscmd {
namespace {

using dos::detail::ApiPath;
using dos::detail::Narrow;

// Reads errno, so the Windows error has to go through SetErrno first, as Fail does.
std::string Reason(const std::string& what) { return what + ": " + std::strerror(errno); }

// Always returns false, so a caller can write `return Fail(...)`. Call it straight after the
// Windows call that failed, because another API call in between can overwrite the value
// GetLastError gives.
bool Fail(const std::string& what, std::string& error) {
  dos::detail::SetErrno(GetLastError());
  error = Reason(what);
  return false;
}

DWORD AttributesOf(const std::string& hostPath) {
  return GetFileAttributesW(ApiPath(hostPath).c_str());
}

// Sharing read, write and delete lets a file be opened here while another handle to it is still
// open, as CopyOne does with the source when it verifies.
HANDLE OpenForReading(const std::string& hostPath) {
  return CreateFileW(ApiPath(hostPath).c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

// The volume serial number and file index together identify a file whatever path led to it, so
// hard links and different spellings of one name compare equal.
bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// Whether the host file `hostPath` is the file open as `file`.
bool IsFile(const std::string& hostPath, HANDLE file) {
  const HANDLE other = OpenForReading(hostPath);
  // A target that can't be opened counts as a different file. A directory ends up here too, since
  // CreateFileW needs FILE_FLAG_BACKUP_SEMANTICS to open one; CopyOne then refuses it by its
  // attributes.
  if (other == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION a;
  BY_HANDLE_FILE_INFORMATION b;
  // Both handles stay open during the comparison, since a file index is only sure to be unique
  // while the file is open.
  const bool same = GetFileInformationByHandle(file, &a) && GetFileInformationByHandle(other, &b) &&
                    SameIdentity(a, b);
  CloseHandle(other);
  return same;
}

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Can be called early and again by the destructor: the handle is reset, so it is closed only
  // once.
  void Close() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
};

// Fills the buffer unless the file ends first, so on success `got` below `size` means end of file.
// SameContents needs this to compare blocks of equal length.
bool ReadFull(HANDLE file, char* data, DWORD size, DWORD& got) {
  got = 0;
  while (got < size) {
    DWORD n = 0;
    if (!ReadFile(file, data + got, size - got, &n, nullptr)) return false;
    if (n == 0) break;
    got += n;
  }
  return true;
}

// Reads both files from their start and compares them byte for byte.
bool SameContents(HANDLE a, HANDLE b) {
  // The buffers are kept between calls, so two calls must not overlap.
  static std::vector<char> bufferA(64 * 1024), bufferB(64 * 1024);
  for (;;) {
    DWORD n = 0;
    DWORD m = 0;
    // Two files of 100,000 bytes give blocks of 65,536, then 34,464, then 0 bytes. If one is a
    // byte shorter, the second round differs in length and ends the comparison. A read error also
    // counts as a difference.
    if (!ReadFull(a, bufferA.data(), DWORD(bufferA.size()), n) ||
        !ReadFull(b, bufferB.data(), DWORD(bufferB.size()), m) || n != m) {
      return false;
    }
    if (n == 0) return true;
    if (std::memcmp(bufferA.data(), bufferB.data(), n) != 0) return false;
  }
}

// A temporary file beside the target that becomes the target only when it is complete.
class PendingFile {
 public:
  explicit PendingFile(const std::string& targetDir) {
    wchar_t name[MAX_PATH];
    // The 0 makes GetTempFileNameW pick an unused name and create the empty file, which reserves
    // it. On failure `path_` stays empty and made() returns false.
    if (GetTempFileNameW(dos::detail::Widen(targetDir).c_str(), L"~cp", 0, name) != 0) {
      path_ = Narrow(name);
    }
  }
  ~PendingFile() {
    if (!path_.empty() && !committed_) {
      // CopyFileW also copies the source's attributes, and DeleteFileW refuses a read-only file,
      // so they are reset first.
      SetFileAttributesW(ApiPath(path_).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(ApiPath(path_).c_str());
    }
  }
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  bool made() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  bool Commit(const std::string& target) {
    if (!MoveFileExW(ApiPath(path_).c_str(), ApiPath(target).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      return false;
    }
    // From here the temporary name is gone and the destructor has nothing to remove. After a
    // failed move the flag stays false and the file is deleted.
    committed_ = true;
    return true;
  }

 private:
  std::string path_;
  bool committed_ = false;
};

}  // namespace

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) return dir + name;
  return dir + "\\" + name;
}

// "C:\DOS\A.TXT" gives "C:\DOS", "C:\A.TXT" gives "C:\", and a bare "A.TXT" gives ".".
std::string ParentOf(const std::string& hostPath) {
  const std::size_t separator = hostPath.find_last_of("\\/");
  if (separator == std::string::npos) return ".";
  // The root of a drive keeps its separator.
  if (separator == 2 && hostPath[1] == ':') return hostPath.substr(0, 3);
  return hostPath.substr(0, separator);
}

bool IsDirectory(const std::string& hostPath) {
  const DWORD attributes = AttributesOf(hostPath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// False for a missing path, as is IsDirectory, so one being false doesn't make the other true.
bool IsRegularFile(const std::string& hostPath) {
  const DWORD attributes = AttributesOf(hostPath);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Appends to `names` without clearing it, and passes on "." and ".." where Windows reports them.
bool ListDirectory(const std::string& hostDir, Words& names) {
  WIN32_FIND_DATAW entry;
  const HANDLE search = FindFirstFileExW(ApiPath(JoinHost(hostDir, "*")).c_str(), FindExInfoBasic,
                                         &entry, FindExSearchNameMatch, nullptr, 0);
  // A directory without a single entry, such as the root of an empty drive, is a success that adds
  // no names.
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND;
  do {
    names.push_back(Narrow(entry.cFileName));
  } while (FindNextFileW(search, &entry));
  ::FindClose(search);
  return true;
}

bool CopyOne(const std::string& source, const std::string& target, bool verify,
             std::string& error) {
  const Handle input(OpenForReading(source));
  if (!input.valid()) return Fail("Cannot read " + source, error);
  const DWORD existing = AttributesOf(target);
  const bool replacing = existing != INVALID_FILE_ATTRIBUTES;
  // Tested before the attributes, so a read-only file copied onto itself gets this message and not
  // "Access denied".
  if (replacing && IsFile(target, input.get())) {
    error = "File cannot be copied onto itself - " + target;
    return false;
  }
  if (replacing && (existing & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0) {
    error = "Access denied - " + target;
    return false;
  }
  PendingFile output(ParentOf(target));
  if (!output.made()) return Fail("Cannot write into " + ParentOf(target), error);
  // CopyFileW keeps the source's time stamps; the attributes are the target's, or those of a new
  // file, as DOS's COPY gives them: a read-only or hidden source makes no read-only copy.
  const std::wstring pending = ApiPath(output.path());
  // FALSE lets the copy overwrite the empty file PendingFile has created. The attributes must be
  // set before the file is reopened below, because a read-only one can't be opened for writing.
  if (!CopyFileW(ApiPath(source).c_str(), pending.c_str(), FALSE) ||
      !SetFileAttributesW(pending.c_str(), replacing ? existing : FILE_ATTRIBUTE_ARCHIVE)) {
    return Fail("Cannot write " + target, error);
  }
  // FlushFileBuffers needs write access, and SameContents needs read access. Declared after
  // `output`, this handle is closed first on an early return, so PendingFile can delete the file.
  Handle written(CreateFileW(pending.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                             nullptr, OPEN_EXISTING, 0, nullptr));
  if (!written.valid() || !FlushFileBuffers(written.get())) {
    return Fail("Cannot write " + target, error);
  }
  // Runs before Commit, so a mismatch leaves an existing target as it was. Neither handle has been
  // read from yet, so both start at the first byte.
  if (verify) {
    const Handle again(OpenForReading(source));
    if (!again.valid() || !SameContents(again.get(), written.get())) {
      error = "Verify error - " + target;
      return false;
    }
  }
  // This handle doesn't share delete access, which a rename needs, so Commit would fail while it
  // is open.
  written.Close();
  if (!output.Commit(target)) return Fail("Cannot replace " + target, error);
  return true;
}

// NTFS journals the names; MOVEFILE_WRITE_THROUGH has already waited for each rename.
void SyncDirectory(const std::string& /*hostDir*/) {}

}  // namespace doscmd
