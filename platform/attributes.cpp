// DOS file attributes on the host: read-only from the owner's write bit, hidden and system (and
// the archive bit) from the user.DOSATTRIB extended attribute in which Samba keeps them.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "dos.h"
#include "hostfs.h"

namespace dos {
namespace {

constexpr char kDosAttribName[] = "user.DOSATTRIB";
constexpr unsigned kStoredBits = kReadOnly | kHidden | kSystem | kArchive;
constexpr std::size_t kTextForm = std::size_t(-1);

using Blob = std::vector<unsigned char>;

// An attribute word as a file's user.DOSATTRIB holds it, and where: `offset` of its four bytes
// in the binary form, or kTextForm.
struct Stored {
  unsigned value = 0;
  std::size_t offset = kTextForm;
};

std::uint32_t LittleEndian(const Blob& blob, std::size_t offset, std::size_t width) {
  std::uint32_t value = 0;
  for (std::size_t i = width; i-- > 0;) value = (value << 8) | blob[offset + i];
  return value;
}

// Samba writes the attributes as text ("0x22", with or without a NUL), or (from Samba 4 on) as
// that text, often empty, with its NUL, then an NDR-encoded xattr_DOSATTRIB: a 16-bit version and
// union level aligned to 2, then at the next multiple of 4 the info, whose attribute word comes
// first in version 1 and after a flags word in versions 2 to 5 (where from version 3 on, flag
// bit 0 says the word is valid). The binary word wins when both are there, as in Samba.
std::optional<Stored> ParseDosAttrib(const Blob& blob) {
  const std::size_t textEnd = std::size_t(std::find(blob.begin(), blob.end(), 0) - blob.begin());
  const std::size_t header = (textEnd + 2) & ~std::size_t(1);
  if (header + 4 <= blob.size()) {
    const std::uint32_t version = LittleEndian(blob, header, 2);
    const std::size_t info = (header + 4 + 3) & ~std::size_t(3);
    const std::size_t word = version == 1 ? info : info + 4;
    const bool known = version >= 1 && version <= 5 && word + 4 <= blob.size();
    if (known && (version < 3 || (LittleEndian(blob, info, 4) & 1) != 0)) {
      return Stored{LittleEndian(blob, word, 4), word};
    }
  }
  const std::string text(blob.begin(), blob.begin() + std::ptrdiff_t(textEnd));
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str() + 2, &end, 16);
    if (*end == '\0') return Stored{unsigned(value), kTextForm};
  }
  return std::nullopt;
}

// The raw user.DOSATTRIB of a host file; false when it has none (or the file system keeps none).
bool ReadDosAttrib(const std::string& hostPath, Blob& blob) {
  blob.resize(256);
  ssize_t size = getxattr(hostPath.c_str(), kDosAttribName, blob.data(), blob.size());
  if (size < 0 && errno == ERANGE) {
    size = getxattr(hostPath.c_str(), kDosAttribName, nullptr, 0);
    if (size < 0) return false;
    blob.resize(std::size_t(size));
    size = getxattr(hostPath.c_str(), kDosAttribName, blob.data(), blob.size());
  }
  if (size < 0) return false;
  blob.resize(std::size_t(size));
  return true;
}

// Writes `value` into the stored attributes: in place of the old word in the binary form, which
// keeps what else Samba recorded there, or as Samba's text form with its NUL.
int WriteDosAttrib(const std::string& hostPath, Blob blob, const std::optional<Stored>& old,
                   unsigned value) {
  if (old && old->offset != kTextForm) {
    for (std::size_t i = 0; i < 4; ++i) blob[old->offset + i] = (value >> (8 * i)) & 0xFF;
  } else {
    char text[16];
    const int length = std::snprintf(text, sizeof text, "0x%x", value);
    blob.assign(text, text + length + 1);
  }
  return setxattr(hostPath.c_str(), kDosAttribName, blob.data(), blob.size(), 0);
}

// Records `attributes` in user.DOSATTRIB, keeping the other bits stored there. A user extended
// attribute can be written only while the file is writable, so a read-only file is made writable
// for that moment.
int StoreAttributes(const std::string& hostPath, const struct stat& st, Blob blob,
                    const std::optional<Stored>& old, unsigned attributes) {
  const unsigned directory = S_ISDIR(st.st_mode) ? unsigned(kDirectory) : 0u;
  const unsigned value =
      ((old ? old->value : directory) & ~kStoredBits) | (attributes & kStoredBits);
  const mode_t permissions = st.st_mode & 07777;
  const bool lift = (permissions & S_IWUSR) == 0;
  if (lift && chmod(hostPath.c_str(), permissions | S_IWUSR) != 0) return -1;
  const int result = WriteDosAttrib(hostPath, std::move(blob), old, value);
  if (lift) {
    detail::ErrnoGuard keepErrno;
    chmod(hostPath.c_str(), permissions);
  }
  return result;
}

mode_t WithReadOnly(mode_t mode, bool readOnly) {
  return readOnly ? mode & ~mode_t(S_IWUSR) : mode | S_IWUSR;
}

}  // namespace

namespace detail {

unsigned ModeAttributes(const struct stat& st) {
  unsigned attributes = 0;
  if ((st.st_mode & S_IWUSR) == 0) attributes |= kReadOnly;
  if (S_ISDIR(st.st_mode)) attributes |= kDirectory;
  return attributes;
}

unsigned HostAttributes(const std::string& hostPath, const struct stat& st) {
  unsigned attributes = ModeAttributes(st);
  Blob blob;
  const std::optional<Stored> stored =
      ReadDosAttrib(hostPath, blob) ? ParseDosAttrib(blob) : std::nullopt;
  if (stored) {
    attributes |= stored->value & (kHidden | kSystem | kArchive);
  } else if (!S_ISDIR(st.st_mode)) {
    attributes |= kArchive;  // as DOS marks every file written since the last backup
  }
  return attributes;
}

}  // namespace detail

namespace {

// The attributes of `path`; with `stored` false only read-only and directory, which the mode
// gives, without reading user.DOSATTRIB.
int AttributesOf(const char* path, unsigned& attributes, bool stored) {
  std::string host;
  struct stat st;
  if (!HostPath(path, host)) return -1;
  const detail::Known known = detail::LastLookup(host, st);
  if (known == detail::Known::kMissing) {
    errno = ENOENT;
    return -1;
  }
  // The lstat of anything but a link is its stat.
  if ((known == detail::Known::kNothing || S_ISLNK(st.st_mode)) && stat(host.c_str(), &st) != 0) {
    return -1;
  }
  attributes = stored ? detail::HostAttributes(host, st) : detail::ModeAttributes(st);
  return 0;
}

}  // namespace

int GetAttributes(const char* path, unsigned& attributes) {
  return AttributesOf(path, attributes, true);
}

int GetModeAttributes(const char* path, unsigned& attributes) {
  return AttributesOf(path, attributes, false);
}

int SetAttributes(const char* path, unsigned attributes) {
  std::string host;
  struct stat st;
  if (!HostPath(path, host) || stat(host.c_str(), &st) != 0) return -1;
  Blob blob;
  const std::optional<Stored> old = ReadDosAttrib(host, blob) ? ParseDosAttrib(blob) : std::nullopt;
  // Without stored attributes a file is neither hidden nor system: nothing to record unless asked.
  const bool store = old || (attributes & (kHidden | kSystem)) != 0;
  if (store && StoreAttributes(host, st, std::move(blob), old, attributes) != 0) return -1;
  const mode_t permissions = st.st_mode & 07777;
  const mode_t wanted = WithReadOnly(permissions, (attributes & kReadOnly) != 0);
  return wanted == permissions ? 0 : chmod(host.c_str(), wanted);
}

}  // namespace dos
