// Stub: disks, memory, DOS version, SHARE, child processes.
#include "dos.h"
namespace dos {
bool DiskFree(char, std::uint64_t&) { return false; }
std::uint64_t FreeMemory() { return 0; }
int MajorVersion() { return 5; }
int ShareProbe() { return 0xFF; }
int Spawn(const char*, const char* const[]) { return -1; }
}  // namespace dos
