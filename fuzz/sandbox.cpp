/*
 * Builds a temporary folder that stands for drive C: and gives the fuzz targets the means to fill,
 * read and check it. Enter comes first, because it sets root, from which the other host paths are
 * made and by which sandbox handles are recognised. ResetRun then points the program's settings
 * into that folder for each input. A run that ends through bye comes back to the target as an
 * Ended exception, and a broken property aborts the process in Require.
 */
#include "sandbox.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "dos.h"

namespace fs = std::filesystem;

// The end of a run, caught by the target instead of ending the process.
void bye(unsigned char ErrorNumber, const char* ErrorText, ...) {
  char reason[kMessageSize];
  va_list args;
  va_start(args, ErrorText);
  std::vsnprintf(reason, sizeof reason, ErrorText, args);
  // The argument list must be closed before the throw, which leaves the function at once.
  va_end(args);
  Log("    Reason: %s", reason);
  throw fuzz::Ended{ErrorNumber};
}

namespace fuzz {
namespace {

std::string root;

// What a handle is open on: a host path, or "pipe:[...]" and the like.
std::string OpenOn(int handle) {
  char link[64];
  char target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", handle);
  // readlink adds no terminator, so the string is built from the returned length. A failure gives
  // an empty string, which matches no sandbox path.
  const ssize_t length = readlink(link, target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<std::size_t>(length)) : std::string();
}

// The handles open on files of the sandbox; the fuzzer's own pipes and files are not looked at.
std::set<int> SandboxHandles() {
  std::set<int> handles;
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return handles;
  const int own = dirfd(listing);
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int handle = std::atoi(entry->d_name);
    // The handle of this scan is closed before the set is returned, so it is left out. The slash
    // after root keeps a folder whose name merely begins like the sandbox's from matching.
    if (handle != own && OpenOn(handle).starts_with(root + "/")) handles.insert(handle);
  }
  closedir(listing);
  return handles;
}

// Mappings inherited from the environment would let a DOS path reach host folders outside the
// sandbox. Enter maps C: only after this.
void UnmapEveryDrive() {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    const char name[] = {'D', 'O', 'S', '_', 'D', 'R', 'I', 'V', 'E', '_', letter, '\0'};
    unsetenv(name);
  }
}

}  // namespace

const std::string& Root() { return root; }
std::string MainDir() { return root + "/BBS"; }
std::string DataDir() { return root + "/BBS/DATA"; }
std::string FilesDir(const std::string& directory) { return root + "/BBS/FILES/" + directory; }

void Enter() {
  if (!root.empty()) return;
  const char* temporary = std::getenv("TMPDIR");
  std::string folder =
      std::string(temporary != nullptr ? temporary : "/tmp") + "/culler-fuzz-XXXXXX";
  // mkdtemp writes the final name over the X's in the string itself.
  Require(mkdtemp(folder.data()) != nullptr, "cannot make the sandbox");
  root = fs::canonical(folder).string();  // drives map to absolute folders
  fs::create_directories(DataDir());
  fs::create_directories(root + "/BBS/FILES");
  UnmapEveryDrive();
  setenv("DOS_DRIVE_C", root.c_str(), 1);
  setenv("COMSPEC", "C:\\NO\\COMMAND.COM", 1);  // nothing is ever started from a target
  Require(chdir(MainDir().c_str()) == 0, "cannot enter the sandbox");
  LogFile = std::fopen("/dev/null", "w");
  // The folder goes with the process, however the fuzzer ends.
  std::atexit([] {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  });
}

void ResetRun() {
  // Needed only as the place where SetDefaults puts an archiver name; nothing here reads it.
  // SetDefaults goes first so that the values below stand.
  char ArcName[kArcNameSize];
  SetDefaults(ArcName);
  DoAll = RemoveNA = Quiet = TrueDate = NoRemove = MoveFile = Share = 0;
  Quiet = 1;
  TotalRbytes = TotalBytes = 0;
  // The leading :: picks the program's buffer over the function of the same name in this
  // namespace.
  CopyText(::DataDir, "C:\\BBS\\DATA\\");
  CopyText(DataFile, "C:\\BBS\\DATA\\DIRS.DAT");
  CopyText(WorkDrive, "C:\\BBS\\");
  CopyText(MovePath, "");
  CopyText(ExtFile, "");
}

void Empty(const std::string& hostDir) {
  std::error_code ignored;
  fs::remove_all(hostDir, ignored);
  fs::create_directories(hostDir);
}

// The folder must exist already, as ofstream creates none. An older file is replaced, and NUL
// bytes are written like others.
void Write(const std::string& hostPath, std::string_view bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string.
std::string Read(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Folders themselves are not recorded, so an empty one leaves no trace in a comparison.
std::map<std::string, std::string> Snapshot(const std::string& hostDir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(hostDir)) {
    if (entry.is_regular_file()) {
      files[fs::relative(entry.path(), hostDir).string()] = Read(entry.path().string());
    }
  }
  return files;
}

void ExpectNoOpenHandles() {
  for (const int handle : SandboxHandles()) {
    std::fprintf(stderr, "fuzz: handle %d is open on %s\n", handle, OpenOn(handle).c_str());
    Require(false, "a handle was left open");
  }
}

void CloseStrayHandles() {
  // The program's own close goes first, so that the sweep takes just what is still open after it.
  ExtDescClose(false);
  for (const int handle : SandboxHandles()) close(handle);
}

// It aborts instead of throwing, so no handler for Ended can swallow a finding.
void Require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "fuzz: %s\n", what);
  std::abort();
}

}  // namespace fuzz
