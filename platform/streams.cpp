// fopen with DOS mode letters. Binary streams are plain host streams; text streams are stdio
// streams over a converter (fopencookie), so fgets and fprintf work on them as on DOS.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "dos.h"
#include "hostfs.h"

namespace dos {
namespace {

using detail::kCtrlZ;
using detail::StreamMode;

int OpenFlags(const StreamMode& mode) {
  int flags = mode.access == kRead ? O_RDONLY : mode.access == kWrite ? O_WRONLY : O_RDWR;
  if (mode.create) flags |= O_CREAT;
  if (mode.append) flags |= O_APPEND;
  return flags;
}

// A text file as DOS reads and writes it. `raw` holds bytes read ahead of the caller.
struct TextFile {
  int handle;
  char raw[4096];
  std::size_t position = 0;
  std::size_t length = 0;
  bool pendingCR = false;  // a CR whose follower is not read yet
  bool ended = false;      // a Ctrl-Z was read: the text ends there

  void Forget() {
    position = length = 0;
    pendingCR = ended = false;
  }
};

ssize_t ReadRaw(int handle, char* buffer, std::size_t size) {
  ssize_t got;
  do got = read(handle, buffer, size);
  while (got < 0 && errno == EINTR);
  return got;
}

bool WriteRaw(int handle, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t put = write(handle, bytes, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    size -= std::size_t(put);
  }
  return true;
}

// CR LF becomes LF, a lone CR stays, and a Ctrl-Z ends the text.
ssize_t TextRead(void* cookie, char* buffer, std::size_t size) {
  TextFile& file = *static_cast<TextFile*>(cookie);
  std::size_t out = 0;
  while (out < size && !file.ended) {
    if (file.position == file.length) {
      const ssize_t got = ReadRaw(file.handle, file.raw, sizeof file.raw);
      if (got < 0) return out > 0 ? ssize_t(out) : -1;
      if (got == 0) {
        if (file.pendingCR) buffer[out++] = '\r';
        file.pendingCR = false;
        break;
      }
      file.position = 0;
      file.length = std::size_t(got);
    }
    const char c = file.raw[file.position];
    if (file.pendingCR) {
      file.pendingCR = false;
      if (c == '\n') {
        ++file.position;
        buffer[out++] = '\n';
      } else {
        buffer[out++] = '\r';  // a CR without its LF stays; `c` is looked at next
      }
      continue;
    }
    ++file.position;
    if (c == kCtrlZ) {
      file.ended = true;
    } else if (c == '\r') {
      file.pendingCR = true;
    } else {
      buffer[out++] = c;
    }
  }
  return ssize_t(out);
}

// LF is written as CR LF.
ssize_t TextWrite(void* cookie, const char* buffer, std::size_t size) {
  const TextFile& file = *static_cast<const TextFile*>(cookie);
  char converted[8192];
  std::size_t used = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (buffer[i] == '\n') converted[used++] = '\r';
    converted[used++] = buffer[i];
    if (used >= sizeof converted - 1) {
      if (!WriteRaw(file.handle, converted, used)) return -1;
      used = 0;
    }
  }
  if (used > 0 && !WriteRaw(file.handle, converted, used)) return -1;
  return ssize_t(size);
}

// Positions on a text stream are offsets of bytes in the file, as on DOS; they are exact at the
// start, at the end and after writing, which is where DOS programs seek text files.
int TextSeek(void* cookie, off64_t* offset, int whence) {
  TextFile& file = *static_cast<TextFile*>(cookie);
  off64_t target = *offset;
  if (whence == SEEK_CUR) {
    const off64_t handlePosition = lseek64(file.handle, 0, SEEK_CUR);
    if (handlePosition < 0) return -1;
    target += handlePosition - off64_t(file.length - file.position) - (file.pendingCR ? 1 : 0);
    whence = SEEK_SET;
  }
  const off64_t reached = lseek64(file.handle, target, whence);
  if (reached < 0) return -1;
  file.Forget();
  *offset = reached;
  return 0;
}

int TextClose(void* cookie) {
  auto* file = static_cast<TextFile*>(cookie);
  const int result = close(file->handle);
  delete file;
  return result;
}

// DOS text files often end in a Ctrl-Z; text appended after it would be lost to every reader.
bool DropTrailingCtrlZ(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return false;
  if (st.st_size == 0) return true;
  char last = 0;
  if (pread(handle, &last, 1, st.st_size - 1) != 1) return false;
  return last != kCtrlZ || ftruncate(handle, st.st_size - 1) == 0;
}

std::FILE* OpenTextStream(int handle, const StreamMode& mode) {
  if (mode.append && !DropTrailingCtrlZ(handle)) return nullptr;
  auto* file = new TextFile{handle, {}};
  const cookie_io_functions_t functions = {TextRead, TextWrite, TextSeek, TextClose};
  std::FILE* stream = fopencookie(file, mode.stdioMode.c_str(), functions);
  if (stream == nullptr) delete file;
  return stream;
}

}  // namespace

std::FILE* OpenStream(const char* path, const char* mode) {
  StreamMode parsed;
  if (!detail::ParseMode(mode, parsed)) {
    errno = EINVAL;
    return nullptr;
  }
  const int handle = detail::OpenFile(path, OpenFlags(parsed), parsed.truncate);
  if (handle < 0) return nullptr;
  std::FILE* stream =
      parsed.text ? OpenTextStream(handle, parsed) : fdopen(handle, parsed.stdioMode.c_str());
  if (stream == nullptr) {
    detail::ErrnoGuard keepErrno;
    close(handle);
  }
  return stream;
}

}  // namespace dos
