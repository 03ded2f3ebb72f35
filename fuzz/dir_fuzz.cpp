// A .DIR listing as the BBS may have left it, read by the directory pass. The files it lists are
// put on disk first, so that the pass judges, deletes and moves real files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "culler.h"
#include "pass.h"
#include "sandbox.h"

namespace {

// The name on disk of a record, when it is a plain name the sandbox can hold.
bool PlainDiskName(const UploadsRec& record, std::string& name) {
  name = StripSpace(std::string(record.filename, strnlen(record.filename, 13)).c_str());
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:") == std::string::npos;
}

void PutListedFiles(std::string_view listing) {
  for (std::size_t offset = sizeof(UploadsRec); offset + sizeof(UploadsRec) <= listing.size();
       offset += sizeof(UploadsRec)) {
    UploadsRec record;
    std::memcpy(&record, listing.data() + offset, sizeof record);
    std::string name;
    if (PlainDiskName(record, name)) fuzz::Write(fuzz::FilesDir("GAMES") + "/" + name, "file");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::EnterSampleTree();
  fuzz::Restore();
  fuzz::ApplyFlags(fuzz::TrailingFlags(input, sizeof(UploadsRec)));
  fuzz::Write(fuzz::DataDir() + "/GAMES.DIR", input);
  PutListedFiles(input);
  fuzz::PassAndCheck();
  return 0;
}
