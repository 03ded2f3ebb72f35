// What every companion tool answers when a sysop asks it: its usage for --help, its version for
// --version, both on standard output.
#pragma once

#include <cstdio>
#include <cstring>

namespace explain {

// True when `argument` asks for the usage or the version; the text is then printed and the tool
// ends with status 0, having done nothing else.
inline bool Answered(const char* argument, const char* program, const char* usage) {
  if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
    std::fputs(usage, stdout);
    return true;
  }
  if (std::strcmp(argument, "--version") == 0) {
    std::printf("%s (Culler) %s\n", program, CULLER_VERSION);
    return true;
  }
  return false;
}

}  // namespace explain
