// CHAIN.TXT, WWIV's door information file: its line 18 names the BBS data directory.
#include "culler.h"

namespace {

// Each read takes at most 79 characters into an 81-byte buffer.
constexpr int kLineRead = 80;
constexpr int kDataDirLine = 18;

}  // namespace

std::optional<std::string> ReadChainDataDir(std::FILE* Chain) {
  // Every read replaces the last; a read past the end leaves the buffer as it was, so a short
  // file yields its last line.
  char line[kPathSize] = "";
  bool readAny = false;
  for (int read = 0; read < kDataDirLine; ++read) {
    if (std::fgets(line, kLineRead, Chain) != nullptr) readAny = true;
  }
  if (!readAny || std::ferror(Chain) != 0) return std::nullopt;
  return WithoutLineEnd(line);
}
