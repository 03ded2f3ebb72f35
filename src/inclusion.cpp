// The inclusion file: the list of the directories a run works on, one "NAME*" line each.
//
// Start-up validates it, /A writes one that lists every directory of DIRS.DAT, and the pass asks
// for every directory whether a line names it. Lines are read 79 characters at a time; a longer
// line is read in pieces, and every piece counts as a line of its own.
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

constexpr int kLineRead = 80;  // fgets limit: at most 79 characters per read
constexpr std::int64_t kDirectoryRecSize = sizeof(DirectoryRec);

// Trees written by WWIV 5 and by converters store `filename` in lower case, and a sysop may
// type a line in either case: a line names the directory whatever the letter case of either.
std::string NamedByLine(const char* line) { return UpperAscii(StripStar(line)); }

bool LineNames(const char* line, const std::string& filename) {
  return NamedByLine(line) == UpperAscii(filename);
}

bool ReadDirectory(int handle, long number, DirectoryRec& directory) {
  return dos::Seek(handle, number * kDirectoryRecSize, SEEK_SET) == number * kDirectoryRecSize &&
         dos::Read(handle, &directory, sizeof directory) == static_cast<long>(sizeof directory);
}

std::FILE* OpenInclusion() {
  std::FILE* file = dos::OpenStream(InclusionFile, "rb");
  if (file == nullptr) bye(12, "Could not open inclusion file for reading");
  return file;
}

// The names the lines of the inclusion file give, as LineNames compares them; each piece of a
// long line is a line of its own, as Selected reads them.
std::unordered_set<std::string> InclusionNames() {
  std::FILE* file = OpenInclusion();
  std::unordered_set<std::string> names;
  char line[kPathSize];
  while (std::fgets(line, kLineRead, file) != nullptr) names.insert(NamedByLine(line));
  std::fclose(file);
  return names;
}

// A half-written inclusion file would quietly leave directories out of every later run, so a
// file that could not be written whole is removed and the run ends.
[[noreturn]] void AbandonInclusion(std::FILE* file, const char* FileName) {
  if (file != nullptr) std::fclose(file);
  dos::Remove(FileName);
  bye(6, "Cannot write inclusion file: %s", FileName);
}

}  // namespace

int OpenDirectoryList() {
  if (!FileExist(DataFile)) bye(3, "Could not find %s!", DataFile);
  const int handle =
      dos::Open(DataFile, dos::kRead, Share ? dos::kShareDenyNone : dos::kShareCompat);
  if (handle < 0) bye(4, "Could not open %s", DataFile);
  return handle;
}

long CountDirectories(int DirectoryFile) {
  const std::int64_t length = dos::FileLength(DirectoryFile);
  if (length < 0) bye(4, "Could not open %s", DataFile);
  const long count = static_cast<long>(length / kDirectoryRecSize);
  Debug("File length of DIRS.DAT is: %ld bytes", static_cast<long>(length));
  Debug("Size of each directoryrec record: %d bytes", static_cast<int>(kDirectoryRecSize));
  Debug("Total number of directories is: %d", static_cast<int>(count));
  if (count == 0) bye(5, "%s is *EMPTY*.  Cannot proceed.", DataFile);
  return count;
}

void ValidateInclusion() {
  std::FILE* file = dos::OpenStream(InclusionFile, "rt");
  if (file == nullptr) bye(20, "Could not open inclusion file");
  char line[kPathSize];
  int number = 0;
  while (std::fgets(line, kLineRead, file) != nullptr) {
    ++number;
    if (std::strchr(line, '*') == nullptr) {
      std::fclose(file);
      bye(21, "INC file - no terminating *, line %d", number);
    }
  }
  const bool readFailed = std::ferror(file) != 0;
  std::fclose(file);
  // A file that cannot be read to its end has not been validated.
  if (readFailed) bye(20, "Could not open inclusion file");
}

void CreateInclusion(const char* FileName) {
  const int directoryList = OpenDirectoryList();
  const long count = CountDirectories(directoryList);

  // Writing the list over DIRS.DAT itself would destroy the BBS's directory list.
  std::FILE* file = dos::SameFile(FileName, DataFile) ? nullptr : dos::OpenStream(FileName, "wb");
  if (file == nullptr) {
    dos::Close(directoryList);
    bye(6, "Cannot write inclusion file: %s", FileName);
  }
  for (long number = 0; number < count; ++number) {
    DirectoryRec directory;
    if (!ReadDirectory(directoryList, number, directory)) {
      std::fclose(file);
      dos::Remove(FileName);
      bye(4, "Could not open %s", DataFile);
    }
    std::fprintf(file, "%s*\n", FieldString(directory.filename).c_str());
  }
  dos::Close(directoryList);
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  if (!written) AbandonInclusion(file, FileName);
  if (std::fclose(file) != 0) AbandonInclusion(nullptr, FileName);
}

bool Selected(const DirectoryRec& Directory) {
  if (DoAll) return true;
  std::FILE* file = OpenInclusion();
  const std::string filename = FieldString(Directory.filename);
  char line[kPathSize];
  bool named = false;
  while (!named && std::fgets(line, kLineRead, file) != nullptr) named = LineNames(line, filename);
  std::fclose(file);
  return named;
}

bool IsDirectoryName(const char* Name) {
  if (Name[0] == '\0') return false;
  for (const char* c = Name; *c != '\0'; ++c) {
    if (static_cast<unsigned char>(*c) <= ' ' || std::strchr("\\/:*?", *c) != nullptr) {
      return false;
    }
  }
  return true;
}

namespace {

// The plain `filename` of every directory of DIRS.DAT that `wanted` accepts, in DIRS.DAT order;
// nullopt when DIRS.DAT cannot be opened.
std::optional<std::vector<std::string>> DirectoriesWhere(
    const std::function<bool(const std::string&)>& wanted) {
  const int handle =
      dos::Open(DataFile, dos::kRead, Share ? dos::kShareDenyNone : dos::kShareCompat);
  if (handle < 0) return std::nullopt;
  std::vector<std::string> names;
  DirectoryRec directory;
  for (long number = 0; ReadDirectory(handle, number, directory); ++number) {
    const std::string name = FieldString(directory.filename);
    if (IsDirectoryName(name.c_str()) && wanted(name)) names.push_back(name);
  }
  dos::Close(handle);
  return names;
}

}  // namespace

// The same choices as Selected's, for a whole list: the inclusion file is read once, when the
// first directory asks for it.
std::vector<std::string> SelectedDirectories() {
  std::optional<std::unordered_set<std::string>> included;  // read when the first one asks
  const auto named = [&included](const std::string& name) {
    if (DoAll) return true;
    if (!included) included = InclusionNames();
    return included->count(UpperAscii(name)) != 0;
  };
  // Start-up ends the run over an unreadable DIRS.DAT right after the backup.
  return DirectoriesWhere(named).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> DirectoryNames() {
  return DirectoriesWhere([](const std::string&) { return true; });
}
