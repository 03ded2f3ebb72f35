// DIRS.DAT as the BBS may have left it, read by the directory pass over the sample tree.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pass.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::EnterSampleTree();
  fuzz::Restore();
  fuzz::ApplyFlags(fuzz::TrailingFlags(input, sizeof(DirectoryRec)));
  fuzz::Write(fuzz::DataDir() + "/DIRS.DAT", input);
  // The directories' paths come from the input: files may go from any folder of the sandbox.
  fuzz::PassAndCheck();
  return 0;
}
