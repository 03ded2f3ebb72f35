/*
 * Runs the directory pass on a sandbox tree and checks what it left on disk against copies of the
 * files taken before it. A target calls EnterSampleTree, then Restore, then optionally ApplyFlags,
 * writes its input over one data file and ends with PassAndCheck. The pristine maps, filled by the
 * first EnterSampleTree, are what Restore writes back for every input, so inputs do not see each
 * other's changes. PassAndCheck holds file contents as maps from name to bytes and compares names
 * in upper case. A broken property is reported through Require, while an ended run comes back as
 * the exit code.
 */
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

// Filled by the first EnterSampleTree and only read afterwards; being non-empty is also the sign
// that the tree has been built.
std::map<std::string, std::string> pristineData;
std::map<std::string, std::map<std::string, std::string>> pristineFiles;
std::string pristineInclusion;

std::string StoreDir() { return MainDir() + "/STORE"; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The records 1..N of a listing that the pass may read: N from record 0, whole records only.
std::vector<std::string> ListedRecords(const std::string& listing) {
  std::vector<std::string> records;
  // A listing shorter than one record has no marker to read, and the subtraction below would wrap
  // round to a huge count.
  if (listing.size() < kRecordSize) return records;
  UploadsRec marker;
  std::memcpy(&marker, listing.data(), kRecordSize);
  const std::size_t whole = listing.size() / kRecordSize - 1;
  // The marker's count comes from the input, so the records really there cap it. A listing of 3.5
  // records gives 3 - 1 = 2 whole ones behind the marker; a marker claiming 5 still yields 2.
  const std::size_t count = std::min<std::size_t>(marker.numbytes, whole);
  for (std::size_t k = 1; k <= count; ++k)
    records.push_back(listing.substr(k * kRecordSize, kRecordSize));
  return records;
}

// The name field may be full with no terminator, hence strnlen. Upper case makes the result
// comparable with the sets from UpperNamesIn.
std::string DiskName(const std::string& record) {
  UploadsRec upload;
  std::memcpy(&upload, record.data(), kRecordSize);
  const std::size_t length = strnlen(upload.filename, sizeof upload.filename);
  return Upper(StripSpace(std::string(upload.filename, length).c_str()));
}

// A rebuilt listing is whole: a marker record that counts exactly the records behind it, and
// those records are entries of the old listing, in its order.
void CheckRebuiltListing(const std::string& rebuilt, const std::string& old) {
  // This also turns away an empty file, so the marker can be copied out below.
  Require(rebuilt.size() >= kRecordSize && rebuilt.size() % kRecordSize == 0,
          "a rebuilt listing is not whole records");
  UploadsRec marker;
  std::memcpy(&marker, rebuilt.data(), kRecordSize);
  Require(std::strncmp(marker.filename, kMarkerName, sizeof marker.filename) == 0,
          "a rebuilt listing has no marker record");
  Require(marker.numbytes == rebuilt.size() / kRecordSize - 1,
          "a rebuilt listing's marker miscounts its records");
  const std::vector<std::string> oldRecords = ListedRecords(old);
  // `next` only moves forward, which is what checks the order. With old records A B C D, a rebuilt
  // A C passes: A leaves next at 1, then B is skipped and C leaves it at 3. A rebuilt C A fails,
  // as the search for A starts behind C.
  std::size_t next = 0;
  for (std::size_t offset = kRecordSize; offset < rebuilt.size(); offset += kRecordSize) {
    const std::string record = rebuilt.substr(offset, kRecordSize);
    Require(record[0] != '|', "a rebuilt listing holds a record named |");
    while (next < oldRecords.size() && oldRecords[next] != record) ++next;
    Require(next < oldRecords.size(), "a rebuilt listing holds a record not in the old one");
    // Each old record is used up by its match, so a record listed twice in the rebuilt listing
    // must stand twice in the old one.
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
    // The negative length must be refused first: in the unsigned sum, a length of minus the header
    // size would cancel the header, pass the size test and leave offset where it was, looping for
    // ever. A length of 0 is a valid entry of a header alone.
    if (header.len < 0 || offset + kHeaderSize + header.len > ext.size()) break;
    entries.push_back(ext.substr(offset, kHeaderSize + header.len));
    offset += kHeaderSize + header.len;
  }
  return entries;
}

void CheckRebuiltExt(const std::string& rebuilt, const std::string& old) {
  const std::vector<std::string> oldEntries = ExtEntries(old);
  // Entries are compared whole, header and text together. Only membership is tested here, not
  // order or repetition.
  const std::set<std::string> known(oldEntries.begin(), oldEntries.end());
  std::size_t copied = 0;
  for (const std::string& entry : ExtEntries(rebuilt)) {
    Require(known.contains(entry), "a rebuilt .EXT holds an entry not in the old one");
    copied += entry.size();
  }
  // ExtEntries stops silently at a broken entry, so the sum exposes what it left over: three stray
  // bytes at the end make copied three less than the size. An empty file passes with 0 on both
  // sides.
  Require(copied == rebuilt.size(), "a rebuilt .EXT is not whole entries");
}

// A directory of DIRS.DAT as the check of kept files sees it: its listing's name, the host folder
// of its files, and the names (upper case) that folder held before the pass.
struct Folder {
  std::string filename;
  // In canonical form, so that directories reaching one folder by different paths share one key in
  // the name maps.
  std::string host;
  bool selected = false;
};

// Errors go into `error` instead of being thrown, so a folder that cannot be read gives the names
// met so far, possibly none.
std::set<std::string> UpperNamesIn(const std::string& host) {
  std::set<std::string> names;
  std::error_code error;
  for (fs::directory_iterator it(host, error), end; !error && it != end; it.increment(error)) {
    names.insert(Upper(it->path().filename().string()));
  }
  return names;
}

// Every directory of DIRS.DAT whose `filename` it holds once, with a folder on the host.
std::vector<Folder> DirectoryFolders(const std::string& dirsDat) {
  std::map<std::string, int> seen;
  std::vector<Folder> folders;
  for (std::size_t at = 0; at + sizeof(DirectoryRec) <= dirsDat.size();
       at += sizeof(DirectoryRec)) {
    DirectoryRec directory;
    std::memcpy(&directory, dirsDat.data() + at, sizeof directory);
    Folder folder;
    folder.filename = FieldString(directory.filename);
    // Counted before any record is skipped: a duplicate without a usable folder still rules out
    // its namesake. GAMES and games count as 2 of the same name.
    ++seen[Upper(folder.filename)];
    std::string host;
    if (!dos::HostPath(DirectoryForm(FieldString(directory.path).c_str()).c_str(), host) ||
        !fs::is_directory(host)) {
      continue;
    }
    folder.host = fs::weakly_canonical(host).string();
    try {
      // Selected can end the run by throwing Ended. Caught here, that only leaves the directory
      // out of the check, and the pass itself still runs.
      folder.selected = Selected(directory);
    } catch (const Ended&) {
      continue;
    }
    folders.push_back(folder);
  }
  // The counts are final only after the last record, so names held more than once are dropped here
  // and not in the loop.
  std::erase_if(folders, [&seen](const Folder& f) { return seen[Upper(f.filename)] != 1; });
  return folders;
}

// The names of the records that stay in a listing: those of the listing the pass placed, or every
// entry of the old one of a directory the pass does not select.
std::vector<std::string> StayingNames(const Folder& folder,
                                      const std::map<std::string, std::string>& dataBefore,
                                      const std::map<std::string, std::string>& dataAfter) {
  std::vector<std::string> names;
  const auto before = dataBefore.find(Upper(folder.filename) + ".DIR");
  const auto after = dataAfter.find(Upper(folder.filename) + ".DIR");
  std::vector<std::string> records;
  // A listing that is new or whose bytes changed is taken as the one the pass placed. An unchanged
  // listing of a selected directory matches neither branch, so no names are claimed for it.
  if (after != dataAfter.end() && (before == dataBefore.end() || after->second != before->second)) {
    const std::string& bytes = after->second;
    for (std::size_t at = kRecordSize; at + kRecordSize <= bytes.size(); at += kRecordSize) {
      records.push_back(bytes.substr(at, kRecordSize));
    }
  } else if (!folder.selected) {
    const auto old = dataBefore.find(Upper(folder.filename) + ".DIR");
    if (old == dataBefore.end()) return names;
    records = ListedRecords(old->second);
    UploadsRec marker{};
    if (old->second.size() >= kRecordSize) std::memcpy(&marker, old->second.data(), kRecordSize);
    const int handle = dos::Open((std::string(DataDir()) + "/" + old->first).c_str(), dos::kRead);
    // A listing found to be of the other record size would be cut at the wrong places by
    // kRecordSize, so no names are drawn from it. A listing too short for a marker is asked about
    // with a count of 0.
    const bool otherSize = handle >= 0 && ListingOfTheOtherSize(handle, marker.numbytes);
    if (handle >= 0) dos::Close(handle);
    if (otherSize) return names;
  }
  for (const std::string& record : records) {
    if (record[0] != '|') names.push_back(DiskName(record));
  }
  return names;
}

// A file that an entry still lists, in its own listing or in that of any directory sharing its
// folder, is still on disk, whichever of its entries went.
void CheckKeptFilesStay(const std::vector<Folder>& folders,
                        const std::map<std::string, std::set<std::string>>& namesBefore,
                        const std::map<std::string, std::string>& dataBefore,
                        const std::map<std::string, std::string>& dataAfter) {
  std::map<std::string, std::set<std::string>> namesAfter;
  for (const Folder& folder : folders) {
    const std::set<std::string>& before = namesBefore.at(folder.host);
    // Each folder is read once after the pass, however many directories share it.
    if (!namesAfter.contains(folder.host)) namesAfter[folder.host] = UpperNamesIn(folder.host);
    const std::set<std::string>& after = namesAfter[folder.host];
    for (const std::string& name : StayingNames(folder, dataBefore, dataAfter)) {
      // A name that was not on disk before cannot have been deleted. If GAMES and UTILS share a
      // folder and both list A.ZIP, losing the GAMES entry alone must leave the file there for
      // UTILS.
      if (before.contains(name)) {
        Require(after.contains(name), "a file was deleted while an entry that stays lists it");
      }
    }
  }
}

// A missing file reads as empty, so a rebuilt listing without an old one may hold nothing but its
// marker.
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
    // The exit code travels in the exception, whichever of the three steps ended the run.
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
  // The copies must be taken before any pass has touched the tree.
  pristineData = Snapshot(DataDir());
  for (const char* directory : kDirectories)
    pristineFiles[directory] = Snapshot(FilesDir(directory));
  pristineInclusion = Read(MainDir() + "/CULLER.INC");
}

// Needs EnterSampleTree first: with the pristine maps still empty, the data directory would be
// emptied and nothing written back.
void Restore() {
  ResetRun();
  Empty(DataDir());
  for (const auto& [name, bytes] : pristineData) Write(DataDir() + "/" + name, bytes);
  for (const auto& [directory, files] : pristineFiles) {
    Empty(FilesDir(directory));
    for (const auto& [name, bytes] : files) Write(FilesDir(directory) + "/" + name, bytes);
  }
  // PassAndCheck takes listings in the main directory for rebuilt ones, so one left by an earlier
  // input would be held against this input's old data.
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
  // This bit works the other way round: set, it turns ExtProc off, so flags of 0 leave it on.
  ExtProc = flags & 0x04 ? 0 : 1;
  NoRemove = flags & 0x08 ? 1 : 0;
  DoAll = flags & 0x10 ? 1 : 0;
  // From here on a clear bit changes nothing, so the earlier value stays. Flags of 0x21 set
  // TrueDate to 1 and DownLoads to 255, and leave DaysOld and MoveFile alone.
  if (flags & 0x20) DownLoads = 255;
  if (flags & 0x40) DaysOld = 0;
  if (flags & 0x80) {
    MoveFile = 1;
    CopyText(MovePath, "C:\\BBS\\STORE");
  }
}

std::uint8_t TrailingFlags(std::string_view input, std::size_t recordSize) {
  // An empty input also has remainder 0 and returns here, so back() is not called on an empty
  // view. With records of 100 bytes, 200 bytes give 0 and 201 give the last byte.
  if (input.size() % recordSize == 0) return 0;
  return static_cast<std::uint8_t>(input.back());
}

int PassAndCheck() {
  const std::map<std::string, std::string> dataBefore = Snapshot(DataDir());
  const std::vector<Folder> folders = DirectoryFolders(Found(dataBefore, "DIRS.DAT"));
  std::map<std::string, std::set<std::string>> namesBefore;
  // Must be read before the pass runs; CheckKeptFilesStay looks up every folder's host here with
  // at(), which throws on a missing key.
  for (const Folder& folder : folders) namesBefore[folder.host] = UpperNamesIn(folder.host);
  const int code = RunThePass();
  // Open handles count as a failure only when the pass ended with code 0. After another code they
  // are just closed, so that none reach the next input.
  if (code == 0) ExpectNoOpenHandles();
  CloseStrayHandles();

  // The pass places the listings it rebuilt, nothing else; the old pair kept aside while a
  // listing's files go lives in its staging folder.
  const std::map<std::string, std::string> dataAfter = Snapshot(DataDir());
  for (const auto& [name, bytes] : dataBefore) {
    Require(dataAfter.contains(name), "the pass removed a file of the data directory");
  }
  for (const auto& [name, bytes] : dataAfter) {
    if (name.find('/') != std::string::npos) continue;
    const std::string upper = Upper(name);
    const auto before = dataBefore.find(name);
    if (before != dataBefore.end() && before->second == bytes) continue;
    Require(upper.ends_with(".DIR") || upper.ends_with(".EXT"),
            "the pass changed a file of the data directory that is no listing");
    if (upper.ends_with(".DIR")) CheckRebuiltListing(bytes, Found(dataBefore, name));
    if (upper.ends_with(".EXT")) CheckRebuiltExt(bytes, Found(dataBefore, name));
  }
  for (const auto& entry : fs::directory_iterator(MainDir())) {
    if (!entry.is_regular_file()) continue;
    const std::string name = Upper(entry.path().filename().string());
    const std::string rebuilt = Read(entry.path().string());
    if (name.ends_with(".DIR") && dataBefore.contains(name)) {
      CheckRebuiltListing(rebuilt, Found(dataBefore, name));
    } else if (name.ends_with(".EXT")) {
      // An .EXT with no old counterpart is compared with an empty one, so it passes only if it is
      // empty itself.
      CheckRebuiltExt(rebuilt, Found(dataBefore, name));
    }
  }
  // Comes after the listing checks, so the placed listings it cuts into records are already known
  // to be whole.
  CheckKeptFilesStay(folders, namesBefore, dataBefore, dataAfter);
  return code;
}

}  // namespace fuzz
