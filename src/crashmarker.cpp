// The crash marker CULLER.BUP: written before a run changes anything and removed when it ends, it
// tells the next start which work drive to clear, where the run kept the work it may have left
// half done, and how that run disposes of files (or, in a marker of an earlier version, which
// backup archive to restore).
#include <cstring>

#include "culler.h"

namespace {

// The longest line a path buffer takes whole.
constexpr std::size_t kLineRead = kPathSize - 1;

// One line of the marker without its line end: "" past the end of the file. `whole` turns false
// when the line is longer than a path holds; the next line is read from the next line end on.
std::string ReadLine(std::FILE* Marker, bool& whole) {
  std::string text;
  for (int c = std::getc(Marker); c != EOF; c = std::getc(Marker)) {
    text += static_cast<char>(c);
    if (c == '\n') break;
  }
  const std::string line = WithoutLineEnd(text.c_str());
  whole = line.size() < kLineRead;
  return line;
}

}  // namespace

std::optional<CrashMarker> ReadCrashMarker(std::FILE* Marker) {
  bool whole = true;
  const std::string extension = ReadLine(Marker, whole);
  ReadLine(Marker, whole);  // the warning not to delete the file
  whole = true;
  const std::string workDrive = ReadLine(Marker, whole);
  bool storageWhole = true;
  const std::string storage = ReadLine(Marker, storageWhole);
  bool stagingWhole = true;
  const std::string staging = ReadLine(Marker, stagingWhole);
  bool modeWhole = true;
  const std::string mode = ReadLine(Marker, modeWhole);
  if (std::ferror(Marker) != 0) return std::nullopt;
  CrashMarker marker;
  CopyText(marker.ArcName, extension.c_str());
  marker.WorkDriveCut = !whole;
  if (whole) marker.WorkDrive = workDrive;
  if (storageWhole) marker.Storage = storage;
  if (stagingWhole) marker.Staging = staging;
  marker.Disposes = mode != "KEEP";
  return marker;
}

bool WriteCrashMarker(std::FILE* Marker, const char* ArcName, const char* WorkDrive,
                      const char* Storage, const char* Staging, bool Disposes) {
  std::fprintf(Marker, "%s\n", ArcName);
  std::fprintf(Marker, "This file is used for CULLER crash recovery -- do *NOT* delete.\n");
  std::fprintf(Marker, "%s\n", WorkDrive);
  if (Staging[0] == '\0') {
    if (Storage[0] != '\0') std::fprintf(Marker, "%s\n", Storage);
  } else {
    std::fprintf(Marker, "%s\n%s\n%s\n", Storage, Staging, Disposes ? "DELETE" : "KEEP");
  }
  return std::fflush(Marker) == 0 && std::ferror(Marker) == 0;
}
