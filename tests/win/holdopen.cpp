// A test program for the Windows build that holds a file open the way a download or a virus
// scanner does: for reading, letting others only read it (so that it can be neither deleted nor
// renamed while it is held).
//   holdopen FILE FLAG   opens FILE, creates FLAG, and keeps FILE open until FLAG is gone (two
//                        minutes at most)
// Exit status 0, or 1 when FILE cannot be opened or FLAG cannot be made.
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: holdopen FILE FLAG\n");
    return 1;
  }
  const HANDLE held = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "holdopen: cannot open the file (error %lu)\n", GetLastError());
    return 1;
  }
  const HANDLE flag = CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (flag == INVALID_HANDLE_VALUE) return 1;
  CloseHandle(flag);
  for (int i = 0; i < 1200 && GetFileAttributesW(argv[2]) != INVALID_FILE_ATTRIBUTES; ++i) {
    Sleep(100);
  }
  CloseHandle(held);
  return 0;
}
