// fopen with DOS mode letters on Windows. The mode letters mean what they mean on every host
// (dosrules.cpp); a text stream is the C runtime's own text mode, which reads CR LF as LF, keeps a
// lone CR and ends the text at a Ctrl-Z, and writes LF as CR LF, as DOS does.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos.h"
#include "winhost.h"

namespace dos {
namespace {

using detail::kCtrlZ;
using detail::StreamMode;

DWORD AccessRights(const StreamMode& mode) {
  switch (mode.access) {
    case kRead:
      return GENERIC_READ;
    case kWrite:
      return GENERIC_WRITE;
    case kReadWrite:
      return GENERIC_READ | GENERIC_WRITE;
  }
  return 0;
}

// DOS text files often end in a Ctrl-Z; text appended after it would be lost to every reader.
bool DropTrailingCtrlZ(int handle) {
  const std::int64_t size = _filelengthi64(handle);
  if (size < 0) return false;
  if (size == 0) return true;
  char last = 0;
  if (_lseeki64(handle, size - 1, SEEK_SET) < 0 || _read(handle, &last, 1) != 1) return false;
  return last != kCtrlZ || _chsize_s(handle, size - 1) == 0;
}

}  // namespace

std::FILE* OpenStream(const char* path, const char* mode) {
  StreamMode parsed;
  if (!detail::ParseMode(mode, parsed)) {
    errno = EINVAL;
    return nullptr;
  }
  const DWORD disposition = parsed.create ? OPEN_ALWAYS : OPEN_EXISTING;
  const int handle = detail::OpenFile(path, AccessRights(parsed), disposition,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      parsed.truncate, parsed.append);
  if (handle < 0) return nullptr;
  if (parsed.text && parsed.append && !DropTrailingCtrlZ(handle)) {
    detail::ErrnoGuard keepErrno;
    _close(handle);
    return nullptr;
  }
  _setmode(handle, parsed.text ? _O_TEXT : _O_BINARY);
  const std::string stdioMode = parsed.stdioMode + (parsed.text ? "t" : "b");
  std::FILE* stream = _fdopen(handle, stdioMode.c_str());
  if (stream == nullptr) {
    detail::ErrnoGuard keepErrno;
    _close(handle);
  }
  return stream;
}

}  // namespace dos
