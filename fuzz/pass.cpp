#include "pass.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <vector>

#include "bbsgen.h"
#include "culler.h"
#include "dos.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace fuzz {
namespace {

constexpr std::size_t kRecordSize = sizeof(UploadsRec);
constexpr std::size_t kHeaderSize = sizeof(ext_desc_type);
const char* const kDirectories[] = {"GAMES", "UTILS", "TEXTS"};

std::map<std::string, std::string> pristineData;
std::map<std::string, std::map<std::string, std::string>> pristineFiles;
std::string pristineInclusion;

std::string StoreDir() { return MainDir() + "/STORE"; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::set<std::string> FileNames(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& [name, bytes] : Snapshot(FilesDir(directory))) names.insert(Upper(name));
  return names;
}

// The records 1..N of a listing that the pass may read: N from record 0, whole records only.
std::vector<std::string> ListedRecords(const std::string& listing) {
  std::vector<std::string> records;
  if (listing.size() < kRecordSize) return records;
  UploadsRec marker;
  std::memcpy(&marker, listing.data(), kRecordSize);
  const std::size_t whole = listing.size() / kRecordSize - 1;
  const std::size_t count = std::min<std::size_t>(marker.numbytes, whole);
  for (std::size_t k = 1; k <= count; ++k)
    records.push_back(listing.substr(k * kRecordSize, kRecordSize));
  return records;
}

std::string DiskName(const std::string& record) {
  UploadsRec upload;
  std::memcpy(&upload, record.data(), kRecordSize);
  const std::size_t length = strnlen(upload.filename, sizeof upload.filename);
  return Upper(StripSpace(std::string(upload.filename, length).c_str()));
}

// A rebuilt listing is whole: a marker record that counts exactly the records behind it, and
// those records are entries of the old listing, in its order.
void CheckRebuiltListing(const std::string& rebuilt, const std::string& old) {
  Require(rebuilt.size() >= kRecordSize && rebuilt.size() % kRecordSize == 0,
          "a rebuilt listing is not whole records");
  UploadsRec marker;
  std::memcpy(&marker, rebuilt.data(), kRecordSize);
  Require(std::strncmp(marker.filename, kMarkerName, sizeof marker.filename) == 0,
          "a rebuilt listing has no marker record");
  Require(marker.numbytes == rebuilt.size() / kRecordSize - 1,
          "a rebuilt listing's marker miscounts its records");
  const std::vector<std::string> oldRecords = ListedRecords(old);
  std::size_t next = 0;
  for (std::size_t offset = kRecordSize; offset < rebuilt.size(); offset += kRecordSize) {
    const std::string record = rebuilt.substr(offset, kRecordSize);
    Require(record[0] != '|', "a rebuilt listing holds a record named |");
    while (next < oldRecords.size() && oldRecords[next] != record) ++next;
    Require(next < oldRecords.size(), "a rebuilt listing holds a record not in the old one");
    ++next;
  }
}

// The entries of a .EXT as its reader takes them: whole entries up to the first one that is not.
std::vector<std::string> ExtEntries(const std::string& ext) {
  std::vector<std::string> entries;
  std::size_t offset = 0;
  while (offset + kHeaderSize <= ext.size()) {
    ext_desc_type header;
    std::memcpy(&header, ext.data() + offset, kHeaderSize);
    if (header.len < 0 || offset + kHeaderSize + header.len > ext.size()) break;
    entries.push_back(ext.substr(offset, kHeaderSize + header.len));
    offset += kHeaderSize + header.len;
  }
  return entries;
}

void CheckRebuiltExt(const std::string& rebuilt, const std::string& old) {
  const std::vector<std::string> oldEntries = ExtEntries(old);
  const std::set<std::string> known(oldEntries.begin(), oldEntries.end());
  std::size_t copied = 0;
  for (const std::string& entry : ExtEntries(rebuilt)) {
    Require(known.contains(entry), "a rebuilt .EXT holds an entry not in the old one");
    copied += entry.size();
  }
  Require(copied == rebuilt.size(), "a rebuilt .EXT is not whole entries");
}

// A file whose entry stays listed is still on disk. Only names listed once are looked at: two
// entries for one file may well have one go and the other stay.
void CheckListedFilesStay(const std::string& directory, const std::string& rebuilt,
                          const std::string& old, const std::set<std::string>& before) {
  std::map<std::string, int> listed;
  for (const std::string& record : ListedRecords(old)) ++listed[DiskName(record)];
  const std::set<std::string> after = FileNames(directory);
  for (std::size_t offset = kRecordSize; offset + kRecordSize <= rebuilt.size();
       offset += kRecordSize) {
    const std::string name = DiskName(rebuilt.substr(offset, kRecordSize));
    if (listed[name] == 1 && before.contains(name)) {
      Require(after.contains(name), "a file was deleted while its entry stays listed");
    }
  }
}

std::string Found(const std::map<std::string, std::string>& files, const std::string& name) {
  const auto it = files.find(name);
  return it == files.end() ? std::string() : it->second;
}

// The exit code the pass ends with, or that start-up's opening of DIRS.DAT ends with.
int RunThePass() {
  try {
    const int directoryList = OpenDirectoryList();
    const long directories = CountDirectories(directoryList);
    DirectoryPass(directoryList, directories);
  } catch (const Ended& end) {
    return end.code;
  }
}

}  // namespace

void EnterSampleTree() {
  Enter();
  if (!pristineData.empty()) return;
  bbsgen::Tree tree = bbsgen::SampleTree(Root(), std::size(kDirectories), 8, kRecordSize,
                                         static_cast<std::int64_t>(std::time(nullptr)));
  bbsgen::WriteTree(tree);
  pristineData = Snapshot(DataDir());
  for (const char* directory : kDirectories)
    pristineFiles[directory] = Snapshot(FilesDir(directory));
  pristineInclusion = Read(MainDir() + "/CULLER.INC");
}

void Restore() {
  ResetRun();
  Empty(DataDir());
  for (const auto& [name, bytes] : pristineData) Write(DataDir() + "/" + name, bytes);
  for (const auto& [directory, files] : pristineFiles) {
    Empty(FilesDir(directory));
    for (const auto& [name, bytes] : files) Write(FilesDir(directory) + "/" + name, bytes);
  }
  for (const auto& entry : fs::directory_iterator(MainDir())) {
    const std::string extension = Upper(entry.path().extension().string());
    if (extension == ".DIR" || extension == ".EXT") fs::remove(entry.path());
  }
  Write(MainDir() + "/CULLER.INC", pristineInclusion);
  Empty(StoreDir());
}

void ApplyFlags(std::uint8_t flags) {
  TrueDate = flags & 0x01 ? 1 : 0;
  RemoveNA = flags & 0x02 ? 1 : 0;
  ExtProc = flags & 0x04 ? 0 : 1;
  NoRemove = flags & 0x08 ? 1 : 0;
  DoAll = flags & 0x10 ? 1 : 0;
  if (flags & 0x20) DownLoads = 255;
  if (flags & 0x40) DaysOld = 0;
  if (flags & 0x80) {
    MoveFile = 1;
    CopyText(MovePath, "C:\\BBS\\STORE");
  }
}

std::uint8_t TrailingFlags(std::string_view input, std::size_t recordSize) {
  if (input.size() % recordSize == 0) return 0;
  return static_cast<std::uint8_t>(input.back());
}

int PassAndCheck(bool filesAsSampled) {
  const std::map<std::string, std::string> dataBefore = Snapshot(DataDir());
  std::map<std::string, std::set<std::string>> filesBefore;
  for (const char* directory : kDirectories) filesBefore[directory] = FileNames(directory);
  const int code = RunThePass();
  if (code == 0) ExpectNoOpenHandles();
  CloseStrayHandles();

  Require(Snapshot(DataDir()) == dataBefore, "the pass changed the data directory");
  for (const auto& entry : fs::directory_iterator(MainDir())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = Upper(entry.path().filename().string());
    const std::string rebuilt = Read(entry.path().string());
    if (name.ends_with(".DIR") && dataBefore.contains(name)) {
      CheckRebuiltListing(rebuilt, Found(dataBefore, name));
      const std::string directory = name.substr(0, name.size() - 4);
      if (filesAsSampled && filesBefore.contains(directory)) {
        CheckListedFilesStay(directory, rebuilt, Found(dataBefore, name), filesBefore[directory]);
      }
    } else if (name.ends_with(".EXT")) {
      CheckRebuiltExt(rebuilt, Found(dataBefore, name));
    }
  }
  return code;
}

}  // namespace fuzz
