// CHAIN.TXT, WWIV's door information file: its line 18 names the BBS data directory.
#include "culler.h"

namespace {

constexpr int kDataDirLine = 18;

// The next line of the stream, its line end kept, however long it is; nullopt at the end.
std::optional<std::string> NextLine(std::FILE* stream) {
  std::string line;
  char piece[256];
  while (std::fgets(piece, sizeof piece, stream) != nullptr) {
    line += piece;
    if (line.ends_with('\n')) break;
  }
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

std::optional<std::string> ReadChainDataDir(std::FILE* Chain) {
  // A short file yields its last line. Lines are read to their ends: a data directory as long as
  // WWIV 5 writes a host path there, or a long line before it, is read as the line it is.
  std::optional<std::string> last;
  for (int read = 0; read < kDataDirLine; ++read) {
    std::optional<std::string> line = NextLine(Chain);
    if (!line) break;
    last = std::move(line);
  }
  if (!last || std::ferror(Chain) != 0) return std::nullopt;
  return WithoutLineEnd(last->c_str());
}
