// Stub: paths and drives.
#include "dos.h"
namespace dos {
bool HostPath(const char* dosPath, std::string& hostPath) { hostPath = dosPath; return true; }
bool GetCurrentDir(char*, std::size_t) { return false; }
int ChangeDir(const char*) { return -1; }
bool SameFile(const char*, const char*) { return false; }
}  // namespace dos
