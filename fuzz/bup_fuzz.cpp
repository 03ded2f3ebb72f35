// The crash marker CULLER.BUP as an interrupted run, an older version or damage may have left it:
// read as a start reads it, and what was read written back and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "culler.h"
#include "dos.h"
#include "sandbox.h"

namespace {

// The longest work drive a run keeps: file names of 8.3 characters must still fit behind it.
constexpr std::size_t kLongestWorkDrive = kPathSize - 13;

std::optional<CrashMarker> Read() {
  std::FILE* marker = dos::OpenStream(kCrashMarker, "rt");
  fuzz::Require(marker != nullptr, "the crash marker cannot be opened");
  std::optional<CrashMarker> read = ReadCrashMarker(marker);
  std::fclose(marker);
  return read;
}

bool Printable(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < ' ') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Enter();
  fuzz::Write(fuzz::MainDir() + "/" + kCrashMarker,
              std::string_view(reinterpret_cast<const char*>(data), size));
  const std::optional<CrashMarker> marker = Read();
  fuzz::Require(marker.has_value(), "a crash marker on disk cannot be read");
  fuzz::Require(std::strlen(marker->ArcName) < kArcNameSize, "the archive type is too long");
  fuzz::Require(!marker->WorkDriveCut || marker->WorkDrive.empty(), "a cut work drive was kept");

  // A marker as a run writes it reads back as it was written.
  if (!Printable(marker->ArcName) || !Printable(marker->WorkDrive) ||
      marker->WorkDrive.size() > kLongestWorkDrive) {
    return 0;
  }
  std::FILE* rewritten = dos::OpenStream(kCrashMarker, "wt");
  fuzz::Require(rewritten != nullptr, "the crash marker cannot be written");
  fuzz::Require(WriteCrashMarker(rewritten, marker->ArcName, marker->WorkDrive.c_str()),
                "the crash marker was not written whole");
  std::fclose(rewritten);
  const std::optional<CrashMarker> again = Read();
  fuzz::Require(again && std::strcmp(again->ArcName, marker->ArcName) == 0 &&
                    again->WorkDrive == marker->WorkDrive && !again->WorkDriveCut,
                "a crash marker reads back otherwise than it was written");
  fuzz::ExpectNoOpenHandles();
  return 0;
}
