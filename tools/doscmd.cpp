// doscmd: the command processor that COMSPEC names. Started as `doscmd /c <command line>`, it runs
// the built-in COPY or starts a program directly, never through a shell, and exits with the
// status of what it ran.
#include "doscmd.h"

#include <strings.h>

#include <cstdio>

#include "explain.h"
#include "hostwords.h"

namespace {

constexpr const char* kUsage =
    "usage: doscmd /c COMMAND LINE\n"
    "The command processor that Culler runs outside commands through (COMSPEC names it by\n"
    "its full path). Runs the built-in COPY SOURCE DESTINATION [/V] or starts a program\n"
    "directly, without a shell, translating DOS paths through the DOS_DRIVE_X variables. "
    "See\n" CULLER_MANUAL_PAGE("doscmd") ".\n";

std::string JoinArguments(int argc, char** argv, int first) {
  std::string line;
  for (int i = first; i < argc; ++i) {
    if (i > first) line += ' ';
    line += argv[i];
  }
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && explain::Answered(argv[1], "doscmd", kUsage)) return 0;
  if (argc < 2 || strcasecmp(argv[1], "/c") != 0) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  const doscmd::Words words = doscmd::SplitWords(JoinArguments(argc, argv, 2));
  if (words.empty()) return 0;
  if (doscmd::SameName(words.front(), "COPY")) {
    return doscmd::Copy(doscmd::Words(words.begin() + 1, words.end()));
  }
  return doscmd::RunProgram(words);
}
