// floor: the least work a correct cull must do, and nothing else. The benchmark runs it beside
// culler on the same tree: its time is the floor culler's time is measured against.
//
//   floor MAIN_DIR [--days D] [--downloads N] [--missing] [--true-date] [--no-ext]
//                  [--move HOST_DIR]
//
// MAIN_DIR is a BBS main directory as mkbbs writes it (CHAIN.TXT line 18 names the data
// directory; drive letters map through DOS_DRIVE_X). For every directory of DIRS.DAT, in order:
//  - the .DIR and the .EXT are read whole, and each record judged as culler judges it by default
//    (older than D days and downloaded fewer than N times; with --true-date the age is the file's
//    own time stamp; with --missing, as /X does: missing on disk);
//  - a file is found by its name as listed first; only when that misses is its folder read, once,
//    and every later name of the directory found in that reading;
//  - a file is looked at (one fstatat) only where a decision needs it: the write bit of one that
//    goes (a read-only file stays, and so does its entry), its time stamp with --true-date, its
//    existence with --missing;
//  - the rebuilt .DIR and .EXT are written to temporary names beside the old ones, synced,
//    renamed over them and the data directory synced: the new listing lasts before any file goes;
//  - then the files that go are unlinked, relative to their folder's descriptor.
// With --no-ext the .EXT is left as it is (culler /E).
//
// With --move the files that go are renamed into HOST_DIR instead (renameat2 with
// RENAME_NOREPLACE, relative to both folders): the storage folder is read once at the start, so
// that a name already taken there (in any letter case) keeps its file and its entry without a
// look. Where HOST_DIR is on another file system, a move is a copy under a temporary name (its
// bytes, time stamp and permission bits), synced, renamed to its name, the storage folder synced,
// then the source unlinked.
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace {

constexpr std::size_t kDirectoryRec = 141;
constexpr std::size_t kUploadsRec = 146;
constexpr std::size_t kExtHeader = 15;
constexpr std::int64_t kDay = 86400;

struct Settings {
  std::string mainDir;
  std::int64_t days = 178;
  unsigned downloads = 12;
  bool missing = false;
  bool trueDate = false;
  bool ext = true;
  std::string moveTo;  // the storage folder of --move, a host path
};

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

template <typename T>
T Field(const char* record, std::size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

std::string Text(const char* field, std::size_t width) { return {field, strnlen(field, width)}; }

// A descriptor that closes itself.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Fd OpenDir(const std::string& path) {
  Fd dir(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw std::runtime_error("cannot open " + path);
  return dir;
}

// The whole of the file `name` in the folder `dir`; nullopt when it is not there.
std::optional<std::string> ReadWhole(int dir, const std::string& name) {
  const Fd fd(openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw std::runtime_error("cannot open " + name);
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) throw std::runtime_error("cannot look at " + name);
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (got < 0) throw std::runtime_error("cannot read " + name);
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return bytes;
}

void WriteAll(int fd, const std::string& bytes, const std::string& name) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot write " + name);
    done += static_cast<std::size_t>(put);
  }
}

// Writes `bytes` to a temporary name in `dir`, syncs it and renames it over `name`.
void Replace(int dir, const std::string& name, const std::string& bytes) {
  const std::string temporary = name + ".TMP";
  const Fd fd(openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) throw std::runtime_error("cannot create " + temporary);
  WriteAll(fd.get(), bytes, temporary);
  if (fsync(fd.get()) != 0) throw std::runtime_error("cannot sync " + temporary);
  if (renameat(dir, temporary.c_str(), dir, name.c_str()) != 0) {
    throw std::runtime_error("cannot replace " + name);
  }
}

// The names of the folder open as `dir` by their upper-cased form.
std::unordered_map<std::string, std::string> FoldedNames(int dir) {
  std::unordered_map<std::string, std::string> names;
  const int copy = dup(dir);
  DIR* listing = copy < 0 ? nullptr : fdopendir(copy);
  if (listing == nullptr) throw std::runtime_error("cannot read a folder");
  rewinddir(listing);
  while (const dirent* entry = readdir(listing)) names.emplace(Upper(entry->d_name), entry->d_name);
  closedir(listing);
  return names;
}

// The host path of a DOS path "X:\A\B\", each component found whatever its case.
std::string HostDir(const std::string& dosPath) {
  const char* root = dosPath.size() > 1 && dosPath[1] == ':'
                         ? std::getenv((std::string("DOS_DRIVE_") + dosPath[0]).c_str())
                         : nullptr;
  std::string host = root != nullptr ? root : "";
  std::size_t start = root != nullptr ? 2 : 0;
  while (start < dosPath.size()) {
    const std::size_t end = dosPath.find_first_of("\\/", start);
    const std::string part = dosPath.substr(start, end - start);
    start = end == std::string::npos ? dosPath.size() : end + 1;
    if (part.empty()) continue;
    struct stat st;
    std::string next = host + "/" + part;
    if (lstat(next.c_str(), &st) != 0) {
      const auto names = FoldedNames(OpenDir(host.empty() ? "/" : host).get());
      const auto found = names.find(Upper(part));
      if (found != names.end()) next = host + "/" + found->second;
    }
    host = next;
  }
  return host;
}

std::string DataDirectory(const Settings& settings) {
  const auto chain = ReadWhole(AT_FDCWD, settings.mainDir + "/CHAIN.TXT");
  if (!chain) throw std::runtime_error("no CHAIN.TXT");
  std::size_t start = 0;
  for (int line = 1; line < 18; ++line) start = chain->find('\n', start) + 1;
  return HostDir(chain->substr(start, chain->find_first_of("\r\n", start) - start));
}

// The storage folder of --move: open, its names known, and whether it shares the tree's file
// system (a move is then one rename).
struct Storage {
  Fd dir;
  std::unordered_set<std::string> taken;  // upper case
  int temporaries = 0;
};

// A file's folder, its names read once and only when a name as listed misses.
class Folder {
 public:
  explicit Folder(const std::string& path) : dir_(OpenDir(path)) {}
  int fd() const { return dir_.get(); }

  // Whether a file listed as `listed` is there, by its name in any letter case: the folder is
  // read once for all its names, cheaper than a look at each.
  bool Has(const std::string& listed) {
    Read();
    return names_.contains(Upper(listed));
  }

  // Looks at the file listed as `listed`: its name on disk, or nullopt when it is not there.
  std::optional<std::string> Look(const std::string& listed, struct stat& st) {
    if (fstatat(dir_.get(), listed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return listed;
    if (errno != ENOENT) throw std::runtime_error("cannot look at " + listed);
    Read();
    const auto found = names_.find(Upper(listed));
    if (found == names_.end() ||
        fstatat(dir_.get(), found->second.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::nullopt;
    }
    return found->second;
  }

 private:
  void Read() {
    if (!read_) names_ = FoldedNames(dir_.get());
    read_ = true;
  }

  Fd dir_;
  bool read_ = false;
  std::unordered_map<std::string, std::string> names_;
};

void CopyAcross(Folder& folder, const std::string& name, const struct stat& st, Storage& storage) {
  const Fd in(openat(folder.fd(), name.c_str(), O_RDONLY | O_CLOEXEC));
  const std::string temporary = ".floor" + std::to_string(storage.temporaries++);
  const Fd out(openat(storage.dir.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      st.st_mode & 07777));
  if (in.get() < 0 || out.get() < 0) throw std::runtime_error("cannot copy " + name);
  for (off_t left = st.st_size; left > 0;) {
    const ssize_t sent = sendfile(out.get(), in.get(), nullptr, static_cast<std::size_t>(left));
    if (sent <= 0) throw std::runtime_error("cannot copy " + name);
    left -= sent;
  }
  const timespec times[2] = {st.st_atim, st.st_mtim};
  if (futimens(out.get(), times) != 0 || fsync(out.get()) != 0 ||
      renameat2(storage.dir.get(), temporary.c_str(), storage.dir.get(), name.c_str(),
                RENAME_NOREPLACE) != 0 ||
      fsync(storage.dir.get()) != 0) {
    throw std::runtime_error("cannot copy " + name);
  }
}

// A file that goes, found and looked at before its listing is placed.
struct Going {
  std::string name;  // as on disk
  struct stat st;
};

void Dispose(Folder& folder, const Going& going, Storage* storage) {
  const char* name = going.name.c_str();
  if (storage == nullptr) {
    if (unlinkat(folder.fd(), name, 0) != 0 && errno != ENOENT) {
      throw std::runtime_error(std::string("cannot delete ") + name);
    }
    return;
  }
  if (renameat2(folder.fd(), name, storage->dir.get(), name, RENAME_NOREPLACE) == 0) return;
  if (errno != EXDEV) throw std::runtime_error(std::string("cannot move ") + name);
  CopyAcross(folder, going.name, going.st, *storage);
  if (unlinkat(folder.fd(), name, 0) != 0) {
    throw std::runtime_error(std::string("cannot delete ") + name);
  }
}

// One directory: the listing rebuilt and placed, then its files disposed of.
void Cull(const Settings& settings, int dataDir, const char* directoryRecord, std::time_t now,
          Storage* storage) {
  const std::string name = Text(directoryRecord + 41, 9);
  const auto listing = ReadWhole(dataDir, name + ".DIR");
  if (!listing || listing->size() < kUploadsRec) return;
  const auto ext = settings.ext ? ReadWhole(dataDir, name + ".EXT") : std::nullopt;
  Folder folder(HostDir(Text(directoryRecord + 50, 81)));

  std::string rebuilt = listing->substr(0, kUploadsRec);
  std::unordered_set<std::string> kept;
  std::vector<Going> going;
  std::uint32_t count = 0;
  const std::int64_t cutOff = static_cast<std::int64_t>(now) - settings.days * kDay;
  const std::size_t records = listing->size() / kUploadsRec;
  for (std::size_t k = 1; k < records; ++k) {
    const char* record = listing->data() + k * kUploadsRec;
    std::string file;
    for (const char c : Text(record, 13)) {
      if (c != ' ') file += c;
    }
    bool keep = true;
    struct stat st {};
    if (settings.missing) {
      keep = folder.Has(file);
    } else {
      std::int64_t age = Field<std::uint32_t>(record, 136);
      std::optional<std::string> onDisk;
      bool looked = false;
      if (settings.trueDate) {
        onDisk = folder.Look(file, st);
        looked = true;
        if (onDisk) age = st.st_mtim.tv_sec;
      }
      if (cutOff > age && Field<std::uint16_t>(record, 128) < settings.downloads) {
        if (!looked) onDisk = folder.Look(file, st);
        const bool readOnly = onDisk && (st.st_mode & S_IWUSR) == 0;
        const bool refused = onDisk && storage != nullptr && storage->taken.count(Upper(*onDisk));
        keep = readOnly || refused;
        if (onDisk && !keep) {
          if (storage != nullptr) storage->taken.insert(Upper(*onDisk));
          going.push_back({*onDisk, st});
        }
      }
    }
    if (!keep) continue;
    rebuilt.append(record, kUploadsRec);
    kept.insert(Text(record, 13));
    ++count;
  }
  std::memcpy(rebuilt.data() + 140, &count, sizeof count);

  Replace(dataDir, name + ".DIR", rebuilt);
  if (ext) {
    std::string rebuiltExt;
    std::unordered_set<std::string> copied;
    for (std::size_t at = 0; at + kExtHeader <= ext->size();) {
      const std::string entryName = Text(ext->data() + at, 13);
      const std::size_t size = kExtHeader + Field<std::uint16_t>(ext->data() + at, 13);
      if (kept.count(entryName) != 0 && copied.insert(entryName).second) {
        rebuiltExt.append(*ext, at, size);
      }
      at += size;
    }
    Replace(dataDir, name + ".EXT", rebuiltExt);
  }
  // The new names last before a file goes on their word; where none goes, they need not yet.
  if (!going.empty() && fsync(dataDir) != 0) {
    throw std::runtime_error("cannot sync the data directory");
  }
  for (const Going& file : going) Dispose(folder, file, storage);
}

Settings Parse(int argc, char** argv) {
  Settings settings;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--days" && i + 1 < argc) {
      settings.days = std::strtoll(argv[++i], nullptr, 10);
    } else if (arg == "--downloads" && i + 1 < argc) {
      settings.downloads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--missing") {
      settings.missing = true;
    } else if (arg == "--true-date") {
      settings.trueDate = true;
    } else if (arg == "--no-ext") {
      settings.ext = false;
    } else if (arg == "--move" && i + 1 < argc) {
      settings.moveTo = argv[++i];
    } else if (settings.mainDir.empty() && arg[0] != '-') {
      settings.mainDir = arg;
    } else {
      throw std::invalid_argument(
          "usage: floor MAIN_DIR [--days D] [--downloads N] [--missing] [--true-date] [--no-ext] "
          "[--move DIR]");
    }
  }
  if (settings.mainDir.empty()) throw std::invalid_argument("usage: floor MAIN_DIR [...]");
  return settings;
}

std::optional<Storage> OpenStorage(const Settings& settings) {
  if (settings.moveTo.empty()) return std::nullopt;
  Storage storage;
  storage.dir = OpenDir(settings.moveTo);
  for (const auto& [folded, name] : FoldedNames(storage.dir.get())) storage.taken.insert(folded);
  return storage;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = Parse(argc, argv);
    const Fd dataDir = OpenDir(DataDirectory(settings));
    std::optional<Storage> storage = OpenStorage(settings);
    const auto dirs = ReadWhole(dataDir.get(), "DIRS.DAT");
    if (!dirs) throw std::runtime_error("no DIRS.DAT");
    const std::time_t now = std::time(nullptr);
    for (std::size_t at = 0; at + kDirectoryRec <= dirs->size(); at += kDirectoryRec) {
      Cull(settings, dataDir.get(), dirs->data() + at, now, storage ? &*storage : nullptr);
    }
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "floor: %s\n", error.what());
    return 1;
  }
}
