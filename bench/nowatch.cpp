// nowatch: a preloaded library (LD_PRELOAD) that refuses every inotify watch the way the kernel
// does when the per-user watch limit is spent (ENOSPC), so that a program on a local disk runs as
// it would on a network share, where no watch can be had. The benchmark's no-watch shapes and the
// tests of that mode run culler under it.
#include <sys/inotify.h>

#include <cerrno>
#include <cstdint>

extern "C" int inotify_add_watch(int, const char*, std::uint32_t) {
  errno = ENOSPC;
  return -1;
}
