// floor: the I/O a cull cannot do without, and nothing else. The benchmark runs it beside culler
// on the same tree: its time is the floor culler's time is measured against.
//
//   floor MAIN_DIR [--days D] [--downloads N] [--missing] [--move HOST_DIR]
//
// MAIN_DIR is a BBS main directory as mkbbs writes it (CHAIN.TXT line 18 names the data
// directory; drive letters map through DOS_DRIVE_X). For every directory of DIRS.DAT the floor
// reads the .DIR and the .EXT whole, judges each record as culler does by default (older than D
// days and downloaded fewer than N times; with --missing, as /X does: missing on disk), unlinks the
// files that go, and writes the rebuilt .DIR and .EXT into MAIN_DIR. At the end it copies them
// over the data directory's the way a copy that must not lose a listing has to (a temporary file,
// fsync, rename, then the directory's fsync), and deletes them from MAIN_DIR.
//
// With --move the files that go are renamed into HOST_DIR instead (on the same file system as
// the tree), a name already there refused and the file and its entry left as they are, as /M
// does.
//
// A name not spelt as on disk costs the floor one read of its directory, the least any
// case-insensitive lookup can cost; so does knowing which files are missing.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

std::string ReadWhole(const std::string& path, bool mayBeMissing = false) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (mayBeMissing && errno == ENOENT) return {};
    throw std::runtime_error("cannot open " + path);
  }
  struct stat st;
  std::string bytes;
  if (fstat(fd, &st) == 0) bytes.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t got = read(fd, bytes.data() + done, bytes.size() - done);
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  bytes.resize(done);
  return bytes;
}

void WriteWhole(const std::string& path, const std::string& bytes, bool sync) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<std::size_t>(put);
  }
  if ((sync && fsync(fd) != 0) || close(fd) != 0) throw std::runtime_error("cannot write " + path);
}

// The names of a host directory by their upper-cased form.
std::unordered_map<std::string, std::string> FoldedNames(const std::string& dir) {
  std::unordered_map<std::string, std::string> names;
  if (DIR* listing = opendir(dir.c_str())) {
    while (const dirent* entry = readdir(listing))
      names.emplace(Upper(entry->d_name), entry->d_name);
    closedir(listing);
  }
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
      const auto names = FoldedNames(host.empty() ? "/" : host);
      const auto found = names.find(Upper(part));
      if (found != names.end()) next = host + "/" + found->second;
    }
    host = next;
  }
  return host;
}

std::string DataDirectory(const Settings& settings) {
  const std::string chain = ReadWhole(settings.mainDir + "/CHAIN.TXT");
  std::size_t start = 0;
  for (int line = 1; line < 18; ++line) start = chain.find('\n', start) + 1;
  std::string dataDir = chain.substr(start, chain.find_first_of("\r\n", start) - start);
  return HostDir(dataDir);
}

// Unlinks the file at `path`, or with --move renames it into storage as `name` unless that name
// is taken. 0 or -1 with errno (EEXIST: refused, the file stays and so does its entry).
int Dispose(const Settings& settings, const std::string& path, const std::string& name) {
  if (settings.moveTo.empty()) return unlink(path.c_str());
  const std::string target = settings.moveTo + "/" + name;
  return renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
}

// One directory: the files that go are unlinked (or moved), the rebuilt listing and descriptions
// written into the main directory. Returns their names there.
std::vector<std::string> Rebuild(const Settings& settings, const std::string& dataDir,
                                 const char* directoryRecord, std::time_t now) {
  const std::string name = Text(directoryRecord + 41, 9);
  const std::string filesDir = HostDir(Text(directoryRecord + 50, 81));
  const std::string listing = ReadWhole(dataDir + "/" + name + ".DIR");
  const std::string ext = ReadWhole(dataDir + "/" + name + ".EXT", true);
  if (listing.size() < kUploadsRec) return {};

  std::unordered_map<std::string, std::string> onDisk;
  bool read = false;
  const auto realName = [&](const std::string& listed) -> const std::string* {
    if (!read) onDisk = FoldedNames(filesDir);
    read = true;
    const auto found = onDisk.find(Upper(listed));
    return found == onDisk.end() ? nullptr : &found->second;
  };

  std::string rebuilt = listing.substr(0, kUploadsRec);
  std::unordered_set<std::string> kept;
  std::uint32_t count = 0;
  const std::int64_t cutOff = static_cast<std::int64_t>(now) - settings.days * kDay;
  const std::size_t records = listing.size() / kUploadsRec;
  for (std::size_t k = 1; k < records; ++k) {
    const char* record = listing.data() + k * kUploadsRec;
    std::string file;
    for (const char c : Text(record, 13)) {
      if (c != ' ') file += c;
    }
    bool keep = true;
    if (settings.missing) {
      keep = realName(file) != nullptr;
    } else if (cutOff > Field<std::uint32_t>(record, 136) &&
               Field<std::uint16_t>(record, 128) < settings.downloads) {
      const std::string path = filesDir + "/" + file;
      int disposed = Dispose(settings, path, file);
      if (disposed != 0 && errno == ENOENT) {
        const std::string* real = realName(file);
        disposed = real == nullptr ? 0 : Dispose(settings, filesDir + "/" + *real, *real);
      }
      keep = disposed != 0 && errno == EEXIST;
    }
    if (!keep) continue;
    rebuilt.append(record, kUploadsRec);
    kept.insert(Text(record, 13));
    ++count;
  }
  std::memcpy(rebuilt.data() + 140, &count, sizeof count);

  std::string rebuiltExt;
  std::unordered_set<std::string> copied;
  for (std::size_t at = 0; at + kExtHeader <= ext.size();) {
    const std::string entryName = Text(ext.data() + at, 13);
    const std::size_t size = kExtHeader + Field<std::uint16_t>(ext.data() + at, 13);
    if (kept.count(entryName) != 0 && copied.insert(entryName).second) {
      rebuiltExt.append(ext, at, size);
    }
    at += size;
  }

  std::vector<std::string> written{name + ".DIR"};
  WriteWhole(settings.mainDir + "/" + written.back(), rebuilt, false);
  if (!rebuiltExt.empty()) {
    written.push_back(name + ".EXT");
    WriteWhole(settings.mainDir + "/" + written.back(), rebuiltExt, false);
  }
  return written;
}

void CopyBack(const Settings& settings, const std::string& dataDir,
              const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string work = settings.mainDir + "/" + name;
    const std::string target = dataDir + "/" + name;
    WriteWhole(target + ".TMP", ReadWhole(work), true);
    if (rename((target + ".TMP").c_str(), target.c_str()) != 0) {
      throw std::runtime_error("cannot replace " + target);
    }
    unlink(work.c_str());
  }
  const int dir = open(dataDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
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
    } else if (arg == "--move" && i + 1 < argc) {
      settings.moveTo = argv[++i];
    } else if (settings.mainDir.empty() && arg[0] != '-') {
      settings.mainDir = arg;
    } else {
      throw std::invalid_argument(
          "usage: floor MAIN_DIR [--days D] [--downloads N] [--missing] [--move DIR]");
    }
  }
  if (settings.mainDir.empty()) throw std::invalid_argument("usage: floor MAIN_DIR [...]");
  return settings;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Settings settings = Parse(argc, argv);
    const std::string dataDir = DataDirectory(settings);
    const std::string dirs = ReadWhole(dataDir + "/DIRS.DAT");
    const std::time_t now = std::time(nullptr);
    std::vector<std::string> written;
    for (std::size_t at = 0; at + kDirectoryRec <= dirs.size(); at += kDirectoryRec) {
      for (std::string& name : Rebuild(settings, dataDir, dirs.data() + at, now)) {
        written.push_back(std::move(name));
      }
    }
    CopyBack(settings, dataDir, written);
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "floor: %s\n", error.what());
    return 1;
  }
}
