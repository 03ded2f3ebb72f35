// Names a host that tells letter case apart can hold in several spellings: a leftover MISC.DIR
// beside WWIV 5's misc.dir, or DUP.ZIP beside dup.zip. The platform finds a name in any case but
// never guesses among several; here the spelling WWIV itself reads is asked for by name, so that
// the run works on the very file the BBS uses and never on its twin.
#include <cerrno>
#include <set>
#include <string>
#include <string_view>

#include "culler.h"
#include "dos.h"

namespace {

// The last component of a path.
std::string_view LastName(std::string_view path) {
  const std::size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

// True when `path` names a file spelt exactly so on the host.
bool SpeltSo(const std::string& path) {
  std::string host;
  return dos::HostPath(path.c_str(), host) && LastName(host) == LastName(path) &&
         dos::Exists(path.c_str()) == 0;
}

// The files whose twins were named in the log already, upper-cased.
std::set<std::string> twinsLogged;

// Names in the log, once, each other spelling of the file `read`, the one the BBS `reads`
// ("reads" a listing, "opens" a listed file).
void LogTwins(const std::string& read, const char* reads) {
  if (!twinsLogged.insert(UpperAscii(read)).second) return;
  const std::string_view name = LastName(read);
  const std::string folder = read.substr(0, read.size() - name.size());
  const std::string pattern = InFolder(DirectoryForm(folder.c_str()), name);
  dos::FindData found{};
  for (int more = dos::FindFirst(pattern.c_str(), dos::kHidden | dos::kSystem, found); more == 0;
       more = dos::FindNext(found)) {
    if (name == found.name) continue;
    Log("%s%s lies beside %s, which the BBS %s: it is left as it is.", folder.c_str(), found.name,
        read.c_str(), reads);
  }
}

}  // namespace

bool Wwiv5DataDirectory() {
  static std::string askedOf;
  static bool wwiv5 = false;
  if (askedOf != DataDir) {
    askedOf = DataDir;
    wwiv5 = dos::Exists(InFolder(DataDir, kWwiv5Directories).c_str()) == 0 ||
            SpeltSo(InFolder(DataDir, "dirs.dat"));
  }
  return wwiv5;
}

bool SpeltSeveralWays(const char* Path) {
  std::string host;
  if (dos::HostPath(Path, host)) return false;
  const int error = errno;
  const std::string_view path = Path;
  const std::size_t cut = path.find_last_of("\\/");
  const std::string folder(cut == std::string_view::npos ? "." : path.substr(0, cut + 1));
  // Only a name is in doubt, not the drive or the folder before it.
  return error == ENOENT && dos::HostPath(DirectoryForm(folder.c_str()).c_str(), host);
}

std::string DataListing(std::string_view Name, const char* Kind) {
  std::string asBuilt = std::string(DataDir).append(Name).append(Kind);
  if (!SpeltSeveralWays(asBuilt.c_str())) return asBuilt;
  // WWIV 5 keeps the stored name and a lower-case extension; a DOS-era BBS reads names as DOS
  // does, in upper case.
  std::string wwiv =
      std::string(DataDir) + (Wwiv5DataDirectory() ? std::string(Name) + LowerAscii(Kind)
                                                   : UpperAscii(std::string(Name) + Kind));
  if (!SpeltSo(wwiv)) return asBuilt;
  LogTwins(wwiv, "reads");
  return wwiv;
}

std::string ListedFileAsOpened(std::string_view Folder, const char* Stored) {
  const std::string name = StripSpace(Stored);
  std::string asListed = InFolder(Folder, name);
  // WWIV 5 opens a listed file by its name in lower case: where that spelling is on disk beside
  // others, it is the listed file. A DOS-era BBS opens the name as listed.
  if (!Wwiv5DataDirectory()) return asListed;
  const std::string lower = LowerAscii(name);
  std::string host;
  if (lower == name || (dos::HostPath(asListed.c_str(), host) && LastName(host) == lower)) {
    return asListed;
  }
  // The lower-case spelling beside the listed one is the file; without it, several other
  // spellings leave the file in doubt (and the path that says so refuses it).
  std::string wwiv = InFolder(Folder, lower);
  if (SpeltSo(wwiv)) {
    LogTwins(wwiv, "opens");
    return wwiv;
  }
  return SpeltSeveralWays(wwiv.c_str()) ? wwiv : asListed;
}
