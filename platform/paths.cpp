// DOS paths on the host: drives mapped through DOS_DRIVE_X, names matched without letter case.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dos.h"
#include "hostfs.h"

namespace dos {
namespace detail {

bool DriveRoot(char letter, std::string& root) {
  const char upper = AsciiUpper(letter);
  if (upper < 'A' || upper > 'Z') {
    errno = ENOENT;
    return false;
  }
  const char name[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', upper, '\0'};
  const char* value = std::getenv(name);
  // A relative mapping would name another place after every change of directory.
  if (value == nullptr || value[0] != '/') {
    errno = ENOENT;
    return false;
  }
  root = value;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return true;
}

std::string JoinHost(const std::string& dir, std::string_view name) {
  std::string joined = dir;
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += name;
  return joined;
}

}  // namespace detail

namespace {

using detail::DriveOf;
using detail::IsSeparator;

bool HostCurrentDir(std::string& cwd) {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer) == nullptr) return false;
  cwd = buffer;
  return true;
}

bool Holds(const std::string& dir, const std::string& path) {
  if (dir == "/") return true;
  return path.compare(0, dir.size(), dir) == 0 &&
         (path.size() == dir.size() || path[dir.size()] == '/');
}

struct Drive {
  char letter = 0;
  std::string root;  // canonical, as getcwd spells the same directory
};

// The current drive: the mapped drive whose host directory holds `cwd`, the deepest one when
// several do (the lowest letter among equals). False when no mapped drive holds it.
bool CurrentDrive(const std::string& cwd, Drive& current) {
  detail::ErrnoGuard keepErrno;
  bool found = false;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root;
    char canonical[PATH_MAX];
    if (!detail::DriveRoot(letter, root) || realpath(root.c_str(), canonical) == nullptr) continue;
    if (!Holds(canonical, cwd)) continue;
    if (!found || std::strlen(canonical) > current.root.size()) {
      current = {letter, canonical};
      found = true;
    }
  }
  return found;
}

using detail::HasHighBytes;
using detail::Lookup;

// Looks `name` up in the host directory `dir`: the exact name when it exists (one lstat),
// otherwise through the directory's index. `hostName` gets the name found, or `name` itself when
// there is none.
Lookup FindAsSpelt(const std::string& dir, std::string_view name, std::string& hostName) {
  hostName = name;
  Lookup lookup;
  if (name.size() <= NAME_MAX && detail::FindByStamps(dir, name, hostName, lookup)) return lookup;
  struct stat st;
  if (lstat(detail::JoinHost(dir, name).c_str(), &st) == 0) return Lookup::kFound;
  if (errno != ENOENT) return Lookup::kMissing;  // not a directory, no access: the caller's error
  return detail::FindVariant(dir, name, hostName);
}

// A name a DOS listing gives in code page 437 names a file this host may spell in UTF-8, copied
// through a tool that converts (and the other way): on a miss, each other spelling is looked up
// the same way. errno stays as the lookup of the name itself left it.
Lookup FindEntry(const std::string& dir, std::string_view name, std::string& hostName) {
  const Lookup lookup = FindAsSpelt(dir, name, hostName);
  if (lookup != Lookup::kMissing || errno != ENOENT) return lookup;
  for (const std::string& other : OtherCodePageSpellings(std::string(name))) {
    std::string found;
    Lookup there;
    {
      detail::ErrnoGuard keepErrno;
      there = FindAsSpelt(dir, other, found);
    }
    // Found in the other spelling, or ambiguous there: that decides.
    if (there != Lookup::kMissing) {
      hostName = found;
      return there;
    }
  }
  return lookup;
}

void DropLastComponent(std::string& path) {
  const std::size_t slash = path.rfind('/');
  path.erase(slash == 0 ? 1 : slash);
}

// Where a DOS path starts on the host: `start` is the directory its first component is looked up
// in, `floor` the host directory that ".." never leaves (the drive's root, or the host's '/').
struct Origin {
  std::string start;
  std::string floor;
};

bool OriginOf(const char* dosPath, const char*& rest, Origin& origin) {
  const char letter = DriveOf(dosPath);
  rest = letter ? dosPath + 2 : dosPath;
  const bool rooted = IsSeparator(rest[0]);
  const bool climbs = std::strstr(rest, "..") != nullptr;

  if (letter != 0) {
    std::string root;
    if (!detail::DriveRoot(letter, root)) return false;
    origin.floor = root;
    origin.start = std::move(root);
    if (rooted) return true;
    // "C:NAME" is relative to the current directory when that is on drive C, else to its root.
    std::string cwd;
    Drive current;
    if (HostCurrentDir(cwd) && CurrentDrive(cwd, current) && current.letter == letter) {
      origin = {cwd, current.root};
    }
    return true;
  }

  std::string cwd;
  if (!HostCurrentDir(cwd)) return false;
  if (!rooted && !climbs) {
    origin = {cwd, "/"};  // the floor is never consulted
    return true;
  }
  Drive current;
  const std::string floor = CurrentDrive(cwd, current) ? current.root : "/";
  origin = {rooted ? floor : cwd, floor};
  return true;
}

using detail::Components;

// Appends the components of `rest` to `path`, each matched against the host directory it is in,
// until one is missing; that one and those after it are kept as given.
bool WalkComponents(const char* rest, const std::string& floor, std::string& path) {
  bool missing = false;
  for (const std::string_view component : Components(rest)) {
    if (component == "..") {
      // As on DOS: there is no parent of a missing directory, nor of the drive's root.
      if (missing || path.size() <= floor.size()) {
        errno = ENOENT;
        return false;
      }
      DropLastComponent(path);
      continue;
    }
    std::string hostName(component);
    if (!missing) {
      const Lookup lookup = FindEntry(path, component, hostName);
      if (lookup == Lookup::kAmbiguous) {
        errno = ENOENT;  // never guess which of several files a name is meant for
        return false;
      }
      missing = lookup == Lookup::kMissing;
    }
    path = detail::JoinHost(path, hostName);
  }
  return true;
}

struct LastResolved {
  std::string host;
  detail::Known known = detail::Known::kNothing;
  struct stat st {};
  bool listed = false;  // found in an index kept true, unlooked (known is kNothing then)
};
LastResolved lastResolved;

// What a walk found of the entry `host`, for the service that calls it next (kept in place, so
// that the path's room is used again).
void Remember(const std::string& host, detail::Known known, const struct stat& st = {}) {
  lastResolved.host = host;
  lastResolved.known = known;
  lastResolved.st = st;
  lastResolved.listed = false;
}

// The walk found `host` in an index whose table is true, without looking at it.
void RememberListed(const std::string& host) {
  Remember(host, detail::Known::kNothing);
  lastResolved.listed = true;
}

// Whether the walk going on is HostPathToActOn's, and whether its last name was found unlooked.
bool toActOn = false;
bool lastUnlooked = false;

// The folder of the last walk through known directories whose every name but the last was found
// spelt as given, so that the next path into the same folder (the files of one listing, one after
// another) looks up only its last name. While that folder is known by its path, the path leads
// there with every name on the way spelt so on disk, and a name spelt exactly as given is the
// one any walk finds: the walk would end in the same folder.
struct KnownFolder {
  std::string start;  // where the walk began
  std::string given;  // the path up to its last name, as given
  std::string host;   // the folder it led to
};
KnownFolder knownFolder;

// After a known walk from `start` along the components of `rest`, whose folder `host` was found
// with every name spelt as given: remembered for the next path into it.
void RememberKnownFolder(const std::string& start, const char* rest, std::string_view last,
                         std::string_view host) {
  const std::string_view given(rest, static_cast<std::size_t>(last.data() - rest));
  if (knownFolder.host == host && knownFolder.given == given && knownFolder.start == start) return;
  knownFolder.start = start;
  knownFolder.given = given;
  knownFolder.host = host;
}

// The walk made through directories known by their paths (dirindex.cpp), whose indexes answer
// without asking the kernel: a name missing or found then costs nothing (the caller's service
// makes its own look at a found one, and a caller that needs only the path makes none). False,
// with the walk's error, for an ambiguous name; `done` is false when a directory on the way is
// not known so. `rest`, where given, is the path the components are of: a walk that found every
// name before the last spelt so is remembered as knownFolder.
bool KnownWalk(std::span<const std::string_view> components, std::string& path, bool& done,
               const char* rest = nullptr, const std::string* from = nullptr) {
  std::string walked = from != nullptr ? *from : path;
  bool missing = false;
  bool folderAsGiven = true;  // every name before the last found, spelt as given
  std::size_t folder = 0;     // the length of the folder part of `walked`
  detail::Seen seen;          // of the last name, where its folder had to look at it
  for (std::size_t i = 0; i < components.size(); ++i) {
    const std::string_view component = components[i];
    // A name too long for the host is the walk's business: its error is not "missing".
    if (component.size() > NAME_MAX) return true;
    std::string hostName(component);
    if (!missing) {
      Lookup lookup;
      seen = {};
      if (!detail::FindKnown(walked, component, hostName, lookup, &seen, !toActOn)) return true;
      if (lookup == Lookup::kAmbiguous) {
        errno = ENOENT;  // never guess which of several files a name is meant for
        return false;
      }
      missing = lookup == Lookup::kMissing;
      if (missing && HasHighBytes(component)) return true;  // the walk tries its other spellings
    }
    if (i + 1 < components.size())
      folderAsGiven = folderAsGiven && !missing && hostName == component;
    folder = walked.size();
    if (walked.empty() || walked.back() != '/') walked += '/';
    walked += hostName;
  }
  if (rest != nullptr && folderAsGiven && !components.empty()) {
    RememberKnownFolder(path, rest, components.back(), std::string_view(walked).substr(0, folder));
  }
  if (missing) {
    Remember(walked, detail::Known::kMissing);
  } else if (seen.looked) {
    Remember(walked, detail::Known::kStat, seen.st);
  } else if (!seen.unlooked) {
    RememberListed(walked);
  }
  lastUnlooked = !missing && seen.unlooked;
  path = std::move(walked);
  done = true;
  return true;
}

// The known walk of a path into knownFolder, from the same start: its last name alone is looked up
// there. `done` is false, with nothing looked up, where the path leads elsewhere, and where that
// folder is no longer known by its path.
bool KnownFolderWalk(const char* rest, std::string& path, bool& done) {
  if (knownFolder.host.empty() || path != knownFolder.start) return true;
  const std::string_view whole(rest);
  if (!whole.starts_with(knownFolder.given)) return true;
  const std::string_view tail = whole.substr(knownFolder.given.size());
  if (tail.empty() || tail.find_first_of("\\/") != std::string_view::npos) return true;
  const std::string_view name = detail::DosName(tail);
  if (name == "." || name == "..") return true;
  return KnownWalk(std::span(&name, 1), path, done, nullptr, &knownFolder.host);
}

// The host folder, spelt as a DOS path gave it, that the last short walk found missing: a folder
// in another case on disk (the walk finds it), or one that is not there. Only a hint: the walk
// decides either way.
std::string parentNotAsSpelt;

// The folder the last full walk found for such a path: spelt as the path gave it and as on disk.
struct Respelt {
  std::string asGiven;
  std::string host;
};
Respelt respelt;

// The end of a short walk that looked up its last name in `parent`.
bool Resolved(const std::string& parent, const std::string& hostName, Lookup lookup,
              std::string& path, bool& done) {
  if (lookup == Lookup::kAmbiguous) {
    errno = ENOENT;  // never guess which of several files a name is meant for
    return false;
  }
  path = detail::JoinHost(parent, hostName);
  if (lookup == Lookup::kMissing) Remember(path, detail::Known::kMissing);
  if (lookup == Lookup::kFound) RememberListed(path);
  done = true;
  return true;
}

// The walk again through the folder it last found for a folder not spelt as on disk, where the
// indexes kept by time stamps answer (no watches): a name spelt as on disk needs no look of its
// own (the look at the folder at the end finds the path there, and the name spelt exactly wins
// over any other), each other one a look at the folder that holds it, which must still give the
// name found before, and the last name a look at its folder. Without such indexes, or where any
// look finds something else, `done` stays false and the walk decides.
bool RespeltWalk(const std::vector<std::string_view>& components, std::string& path, bool& done) {
  std::string at = path;
  std::string_view host(respelt.host);
  if (!host.starts_with(at)) return true;
  host.remove_prefix(at.size());
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    if (host.starts_with('/')) host.remove_prefix(1);
    const std::string_view hostName = host.substr(0, host.find('/'));
    host.remove_prefix(hostName.size());
    if (hostName.empty() || hostName.size() > NAME_MAX) return true;
    if (hostName != components[i]) {
      std::string found;
      Lookup lookup;
      if (!detail::FindByStamps(at, components[i], found, lookup) || lookup != Lookup::kFound ||
          found != hostName) {
        return true;
      }
    }
    at = detail::JoinHost(at, hostName);
  }
  if (!host.empty() || at != respelt.host || components.back().size() > NAME_MAX) return true;
  std::string hostName;
  Lookup lookup;
  if (!detail::FindByStamps(at, components.back(), hostName, lookup)) return true;
  return Resolved(at, hostName, lookup, path, done);
}

// The folder whose names the last walks found spelt as on disk, one after another, and how many.
struct ExactHits {
  std::string folder;
  unsigned count = 0;
};
ExactHits exactHits;
// So many names found as spelt in a row have their folder watched and indexed (dirindex.cpp):
// from then on a lookup there asks the kernel nothing, where each cost an lstat.
constexpr unsigned kExactHitsBeforeIndex = 32;

void FoundAsSpelt(const std::string& folder) {
  if (exactHits.folder != folder) {
    exactHits = {folder, 0};
  }
  if (++exactHits.count == kExactHitsBeforeIndex) detail::IndexWatched(folder);
}

// The walk's result found in fewer steps, for the commonest cases: through known directories (see
// above), or else a path spelt exactly as on disk costs one lstat, and one whose directories are
// (a file missing, or named in another case) an lstat of its directory and a lookup of the last
// name alone. False, with the walk's error, for an ambiguous name; `done` is false when the walk
// must decide.
bool ShortWalk(const char* rest, std::string& path, bool& done) {
  done = false;
  if (!KnownFolderWalk(rest, path, done)) return false;
  if (done) return true;
  const std::vector<std::string_view> components = Components(rest);
  // A parent is the walk's business.
  if (std::find(components.begin(), components.end(), "..") != components.end()) return true;
  if (!components.empty()) {
    if (!KnownWalk(components, path, done, rest)) return false;
    if (done) return true;
  }
  std::string parent = path;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    parent = detail::JoinHost(parent, components[i]);
  }
  // A folder spelt as on disk whose index is kept by time stamps: one stat of it.
  std::string hostName;
  Lookup lookup;
  // A name past ASCII that is missing as spelt is left to the walk, which tries its other
  // spellings.
  const bool otherSpellings = !components.empty() && HasHighBytes(components.back());
  if (!components.empty() && components.back().size() <= NAME_MAX &&
      detail::FindByStamps(parent, components.back(), hostName, lookup) &&
      !(otherSpellings && lookup == Lookup::kMissing)) {
    return Resolved(parent, hostName, lookup, path, done);
  }
  // A folder not spelt as on disk the last time is left to the walk at once, unless the folder
  // the walk found for it then can be looked at again in fewer steps.
  if (!components.empty() && parent == respelt.asGiven && !RespeltWalk(components, path, done)) {
    return false;
  }
  if (done) return true;
  if (!components.empty() && parent == parentNotAsSpelt) return true;
  std::string exact = path;
  for (const std::string_view component : components) exact = detail::JoinHost(exact, component);
  struct stat st;
  if (lstat(exact.c_str(), &st) == 0) {
    Remember(exact, detail::Known::kStat, st);
    path = std::move(exact);
    done = true;
    if (!components.empty()) FoundAsSpelt(parent);
    return true;
  }
  if (errno != ENOENT || components.empty()) return true;
  // The folder itself is looked at by its index's own look, where the folder is opened.
  int folderError = 0;
  lookup = detail::FindVariant(parent, components.back(), hostName, &folderError);
  if (folderError != 0) {
    if (folderError == ENOENT) parentNotAsSpelt = parent;
    return true;
  }
  if (otherSpellings && lookup == Lookup::kMissing) return true;
  return Resolved(parent, hostName, lookup, path, done);
}

void ToDosForm(const Drive& drive, const std::string& cwd, std::string& dosForm) {
  dosForm = {drive.letter, ':', '\\'};
  std::string_view below(cwd);
  below.remove_prefix(drive.root == "/" ? 1 : drive.root.size());
  if (!below.empty() && below.front() == '/') below.remove_prefix(1);
  for (const char c : below) dosForm += c == '/' ? '\\' : detail::AsciiUpper(c);
}

// After a full walk from `start` along `rest` to `hostPath`: the folder it found, where the path
// spelt it otherwise.
void RememberRespelt(const std::string& start, const char* rest, const std::string& hostPath) {
  const std::vector<std::string_view> components = Components(rest);
  if (components.empty() ||
      std::find(components.begin(), components.end(), "..") != components.end()) {
    return;
  }
  std::string asGiven = start;
  for (std::size_t i = 0; i + 1 < components.size(); ++i) {
    asGiven = detail::JoinHost(asGiven, components[i]);
  }
  const std::size_t slash = hostPath.rfind('/');
  std::string host = slash == 0 ? "/" : hostPath.substr(0, slash);
  if (asGiven == host || asGiven.size() != host.size()) return;
  respelt = {std::move(asGiven), std::move(host)};
}

}  // namespace

namespace detail {

Known LastLookup(const std::string& hostPath, struct stat& st) {
  if (lastResolved.known == Known::kNothing || lastResolved.host != hostPath)
    return Known::kNothing;
  st = lastResolved.st;
  return lastResolved.known;
}

bool LastListed(const std::string& hostPath) {
  return lastResolved.listed && lastResolved.host == hostPath;
}

}  // namespace detail

bool HostPath(const char* dosPath, std::string& hostPath) {
  if (dosPath == nullptr || dosPath[0] == '\0') {
    errno = ENOENT;
    return false;
  }
  const char* rest = nullptr;
  Origin origin;
  if (!OriginOf(dosPath, rest, origin)) return false;
  lastResolved.known = detail::Known::kNothing;
  lastResolved.listed = false;
  lastUnlooked = false;
  detail::NewWalk();
  std::string path = std::move(origin.start);
  bool done = false;
  if (!ShortWalk(rest, path, done)) return false;
  if (!done) {
    const std::string start = path;
    if (!WalkComponents(rest, origin.floor, path)) return false;
    RememberRespelt(start, rest, path);
  }
  // The folder is now spelt as on disk: the short walk will do again.
  if (!parentNotAsSpelt.empty() && path.starts_with(parentNotAsSpelt) &&
      path.rfind('/') == parentNotAsSpelt.size()) {
    parentNotAsSpelt.clear();
  }
  hostPath = std::move(path);
  return true;
}

namespace detail {

bool HostPathToActOn(const char* dosPath, std::string& hostPath, bool& unlooked) {
  toActOn = true;
  const bool found = HostPath(dosPath, hostPath);
  toActOn = false;
  unlooked = found && lastUnlooked;
  return found;
}

}  // namespace detail

bool GetCurrentDir(char* buffer, std::size_t size) {
  std::string cwd;
  // No buffer is refused before the host is asked.
  if (!detail::CopyOut("", buffer, size) || !HostCurrentDir(cwd)) return false;
  Drive current;
  std::string reported = cwd;
  if (CurrentDrive(cwd, current)) ToDosForm(current, cwd, reported);
  return detail::CopyOut(reported, buffer, size);
}

int ChangeDir(const char* path) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  return chdir(host.c_str());
}

bool SameFile(const char* pathA, const char* pathB) {
  std::string hostA;
  std::string hostB;
  struct stat a;
  struct stat b;
  return HostPath(pathA, hostA) && HostPath(pathB, hostB) && stat(hostA.c_str(), &a) == 0 &&
         stat(hostB.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace dos
