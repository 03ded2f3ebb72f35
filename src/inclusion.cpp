// The inclusion file: the list of the directories a run works on, one "NAME*" line each.
//
// Start-up validates it, /A writes one that lists every directory of DIRS.DAT, and the pass asks
// for every directory whether a line names it. Lines are read 79 characters at a time; a longer
// line is read in pieces, and every piece counts as a line of its own.
#include <algorithm>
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

// A preview's /A writes no file: the lines it would write stand in for the inclusion file.
std::optional<std::vector<std::string>> planned;
std::unordered_set<std::string> plannedNames;  // as LineNames compares them

// Once the pass begins, the names the inclusion file gives are read once, when first asked, and
// every later question is answered from them.
bool readOnce = false;
std::optional<std::unordered_set<std::string>> namesReadOnce;

// DIRS.DAT as the pass read it, whole, when it began.
std::optional<std::vector<DirectoryRec>> passList;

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

// The whole records of the open DIRS.DAT from its start, at most `most` of them, in one read.
std::vector<DirectoryRec> ReadRecords(int handle, std::int64_t most) {
  std::vector<DirectoryRec> records(static_cast<std::size_t>(std::max<std::int64_t>(most, 0)));
  const std::size_t bytes = records.size() * sizeof(DirectoryRec);
  const long got = bytes > 0 && dos::Seek(handle, 0, SEEK_SET) == 0
                       ? dos::Read(handle, records.data(), bytes)
                       : 0;
  records.resize(got > 0 ? static_cast<std::size_t>(got) / sizeof(DirectoryRec) : 0);
  return records;
}

std::FILE* OpenInclusion() {
  std::FILE* file = dos::OpenStream(InclusionFile, "rb");
  if (file == nullptr) bye(12, "Could not open inclusion file for reading");
  return file;
}

// The names the lines of the inclusion file give, as LineNames compares them; each piece of a
// long line is a line of its own, as Selected reads them.
std::unordered_set<std::string> ReadInclusionNames() {
  std::FILE* file = OpenInclusion();
  std::unordered_set<std::string> names;
  char line[kPathSize];
  while (std::fgets(line, kLineRead, file) != nullptr) names.insert(NamedByLine(line));
  std::fclose(file);
  return names;
}

std::unordered_set<std::string> InclusionNames() {
  if (planned) return plannedNames;
  if (!readOnce) return ReadInclusionNames();
  if (!namesReadOnce) namesReadOnce = ReadInclusionNames();
  return *namesReadOnce;
}

// A half-written inclusion file would quietly leave directories out of every later run, so a
// file that could not be written whole is removed and the run ends.
[[noreturn]] void AbandonInclusion(std::FILE* file, const char* FileName) {
  if (file != nullptr) std::fclose(file);
  dos::Remove(FileName);
  bye(6, "Cannot write inclusion file: %s", FileName);
}

// The name the old inclusion file is kept under: its last character becomes "~" (CULLER.IN~),
// or "~" is added to a name without an extension.
std::string KeptName(const char* FileName) {
  std::string name = FileName;
  const std::size_t base = name.find_last_of("\\/:");
  const std::size_t dot = name.rfind('.');
  const bool extension = dot != std::string::npos && (base == std::string::npos || dot > base);
  if (!extension) return name + ".~";
  if (name.size() - dot < 4) return name + "~";
  name.back() = '~';
  return name;
}

// Copies the file `from` to `to` whole; false when it could not be read or written whole.
bool CopyWhole(const char* from, const char* to) {
  std::FILE* source = dos::OpenStream(from, "rb");
  if (source == nullptr) return false;
  std::string bytes;
  char block[4096];
  for (std::size_t got; (got = std::fread(block, 1, sizeof block, source)) > 0;) {
    bytes.append(block, got);
  }
  const bool read = std::ferror(source) == 0;
  std::fclose(source);
  if (!read) return false;
  std::FILE* target = dos::OpenStream(to, "wb");
  if (target == nullptr) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), target) == bytes.size() &&
                       std::fflush(target) == 0;
  return std::fclose(target) == 0 && written;
}

// The sysop may have edited the old inclusion file by hand: before /A writes a new one, the old
// one is kept beside it, replacing the copy the last /A kept. "" when there was none to keep.
std::string KeepOldInclusion(const char* FileName) {
  if (dos::Exists(FileName) != 0) return "";
  const std::string kept = KeptName(FileName);
  if (UpperAscii(kept) == UpperAscii(FileName)) return "";
  if (!CopyWhole(FileName, kept.c_str())) {
    Log("ERR: The old %s cannot be kept as %s: it is left as it is.", FileName, kept.c_str());
    bye(6, "Cannot write inclusion file: %s", FileName);
  }
  return kept;
}

// The line /A writes for every record of DIRS.DAT, in record order; a DIRS.DAT that is missing
// (exit 3), unreadable (4) or empty (5) ends the run before anything is written.
std::vector<std::string> LinesForEveryDirectory() {
  const int directoryList = OpenDirectoryList();
  const long count = CountDirectories(directoryList);
  std::vector<std::string> lines;
  for (long number = 0; number < count; ++number) {
    DirectoryRec directory;
    if (!ReadDirectory(directoryList, number, directory)) {
      dos::Close(directoryList);
      bye(4, "Could not open %s", DataFile);
    }
    lines.push_back(FieldString(directory.filename) + "*");
  }
  dos::Close(directoryList);
  return lines;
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

const std::vector<DirectoryRec>& ReadDirectoryList(int DirectoryFile, long NumDirectories) {
  passList = ReadRecords(DirectoryFile, NumDirectories);
  return *passList;
}

void ValidateInclusion() {
  if (planned) return;  // the lines of a preview's /A, valid as written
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
  const std::vector<std::string> lines = LinesForEveryDirectory();
  if (Preview) {
    planned = lines;
    for (const std::string& line : lines) plannedNames.insert(NamedByLine(line.c_str()));
    return;
  }
  // Writing the list over DIRS.DAT itself would destroy the BBS's directory list.
  if (dos::SameFile(FileName, DataFile)) bye(6, "Cannot write inclusion file: %s", FileName);
  const std::string kept = KeepOldInclusion(FileName);
  std::FILE* file = dos::OpenStream(FileName, "wb");
  if (file == nullptr) bye(6, "Cannot write inclusion file: %s", FileName);
  for (const std::string& line : lines) std::fprintf(file, "%s\n", line.c_str());
  const bool written = std::fflush(file) == 0 && std::ferror(file) == 0;
  if (!written) AbandonInclusion(file, FileName);
  if (std::fclose(file) != 0) AbandonInclusion(nullptr, FileName);
  if (!kept.empty()) {
    std::printf("The old %s is kept as %s.\n", FileName, kept.c_str());
    Log("/A  -- The old %s is kept as %s.", FileName, kept.c_str());
  }
}

const std::vector<std::string>* PlannedInclusion() { return planned ? &*planned : nullptr; }

bool InclusionThere() { return planned || FileExist(InclusionFile); }

bool Selected(const DirectoryRec& Directory) {
  if (DoAll) return true;
  if (planned) return plannedNames.contains(UpperAscii(FieldString(Directory.filename)));
  if (readOnce) {
    if (!namesReadOnce) namesReadOnce = ReadInclusionNames();
    return namesReadOnce->contains(UpperAscii(FieldString(Directory.filename)));
  }
  std::FILE* file = OpenInclusion();
  const std::string filename = FieldString(Directory.filename);
  char line[kPathSize];
  bool named = false;
  while (!named && std::fgets(line, kLineRead, file) != nullptr) named = LineNames(line, filename);
  std::fclose(file);
  return named;
}

void ReadInclusionOnce() { readOnce = true; }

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

// Every record of DIRS.DAT: as the pass read it once it has begun, else as the file holds them
// now; nullopt when it cannot be opened.
std::optional<std::vector<DirectoryRec>> EveryDirectory() {
  if (passList) return *passList;
  const int handle =
      dos::Open(DataFile, dos::kRead, Share ? dos::kShareDenyNone : dos::kShareCompat);
  if (handle < 0) return std::nullopt;
  const std::int64_t length = dos::FileLength(handle);
  std::vector<DirectoryRec> records = ReadRecords(handle, length / kDirectoryRecSize);
  dos::Close(handle);
  return records;
}

// The plain `filename` of every directory of DIRS.DAT that `wanted` accepts, in DIRS.DAT order;
// nullopt when DIRS.DAT cannot be opened.
std::optional<std::vector<std::string>> DirectoriesWhere(
    const std::function<bool(const std::string&)>& wanted) {
  const std::optional<std::vector<DirectoryRec>> directories = EveryDirectory();
  if (!directories) return std::nullopt;
  std::vector<std::string> names;
  for (const DirectoryRec& directory : *directories) {
    const std::string name = FieldString(directory.filename);
    if (IsDirectoryName(name.c_str()) && wanted(name)) names.push_back(name);
  }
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

std::vector<std::string> LinesNamingNoDirectory() {
  if (DoAll || planned) return {};
  // Every directory's name, plain or not: a line naming one the pass leaves alone names it.
  const std::optional<std::vector<DirectoryRec>> records = EveryDirectory();
  if (!records) return {};
  std::unordered_set<std::string> directories;
  for (const DirectoryRec& directory : *records) {
    directories.insert(UpperAscii(FieldString(directory.filename)));
  }
  std::FILE* file = OpenInclusion();
  std::vector<std::string> strays;
  std::unordered_set<std::string> named;
  char line[kPathSize];
  while (std::fgets(line, kLineRead, file) != nullptr) {
    const std::string name = NamedByLine(line);
    if (directories.contains(name) || !named.insert(name).second) continue;
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    strays.push_back(text);
  }
  std::fclose(file);
  return strays;
}

void NoteInclusion() {
  const std::vector<std::string> strays = LinesNamingNoDirectory();
  if (Preview && !strays.empty()) ReportNote("");
  for (const std::string& line : strays) {
    Log("ERR: %s line \"%s\" names no directory of DIRS.DAT: it selects nothing.", InclusionFile,
        line.c_str());
    if (Preview) {
      ReportNote(InclusionFile + std::string(" line \"") + line +
                 "\" names no directory of DIRS.DAT: it selects nothing.");
    }
  }
  if (!Preview || !planned) return;
  ReportNote("");
  ReportNote("/A would write " + std::string(InclusionFile) + " with these " +
             std::to_string(planned->size()) + " lines (the file is left as it is):");
  for (const std::string& line : *planned) ReportNote("  " + line);
}
