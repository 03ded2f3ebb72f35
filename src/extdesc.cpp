// Extended descriptions: the entries of the files that stay follow them from the data directory's
// .EXT into the rebuilt .EXT on the work drive.
//
// The data directory's .EXT of a directory is read once: its headers are scanned in order and the
// first entry of every name is indexed, so each staying file costs one lookup rather than a scan of
// the file from its start, and a read only when its entry lies outside the piece of the file read
// last. Both files stay open while their directory is processed.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr std::size_t kHeaderSize = sizeof(ext_desc_type);
constexpr std::size_t kLargestEntry = kHeaderSize + 32767;  // `len` is a signed 16-bit count
constexpr std::size_t kNameSize = sizeof(ext_desc_type::name);

// Where the first entry of one name lies in the data directory's .EXT.
struct EntryPlace {
  std::int64_t offset;  // of its header
  std::uint32_t size;   // header and text
};

// The first entry of every name (about 35 bytes an entry, where a map of strings took 65).
using FirstEntries = NamedValues<EntryPlace>;

enum class Source { kUnread, kIndexed, kMissing, kUnreadable };

// The directory being processed.
struct Session {
  Source source = Source::kUnread;
  int sourceHandle = -1;
  std::int64_t sourceLength = -1;  // as it was indexed
  FirstEntries firstEntries;
  std::string listing;  // the directory's base name
  char rebuilt[kPathSize] = "";
  bool rebuiltFits = false;
  int rebuiltHandle = -1;
  bool rebuiltRefused = false;  // the rebuilt .EXT could not be created: no later copy either
  bool rebuiltCreated = false;  // this rebuild created the rebuilt .EXT
};

Session session;
AppendBuffer rebuiltOut;  // the entries copied, on their way into the rebuilt .EXT

std::string_view NameKey(const char* name) { return {name, strnlen(name, kNameSize)}; }

// Reads a file front to back in large pieces; reads at increasing offsets are served from the
// piece in memory. Only the file's first `length` bytes are read.
class SequentialReader {
 public:
  // `handle` was just opened: it is at the start of the file.
  void Attach(int handle, std::int64_t length) {
    handle_ = handle;
    length_ = length;
    at_ = 0;
    start_ = 0;
    filled_ = 0;
  }

  bool ReadAt(std::int64_t offset, void* target, std::size_t count) {
    if (offset < start_ || offset + static_cast<std::int64_t>(count) > start_ + filled_) {
      if (!Fill(offset)) return false;
      if (static_cast<std::size_t>(filled_) < count) return false;
    }
    std::memcpy(target, piece_ + (offset - start_), count);
    return true;
  }

 private:
  bool Fill(std::int64_t offset) {
    start_ = offset;
    filled_ = 0;
    if (offset != at_ && dos::Seek(handle_, offset, SEEK_SET) != offset) {
      at_ = -1;
      return false;
    }
    const std::int64_t wanted =
        std::clamp<std::int64_t>(length_ - offset, 0, static_cast<std::int64_t>(sizeof piece_));
    // A read ends short only at the end of the file (or on a fault): no second read asks again.
    const long got = wanted > 0 ? dos::Read(handle_, piece_, static_cast<std::size_t>(wanted)) : 0;
    filled_ = got > 0 ? got : 0;
    at_ = got >= 0 ? offset + filled_ : -1;
    return true;
  }

  int handle_ = -1;
  std::int64_t length_ = 0;
  std::int64_t at_ = -1;  // where the handle is, -1 when not known
  std::int64_t start_ = 0;
  std::int64_t filled_ = 0;
  char piece_[64 * 1024];
};

// The data directory's .EXT, scanned once and then read from as the staying files ask; they
// mostly ask in the order of the file, so most entries come from the piece already read.
SequentialReader sourceReader;

// Indexes the first entry of every name. A header with a negative `len`, or an entry whose text
// runs past the end of the file, ends the scan: what follows cannot be told apart from text.
// The length indexed is returned.
std::int64_t IndexEntries(int handle) {
  const std::int64_t length = dos::FileLength(handle);
  sourceReader.Attach(handle, length);
  std::int64_t offset = 0;
  ext_desc_type header;
  while (offset + static_cast<std::int64_t>(kHeaderSize) <= length &&
         sourceReader.ReadAt(offset, &header, kHeaderSize)) {
    const std::int64_t size = static_cast<std::int64_t>(kHeaderSize) + header.len;
    if (header.len < 0 || offset + size > length) break;
    session.firstEntries.Add(NameKey(header.name), {offset, static_cast<std::uint32_t>(size)});
    offset += size;
  }
  return length;
}

// Opened at once: only an open that fails asks whether the file is there at all.
Source OpenSource() {
  session.sourceHandle =
      dos::Open(ExtFile, dos::kRead, Share ? dos::kShareDenyNone : dos::kShareCompat);
  if (session.sourceHandle < 0) return OnDisk(ExtFile) ? Source::kUnreadable : Source::kMissing;
  session.sourceLength = IndexEntries(session.sourceHandle);
  return Source::kIndexed;
}

// True when the data directory's .EXT can be looked in. It is opened at the first staying file
// of the directory, and the outcome holds for the whole directory: a missing one is no error (a
// directory none of whose files has an extended description has none); when it cannot be read,
// the reason is logged for every staying file.
bool SourceReady() {
  if (session.source == Source::kUnread) {
    // A directory none of whose files has an extended description has no .EXT: no error.
    session.source = OpenSource();
    if (session.source == Source::kMissing)
      Log("%s is not there: no descriptions to keep.", ExtFile);
  }
  if (session.source == Source::kUnreadable) {
    Log("ERR: Cannot read %s - unknown reason. (file error %d)", ExtFile, -1);
  }
  return session.source == Source::kIndexed;
}

// The rebuilt .EXT, created empty by the first copy of the directory.
int RebuiltHandle() {
  if (session.rebuiltHandle < 0 && !session.rebuiltRefused) {
    session.rebuiltHandle = session.rebuiltFits ? dos::Create(session.rebuilt) : -1;
    session.rebuiltRefused = session.rebuiltHandle < 0;
    session.rebuiltCreated = !session.rebuiltRefused;
    if (session.rebuiltCreated) WorkFileMade(session.listing.c_str(), session.rebuilt);
    rebuiltOut.Attach(session.rebuiltHandle, 0);  // created empty
    // The copies come from the data directory's .EXT and mostly fit in its size.
    if (!session.rebuiltRefused) rebuiltOut.Reserve(session.sourceLength);
  }
  if (session.rebuiltHandle < 0) Log("ERR: Error creating or adding to %s", session.rebuilt);
  return session.rebuiltHandle;
}

}  // namespace

void AppendBuffer::Reserve(std::int64_t bytes) {
  // What it held when attached and what was written since: its length, asked of no one.
  const auto length = static_cast<std::int64_t>(length_ + written_);
  const bool reserved = bytes > 0 && dos::Reserve(handle_, length + bytes) == 0;
  room_ = reserved ? static_cast<std::uint64_t>(bytes) : 0;
}

unsigned char AppendBuffer::Put(const void* bytes, std::size_t count) {
  if (used_ + count > sizeof bytes_ && !Flush()) return 0;
  if (count >= sizeof bytes_) {
    written_ += count;
    return WriteWhole(handle_, bytes, count);
  }
  std::memcpy(bytes_ + used_, bytes, count);
  used_ += count;
  return 1;
}

unsigned char AppendBuffer::Flush() {
  const std::size_t pending = used_;
  used_ = 0;
  written_ += pending;
  return WriteWhole(handle_, bytes_, pending);
}

unsigned char WriteWhole(int handle, const void* buffer, std::size_t count) {
  const char* bytes = static_cast<const char*>(buffer);
  while (count > 0) {
    const long written = dos::Write(handle, bytes, count);
    if (written <= 0) return 0;
    bytes += written;
    count -= static_cast<std::size_t>(written);
  }
  return 1;
}

bool CopyBytes(int source, int target) {
  static char piece[64 * 1024];
  for (;;) {
    const long got = dos::Read(source, piece, sizeof piece);
    if (got == 0) return true;
    if (got < 0 || !WriteWhole(target, piece, static_cast<std::size_t>(got))) return false;
  }
}

bool SameBytes(int a, int b) {
  static char pieceA[64 * 1024];
  static char pieceB[sizeof pieceA];
  for (;;) {
    const long gotA = dos::Read(a, pieceA, sizeof pieceA);
    const long gotB = dos::Read(b, pieceB, sizeof pieceB);
    if (gotA < 0 || gotA != gotB) return false;
    if (gotA == 0) return true;
    if (std::memcmp(pieceA, pieceB, static_cast<std::size_t>(gotA)) != 0) return false;
  }
}

void ExtDescOpen(const char* DataFile) {
  ExtDescClose(false);
  session = Session{};
  session.listing = DataFile;
  session.rebuiltFits = FormatPath(session.rebuilt, "%s%s.EXT", WorkDrive, DataFile);
  // A rebuild starts with no rebuilt .EXT: one left on the work drive by an earlier run must not
  // be copied over the BBS's own.
  if (session.rebuiltFits && dos::Exists(session.rebuilt) == 0 &&
      !dos::SameFile(session.rebuilt, ExtFile)) {
    RemoveLeftover(session.rebuilt);
  }
}

unsigned char ExtDesc(const char* FileName) {
  if (!SourceReady()) return 1;
  const EntryPlace* found = session.firstEntries.Find(NameKey(FileName));
  if (found == nullptr) return 1;
  Debug("   Getting extended description for %.13s", FileName);

  static char entry[kLargestEntry];
  const EntryPlace& place = *found;
  if (!sourceReader.ReadAt(place.offset, entry, place.size)) {
    // The .EXT changed while it was read: a rebuilt .EXT without this entry would lose it.
    Log("ERR: Cannot read %s - unknown reason. (file error %d)", ExtFile, -1);
    errno = EIO;
    return 0;
  }
  const int target = RebuiltHandle();
  if (target < 0) return 1;
  return rebuiltOut.Put(entry, place.size);
}

unsigned char ExtDescNoneKept() {
  // An .EXT that could not be read stays as it was: the descriptions of the files that stayed are
  // in it.
  if (session.rebuiltCreated || session.source == Source::kUnreadable) return 1;
  if (dos::Exists(ExtFile) != 0) return 1;
  return RebuiltHandle() >= 0 ? 1 : 0;
}

unsigned char ExtDescFlush() { return session.rebuiltHandle < 0 ? 1 : rebuiltOut.Flush(); }

bool ExtDescSecured() { return session.rebuiltHandle < 0 || rebuiltOut.Secured(); }

bool ExtDescCreated() { return session.rebuiltCreated; }

unsigned char ExtDescClose(bool Discard) {
  bool closed = true;
  if (session.sourceHandle >= 0) dos::Close(session.sourceHandle);
  if (session.rebuiltHandle >= 0) {
    const bool flushed = !Discard && rebuiltOut.Flush();
    // On the disk before it is closed, as its placement needs it.
    if (flushed) WorkFileFlushed(session.rebuilt, dos::Commit(session.rebuiltHandle) == 0);
    closed = (Discard || flushed) && dos::Close(session.rebuiltHandle) == 0;
  }
  if (Discard && session.rebuiltFits) dos::Remove(session.rebuilt);
  if (Discard) session.rebuiltCreated = false;
  // The directory's paths stay until the next ExtDescOpen; the rest starts over.
  session.source = Source::kUnread;
  session.sourceHandle = -1;
  session.sourceLength = -1;
  session.rebuiltHandle = -1;
  session.rebuiltRefused = false;
  session.firstEntries = {};  // gives the index's memory back
  return closed ? 1 : 0;
}
