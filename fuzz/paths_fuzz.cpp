// DOS paths of any shape through the platform layer: looked up, searched, opened, entered, and
// created and removed again. Only drive C: is mapped, and the current directory is on it, so no
// path may ever name a host file outside the sandbox.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "dos.h"
#include "sandbox.h"

namespace {

bool WithinSandbox(const std::string& host) {
  const std::string& root = fuzz::Root();
  return host == root || host.starts_with(root + "/");
}

// A tree with what makes lookups hard: names that differ only in case, a read-only file, a
// folder, a file without an extension.
void MakeShapes() {
  static bool made = false;
  if (made) return;
  made = true;
  fuzz::Empty(fuzz::MainDir() + "/Files/Games");
  fuzz::Write(fuzz::MainDir() + "/Files/Games/foo.zip", "zip");
  fuzz::Write(fuzz::MainDir() + "/Files/Games/Twice.txt", "a");
  fuzz::Write(fuzz::MainDir() + "/Files/Games/TWICE.TXT", "b");
  fuzz::Write(fuzz::MainDir() + "/Files/Games/README", "no extension");
  fuzz::Write(fuzz::MainDir() + "/RO.TXT", "read-only");
  chmod((fuzz::MainDir() + "/RO.TXT").c_str(), 0444);
  fuzz::Write(fuzz::DataDir() + "/DIRS.DAT", std::string(141, 'x'));
}

void Search(const char* pattern, unsigned attributes) {
  dos::FindData found{};
  if (dos::FindFirst(pattern, attributes, found) != 0) return;
  for (int n = 0; n < 64; ++n) {
    if (dos::FindNext(found) != 0) return;
  }
  dos::FindClose(found);
}

void OpenAndRead(const char* path) {
  const int handle = dos::Open(path, dos::kRead);
  if (handle < 0) return;
  char bytes[512];
  dos::Read(handle, bytes, sizeof bytes);
  dos::FileLength(handle);
  dos::Close(handle);
}

void EnterAndLeave(const char* path) {
  if (dos::ChangeDir(path) != 0) return;
  char here[4096];
  fuzz::Require(getcwd(here, sizeof here) != nullptr && WithinSandbox(here),
                "a change of directory left the sandbox");
  char dosForm[81];
  dos::GetCurrentDir(dosForm, sizeof dosForm);
  fuzz::Require(chdir(fuzz::MainDir().c_str()) == 0, "cannot return to the main directory");
}

// A file created at a path that names nothing yet is removed again at once.
void CreateAndRemove(const char* path) {
  if (dos::Exists(path) == 0) return;
  const int handle = dos::Create(path);
  if (handle < 0) return;
  dos::Close(handle);
  fuzz::Require(dos::Exists(path) == 0, "a file just created does not exist");
  fuzz::Require(dos::Remove(path) == 0, "a file just created cannot be removed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Enter();
  MakeShapes();
  // Two paths, split at the first line feed; a NUL ends a path as it ends a C string.
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\n');
  const std::string first = input.substr(0, split);
  const std::string second = split == std::string::npos ? "*.*" : input.substr(split + 1);
  const char* path = first.c_str();
  const char* other = second.c_str();

  std::string host;
  const bool mapped = dos::HostPath(path, host);
  if (mapped) fuzz::Require(WithinSandbox(host), "a DOS path names a host file outside its drive");
  unsigned attributes = 0;
  dos::Exists(path);
  dos::GetAttributes(path, attributes);
  dos::FileTime(path);
  dos::SameFile(path, other);
  dos::WildcardMatch(other, path);
  Search(path, size > 0 ? data[0] : 0);
  OpenAndRead(path);
  EnterAndLeave(path);
  if (mapped) CreateAndRemove(path);
  fuzz::ExpectNoOpenHandles();
  return 0;
}
