// CHAIN.TXT as any door driver may have left it, read for the data directory as start-up reads it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "culler.h"
#include "dos.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Enter();
  fuzz::Write(fuzz::MainDir() + "/CHAIN.TXT",
              std::string_view(reinterpret_cast<const char*>(data), size));
  std::FILE* chain = dos::OpenStream(kChainFile, "rt");
  fuzz::Require(chain != nullptr, "CHAIN.TXT cannot be opened");
  const std::optional<std::string> dataDir = ReadChainDataDir(chain);
  std::fclose(chain);
  if (dataDir) {
    // One line, read to its end, without its line end.
    fuzz::Require(dataDir->size() <= size, "the data directory is longer than the file");
    fuzz::Require(dataDir->find('\n') == std::string::npos, "the data directory holds a line end");
  }
  fuzz::ExpectNoOpenHandles();
  return 0;
}
