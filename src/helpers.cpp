// Small string routines for names and lines read from BBS files, and the existence test.
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

// Results hold at most the 80 characters of a path buffer.
constexpr std::size_t kResultLength = kPathSize - 1;
// The width of the file-name field of an UploadsRec.
constexpr std::size_t kStoredNameWidth = sizeof(UploadsRec::filename);

std::string Cut(std::string text) {
  if (text.size() > kResultLength) text.resize(kResultLength);
  return text;
}

}  // namespace

// Drops the last character whatever it is, so the text must still carry its line end: "ABC\n"
// gives "ABC", but "ABC" gives "AB". An empty string stays empty.
std::string StripNewline(const char* String) {
  const std::size_t length = std::strlen(String);
  return Cut(std::string(String, length == 0 ? 0 : length - 1));
}

// Unlike StripNewline, this removes only a real line end, and the result is not cut to a path's
// length. The newline has to go first, because in "A\r\n" the carriage return becomes the last
// character only then.
std::string WithoutLineEnd(const char* Line) {
  std::size_t length = std::strlen(Line);
  if (length > 0 && Line[length - 1] == '\n') --length;
  if (length > 0 && Line[length - 1] == '\r') --length;
  return std::string(Line, length);
}

// Removes at most one trailing separator, so "C:\BBS\" becomes "C:\BBS". "\" and "C:\" keep
// theirs, since without it they would no longer name the root. An empty path becomes ".", the
// current directory.
std::string DirectoryForm(const char* Path) {
  std::string directory = Path;
  const bool root = directory.size() == 1 || (directory.size() == 3 && directory[1] == ':');
  if (!root && !directory.empty() && (directory.back() == '\\' || directory.back() == '/')) {
    directory.pop_back();
  }
  return directory.empty() ? "." : directory;
}

std::string InFolder(std::string_view Folder, std::string_view Name) {
  std::string path(Folder);
  if (!path.empty() && path.back() != '\\' && path.back() != '/') {
    // The separator follows the style the folder already shows: "C:" or "A\B" gets a backslash,
    // "data" or "/bbs" a slash. An empty folder gets none, which leaves Name relative.
    const bool dosStyle =
        path.find('\\') != std::string::npos || (path.size() > 1 && path[1] == ':');
    path += dosStyle ? '\\' : '/';
  }
  return path.append(Name);
}

std::string CommandPath(const std::string& Path) {
  const bool rooted = !Path.empty() && (Path[0] == '\\' || Path[0] == '/');
  if (!rooted) return Path;
  // On a mapped drive, rooted at that drive: the command processor then reads it as a DOS path.
  std::string current(4096, '\0');
  if (dos::GetCurrentDir(current.data(), current.size()) && current[1] == ':') {
    // With C:\BBS current, "\DATA\X.DIR" becomes "C:\DATA\X.DIR".
    return current.substr(0, 2) + Path;
  }
  // Off every mapped drive it is a host path, which the command processor takes as it is given:
  // each name that exists is spelt as on the host, and a wildcard name is left to match.
  const std::size_t nameStart = Path.find_last_of("\\/") + 1;
  const std::string name = Path.substr(nameStart);
  std::string host;
  if (name.find_first_of("*?") == std::string::npos) {
    return dos::HostPath(Path.c_str(), host) ? host : Path;
  }
  // A wildcard name stands for no single file to look up, so only its directory is translated and
  // the name is put back unchanged.
  const std::string directory = DirectoryForm(Path.substr(0, nameStart).c_str());
  if (!dos::HostPath(directory.c_str(), host)) return Path;
  return host + (host.ends_with('/') ? "" : "/") + name;
}

// Returns nullopt for a path that cannot be passed as one word. A leading '-' is refused because a
// program could read it as an option.
std::optional<std::string> CommandWord(const std::string& Path) {
  if (Path.empty() || Path.front() == '-') return std::nullopt;
  bool blank = false;
  for (const char c : Path) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < ' ' || byte == 0x7F || c == '"') return std::nullopt;
    blank = blank || c == ' ';
  }
  if (!blank) return Path;
  // Backslashes before a closing quote escape it for a program's C runtime on Windows.
  if (Path.back() == '\\') return std::nullopt;
  return '"' + Path + '"';
}

std::string DataDirForCommands() {
  std::string data;
  std::string here;
  // A DataDir that fits a path buffer is returned unchanged; only a longer one is worth expressing
  // relative to the current directory.
  if (std::strlen(DataDir) < kPathSize || !dos::HostPath(DirectoryForm(DataDir).c_str(), data) ||
      !dos::HostPath(".", here)) {
    return DataDir;
  }
  while (here.size() > 1 && (here.back() == '/' || here.back() == '\\')) here.pop_back();
  // The separator test keeps "/bbs2/data" from counting as inside "/bbs". The size test comes
  // first, so that the index is valid and a name is left after the separator.
  const bool inside = data.size() > here.size() + 1 && data.starts_with(here) &&
                      (data[here.size()] == '/' || data[here.size()] == '\\');
  if (!inside) return DataDir;
  std::string relative = data.substr(here.size() + 1);
  while (!relative.empty() && (relative.back() == '/' || relative.back() == '\\')) {
    relative.pop_back();
  }
  // The empty name makes InFolder end the result with a separator: "/bbs/data" seen from "/bbs"
  // gives "data/".
  return InFolder(relative, "");
}

bool IsDirectory(const char* Path) {
  unsigned attributes = 0;
  return dos::GetModeAttributes(DirectoryForm(Path).c_str(), attributes) == 0 &&
         (attributes & dos::kDirectory) != 0;
}

bool IsReadOnly(const char* Path) {
  unsigned attributes = 0;
  return dos::GetModeAttributes(Path, attributes) == 0 && (attributes & dos::kReadOnly) != 0;
}

std::string UpperAscii(std::string Text) {
  for (char& c : Text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return Text;
}

std::string LowerAscii(std::string Text) {
  for (char& c : Text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Text;
}

// The width bounds the loop because a name that fills the field may have no terminating NUL.
// Spaces inside the name go too: "AB  .ZIP" gives "AB.ZIP".
std::string StripSpace(const char* String) {
  std::string name;
  for (std::size_t i = 0; i < kStoredNameWidth && String[i] != '\0'; ++i) {
    if (String[i] != ' ') name += String[i];
  }
  return name;
}

std::string ListedName(const char* Stored) { return UpperAscii(StripSpace(Stored)); }

// The size is passed explicitly because the record's bytes may include NULs. Two keys are equal
// only when every byte of the records is.
std::string RecordKey(const UploadsRec& Record) {
  return {reinterpret_cast<const char*>(&Record), sizeof Record};
}

std::string StripStar(const char* String) {
  return Cut(std::string(String, std::strcspn(String, "*")));
}

// A missing crash marker is the normal case, so names holding ".BUP" are not reported.
unsigned char FileExist(const char* FileName) {
  if (dos::Exists(FileName) == 0) return 1;
  // Saved at once, since later calls may overwrite errno.
  const int error = errno;
  if (std::strstr(FileName, ".BUP") == nullptr)
    SystemError(static_cast<std::int16_t>(error), FileName);
  return 0;
}

bool OnDisk(const char* FileName) {
  if (dos::Exists(FileName) == 0) return true;
  const int error = errno;
  if (error != ENOENT) SystemError(static_cast<std::int16_t>(error), FileName);
  return false;
}

void RemoveLeftover(const char* FileName) {
  if (dos::Exists(FileName) != 0) return;
  // Attributes are cleared first, as a read-only file could otherwise resist removal.
  dos::SetAttributes(FileName, 0);
  dos::Remove(FileName);
}

bool OutOfRoom(int Error) {
#ifdef EDQUOT
  if (Error == EDQUOT) return true;
#endif
  return Error == ENOSPC || Error == EFBIG;
}

// Tests for room by really writing Bytes zeros, then removing the probe. False means only that no
// lack of space was seen: a failure for another reason also gives false.
bool NoRoomFor(const std::string& Directory, std::uint64_t Bytes) {
  const std::string probe = Directory + kRoomProbe;
  const int handle = dos::Create(probe.c_str());
  if (handle < 0) return OutOfRoom(errno);
  const std::vector<char> zeros(std::size_t{64} * 1024);
  bool full = false;
  for (std::uint64_t left = Bytes; left > 0;) {
    // For 150000 bytes the pieces are 65536, 65536 and 18928.
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
    if (dos::Write(handle, zeros.data(), piece) != static_cast<long>(piece)) {
      full = OutOfRoom(errno);
      break;
    }
    left -= piece;
  }
  // Some file systems report a lack of space only at close.
  if (dos::Close(handle) != 0 && !full) full = OutOfRoom(errno);
  dos::Remove(probe.c_str());
  return full;
}

// Zero stands for an empty file and also for one that cannot be opened or measured.
std::uint64_t FileBytes(const char* FileName) {
  const int handle = dos::Open(FileName, dos::kRead, dos::kShareDenyNone);
  if (handle < 0) return 0;
  const std::int64_t length = dos::FileLength(handle);
  dos::Close(handle);
  return length > 0 ? static_cast<std::uint64_t>(length) : 0;
}
