// A test program for the Windows build: writes each argument it was given on a line of its own,
// between brackets, to its standard output and to ARGS.TXT in its current directory, so that a
// test sees exactly how its command line was split.
#include <cstdio>

int main(int argc, char** argv) {
  std::FILE* file = std::fopen("ARGS.TXT", "wb");
  for (int i = 1; i < argc; ++i) {
    std::printf("[%s]\n", argv[i]);
    if (file != nullptr) std::fprintf(file, "[%s]\n", argv[i]);
  }
  if (file != nullptr) std::fclose(file);
  return argc - 1;
}
