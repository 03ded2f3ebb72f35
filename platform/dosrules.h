// The DOS rules every host shares: how a DOS path is spelt, how wildcards match, what a stream's
// mode letters mean. Nothing here touches the host but through the layer's own services; the
// program never includes it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"

namespace dos::detail {

constexpr char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

// True when `a` and `b` differ at most in ASCII letter case.
constexpr bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// The drive letter that begins `path` ("c:..." gives 'C'), or 0.
char DriveOf(const char* path);

// A component as DOS reads it: the dots that end a name are dropped ("README." names the file
// README, which has no extension); a name made only of dots keeps them.
std::string_view DosName(std::string_view component);

// The components of a path (without its drive) in their DOS form, without empty and "." ones.
std::vector<std::string_view> Components(const char* rest);

// Splits a search pattern into its directory ("" for the current one, "C:" for the current
// directory of drive C) and its last component.
void SplitPattern(const char* pattern, std::string& directory, std::string& name);

// The host folder a search pattern looks in, and its last component; false (errno) when there is
// none to search.
bool SearchedDirectory(const char* pattern, std::string& hostDirectory, std::string& name);

// The key as a DOS program sees it: Enter is CR, Backspace is BS, whatever the terminal or the
// console sends for them (LF, DEL).
int AsDosKey(int byte);
// Shows a key typed as DOS echoes it: a printable one as itself; on a terminal Backspace goes
// back one cell and Enter to column 1; nothing else shows.
void EchoKey(int key, bool terminal);

// Reads (ReadAll) or writes (WriteAll) `count` bytes at `bytes` through as many calls of
// `transfer(at, count)` as it takes, each giving the bytes it moved or -1 with errno (EINTR is
// tried again): the bytes moved, a short count at the end of the file or on a full disk, -1 when
// nothing could be moved.
template <class Transfer>
long ReadAll(char* bytes, std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    const long got = long(transfer(bytes + done, count - done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return done > 0 ? long(done) : -1;
    if (got == 0) break;
    done += std::size_t(got);
  }
  return long(done);
}
template <class Transfer>
long WriteAll(const char* bytes, std::size_t count, Transfer transfer) {
  std::size_t done = 0;
  while (done < count) {
    const long put = long(transfer(bytes + done, count - done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return done > 0 ? long(done) : -1;
    done += std::size_t(put);
  }
  return long(done);
}

// Copies `text` and its NUL into `buffer` of `size` bytes, as the DOS services hand out a name:
// false with EINVAL for no buffer, ERANGE when it does not fit.
bool CopyOut(const std::string& text, char* buffer, std::size_t size);

// The host's directory search, under the shared find-first and find-next: calls `visit(name,
// attributes, size)` for each file or directory of the host `directory` whose name matches the
// DOS `pattern`, in the host's order, leaving out "." and ".." and what DOS would not list
// (dangling links, pipes, devices); a link is told as what it names. The size of a directory is
// 0. All of the DOS attributes are told only `withAttributes` (they may take a look at each
// entry); otherwise only kDirectory is sure to be. False with errno when the directory cannot be
// searched.
using MatchVisitor = std::function<void(const char* name, unsigned attributes, std::int64_t size)>;
bool VisitMatches(const std::string& directory, const std::string& pattern, bool withAttributes,
                  const MatchVisitor& visit);

// With search attributes 0 only ordinary files are found; an entry that is hidden, system or a
// directory is found only when each of those bits it has was asked for.
constexpr bool Wanted(unsigned entryAttributes, unsigned asked) {
  const unsigned special = entryAttributes & (kHidden | kSystem | kDirectory);
  return (special & ~asked) == 0;
}

// ---- Code page 437 -----------------------------------------------------------------------

// Text in code page 437 as UTF-8 (dos::OtherCodePageSpellings gives a name's other spellings).
std::string Cp437ToUtf8(std::string_view text);
// Whether `text` holds a byte past ASCII: only such a name has other spellings.
bool HasHighBytes(std::string_view text);

// ---- Stream modes ------------------------------------------------------------------------

constexpr char kCtrlZ = 0x1A;

// What DOS mode letters ask of a stream.
struct StreamMode {
  Access access = kRead;
  bool create = false;
  bool truncate = false;
  bool append = false;
  bool text = true;       // DOS's default
  std::string stdioMode;  // the same mode without 't' or 'b', for the host's stdio
};

// "r", "w" or "a", then in any order an optional '+' and one of 't' and 'b'. False for anything
// else. Appending in text mode reads too: the last byte is looked at for a Ctrl-Z.
bool ParseMode(const char* mode, StreamMode& parsed);

// Saves errno on construction and puts it back on destruction, around clean-up calls.
class ErrnoGuard {
 public:
  ErrnoGuard() : saved_(errno) {}
  ~ErrnoGuard() { errno = saved_; }
  ErrnoGuard(const ErrnoGuard&) = delete;
  ErrnoGuard& operator=(const ErrnoGuard&) = delete;

 private:
  int saved_;
};

}  // namespace dos::detail
