// The archiver table CLFILES.DAT as any tool may have left it: its revision checked as before a
// backup (no ARCBUILD.EXE is there to renew it), and archivers looked up as the backup and the
// recovery look them up.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "culler.h"
#include "sandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::Enter();
  fuzz::ResetRun();
  fuzz::Write(fuzz::MainDir() + "/CLFILES.DAT", input);
  CheckDAT();
  // The types a run asks for, and the one the table's first archiver record names.
  std::string own = input.size() >= 2 * sizeof(ArchiveCommands)
                        ? std::string(input.substr(sizeof(ArchiveCommands), 3))
                        : std::string("LZH");
  own.resize(std::strlen(own.c_str()));
  for (const std::string& type : {std::string("ZIP"), std::string("7Z"), std::string(""), own}) {
    const ArchiverLookup lookup = FindArchiver(type.c_str());
    if (!lookup.found) continue;
    fuzz::Require(type == lookup.record.Extension, "the lookup found another archive type");
    fuzz::Require(lookup.record.ExtFileName[sizeof lookup.record.ExtFileName - 1] == '\0' &&
                      lookup.record.AddCommand[sizeof lookup.record.AddCommand - 1] == '\0',
                  "a found record has a field without its terminator");
  }
  fuzz::ExpectNoOpenHandles();
  return 0;
}
