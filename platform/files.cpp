// Stub: handles, streams, names, attributes, time stamps, directory search.
#include "dos.h"
namespace dos {
int Open(const char*, Access, Sharing) { return -1; }
int OpenOrCreate(const char*, Access) { return -1; }
int Create(const char*) { return -1; }
long Read(int, void*, std::size_t) { return -1; }
long Write(int, const void*, std::size_t) { return -1; }
std::int64_t Seek(int, std::int64_t, int) { return -1; }
std::int64_t FileLength(int) { return -1; }
int Commit(int) { return -1; }
int Close(int) { return -1; }
std::FILE* OpenStream(const char*, const char*) { return nullptr; }
int Exists(const char*) { return -1; }
int Remove(const char*) { return -1; }
int GetAttributes(const char*, unsigned&) { return -1; }
int SetAttributes(const char*, unsigned) { return -1; }
std::int64_t FileTime(const char*) { return -1; }
std::int64_t HandleTime(int) { return -1; }
int SetHandleTime(int, std::int64_t) { return -1; }
int FindFirst(const char*, unsigned, FindData&) { return -1; }
int FindNext(FindData&) { return -1; }
void FindClose(FindData&) {}
bool WildcardMatch(const char*, const char*) { return false; }
}  // namespace dos
