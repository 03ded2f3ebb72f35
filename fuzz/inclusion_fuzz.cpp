// An inclusion file as a sysop may have written it: validated as start-up does, then asked for
// each directory of the sample tree and a few names spelt otherwise.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "culler.h"
#include "sandbox.h"

namespace {

DirectoryRec Named(const char* filename) {
  DirectoryRec directory{};
  std::strncpy(directory.filename, filename, sizeof directory.filename);  // may fill the field
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Enter();
  fuzz::ResetRun();
  fuzz::Write(fuzz::MainDir() + "/CULLER.INC",
              std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    ValidateInclusion();
    for (const char* name : {"GAMES", "games", "UTILS", "TEXTS", "GAMES ", "", "LONGNAME9"}) {
      Selected(Named(name));
    }
    fuzz::ExpectNoOpenHandles();
  } catch (const fuzz::Ended& end) {
    fuzz::Require(end.code == 20 || end.code == 21, "the inclusion file ended the run oddly");
  }
  fuzz::CloseStrayHandles();
  return 0;
}
