// A .EXT file as the BBS may have left it, read by the directory pass while it copies the
// extended descriptions of the files that stay.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pass.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::EnterSampleTree();
  fuzz::Restore();
  fuzz::Write(fuzz::DataDir() + "/GAMES.EXT", input);
  fuzz::PassAndCheck();
  return 0;
}
