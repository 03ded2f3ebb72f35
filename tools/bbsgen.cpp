/*
 * Turns an in-memory description of a bulletin board into the binary and text files WWIV keeps,
 * and reads a .DIR back. The record builders start from zero-filled strings and set fields at
 * fixed offsets, integers low byte first; ParseListing reads the same offsets, so both sides must
 * change together. Tree's path methods derive host paths from its settings, and WriteTree uses
 * them to lay out folders, listings and files. SampleTree fills a Tree; LeaveOffDisk and
 * UseCp437Names alter one in memory, so they must run before WriteTree to show on disk.
 */
#include "bbsgen.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace bbsgen {
namespace {

// Overwrites bytes without changing the record's length. At most width - 1 bytes are copied, so in
// a zero-filled record the field's last byte stays NUL: a width of 9 takes "PROGRAMS" whole and
// cuts a ninth letter.
void Put(std::string& record, std::size_t offset, const std::string& text, std::size_t width) {
  record.replace(offset, std::min(text.size(), width - 1), text.substr(0, width - 1));
}

// Writes the low byte first whatever the host's byte order: a 16-bit 500 (0x01F4) becomes F4 01.
// The index is not range-checked, so offset + sizeof(T) must lie within the record.
template <typename T>
void PutInt(std::string& record, std::size_t offset, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    record[offset + i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
  }
}

template <typename T>
T GetInt(const std::string& record, std::size_t offset) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) {
    // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended, which
    // would set all the higher bits of the result.
    value |= static_cast<std::uint64_t>(static_cast<unsigned char>(record[offset + i])) << (8 * i);
  }
  return static_cast<T>(value);
}

std::string GetText(const std::string& record, std::size_t offset, std::size_t width) {
  const std::string field = record.substr(offset, width);
  // Without a NUL in the field, find gives npos and the full width is returned.
  return field.substr(0, field.find('\0'));
}

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A listed file of `size` bytes with the given time stamp. The bytes are a hole where the file
// system keeps holes (it stores no data for them), so that a tree of a million files is written in
// seconds.
void WriteListedFile(const std::string& hostPath, std::uint32_t size, std::int64_t seconds) {
  // The temporary stream creates or empties the file and is closed again before the size and time
  // are set below.
  if (!std::ofstream(hostPath, std::ios::binary | std::ios::trunc)) {
    throw std::runtime_error("cannot create " + hostPath);
  }
  using std::chrono::file_clock;
  // file_clock may count from another epoch than the system clock, so the seconds have to be
  // converted.
  const auto stamp = file_clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(seconds)));
  std::error_code error;
  std::filesystem::resize_file(hostPath, size, error);
  // The time comes last because resizing changes the modification time. After a failed resize it
  // is skipped, so `error` still holds that failure for the one check below.
  if (!error) std::filesystem::last_write_time(hostPath, stamp, error);
  if (error) throw std::runtime_error("cannot write " + hostPath);
}

// Another letter case of a host name: upper case, or lower where it is upper already.
std::string OtherCase(const std::string& name) {
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // "GAMES.DIR" is upper case already and becomes "games.dir"; "misc.dir" becomes "MISC.DIR". A
  // name without letters comes back unchanged.
  if (upper != name) return upper;
  std::string lower = name;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

// The result depends on the host's time zone: one stamp can fall on different days on two
// machines.
std::string DateText(std::uint32_t daten) {
  const std::time_t seconds = daten;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  // tm_mon counts from 0 and tm_year from 1900, so March 2024 is held as 2 and 124 and printed as
  // 03 and 24.
  std::snprintf(text, sizeof text, "%02d/%02d/%02d", local.tm_mon + 1, local.tm_mday,
                local.tm_year % 100);
  return text;
}

// Splits at the first dot. resize pads a short base and cuts a long one to eight, while the
// extension keeps any length. A name without a dot gives just the padded base.
std::string StoredName(const std::string& diskName) {
  const std::string upper = Upper(diskName);
  const auto dot = upper.find('.');
  std::string base = upper.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : upper.substr(dot);
  base.resize(8, ' ');
  return base + ext;
}

// Unlike StoredName, this gives 12 characters for any input, which leaves room for the NUL in the
// 13-byte name field. A longer extension is cut to three.
std::string AlignedName(const std::string& diskName) {
  const std::string upper = Upper(diskName);
  const auto dot = upper.find('.');
  std::string base = upper.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : upper.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + "." + ext;
}

std::string SpeltOnDisk(const std::string& name, DiskCase spelling) {
  if (spelling == DiskCase::kAsListed) return name;
  std::string spelt = name;
  std::transform(spelt.begin(), spelt.end(), spelt.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (spelling == DiskCase::kMixed && !spelt.empty()) {
    spelt[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(spelt[0])));
  }
  return spelt;
}

// Removes every blank and keeps the dot, so "README  .   " gives "README."; ListedFile takes that
// dot off for WWIV 5.
std::string DiskName(const std::string& stored) {
  std::string name;
  std::copy_if(stored.begin(), stored.end(), std::back_inserter(name),
               [](char c) { return c != ' '; });
  return name;
}

// The text fields of 41, 9 and 81 bytes end at offset 131, where the numbers begin. Bytes not set
// here stay zero.
std::string DirectoryRecord(const std::string& name, const std::string& filename,
                            const std::string& path, std::uint16_t mask) {
  std::string record(kDirectoryRecSize, '\0');
  Put(record, 0, name, 41);
  Put(record, 41, filename, 9);
  Put(record, 50, path, 81);
  record[131] = 10;                         // dsl
  PutInt<std::uint16_t>(record, 135, 500);  // maxfiles
  PutInt<std::uint16_t>(record, 137, mask);
  return record;
}

// recordSize must be at least 144, where the size field at 140 ends. The bytes after that are
// zero.
std::string UploadRecord(const Upload& upload, std::size_t recordSize) {
  std::string record(recordSize, '\0');
  Put(record, 0, upload.stored, 13);
  Put(record, 13, upload.description, 59);
  Put(record, 72, DateText(upload.daten), 9);
  Put(record, 81, "The Uploader #1", 46);
  PutInt<std::uint16_t>(record, 128, upload.numdloads);
  // WriteTree adds an .EXT entry on the same condition, so the flag and the entry agree.
  PutInt<std::uint16_t>(record, 134, upload.extended.empty() ? 0 : kMaskExtended);
  PutInt<std::uint32_t>(record, 136, upload.daten);
  PutInt<std::uint32_t>(record, 140, upload.numbytes);
  return record;
}

// The count sits at offset 140, where a file record has its size, and ParseListing reads it from
// there.
std::string MarkerRecord(std::uint32_t count, std::size_t recordSize) {
  std::string record(recordSize, '\0');
  Put(record, 0, "|MARKER|", 13);
  PutInt<std::uint32_t>(record, 140, count);
  return record;
}

// The length is a signed 16-bit number, so it can describe up to 32767 bytes. The text has no
// terminator, so a reader needs the length to find the next entry.
std::string ExtEntry(const std::string& stored, const std::string& text) {
  std::string header(kExtHeaderSize, '\0');
  Put(header, 0, stored, 13);
  PutInt<std::int16_t>(header, 13, static_cast<std::int16_t>(text.size()));
  return header + text;
}

Listing ParseListing(const std::string& bytes, std::size_t recordSize) {
  Listing listing;
  // The division drops a partial record: 300 bytes at 146 give two records, the marker and one
  // file. recordSize must not be zero.
  const std::size_t records = bytes.size() / recordSize;
  if (records == 0) return listing;
  listing.count = GetInt<std::uint32_t>(bytes, 140);
  // Record 0 is the marker. The loop runs to the end of the bytes and not to `count`, so a caller
  // can compare the two.
  for (std::size_t k = 1; k < records; ++k) {
    const std::string record = bytes.substr(k * recordSize, recordSize);
    // These values follow the order in which ListedUpload declares its members, so reordering the
    // struct means reordering them here.
    listing.records.push_back({GetText(record, 0, 13), GetInt<std::uint32_t>(record, 136),
                               GetInt<std::uint16_t>(record, 128),
                               GetInt<std::uint32_t>(record, 140), GetText(record, 72, 9),
                               GetInt<std::uint16_t>(record, 134)});
  }
  return listing;
}

std::string ReadFile(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + hostPath);
  std::ostringstream bytes;
  // An empty file sets the fail bit on `bytes` only, and str() then gives an empty string, so it
  // is not reported as an error.
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteFile(const std::string& hostPath, const std::string& bytes) {
  std::ofstream out(hostPath, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Flushing here brings out write errors that would be lost in the destructor. A failed open is
  // caught here too, as the stream stays in its failed state.
  if (!out.flush()) throw std::runtime_error("cannot write " + hostPath);
}

void MakeDirs(const std::string& hostPath) { std::filesystem::create_directories(hostPath); }

std::string ChainText(const std::string& dataDir, int lines, const std::string& dataEnd) {
  const int dataLine = std::min(lines, 18);
  std::string chain;
  for (int line = 1; line <= lines; ++line) {
    chain += line == dataLine ? dataDir + dataEnd : "chain line " + std::to_string(line) + "\r\n";
  }
  return chain;
}

// The path as the BBS records it, for both DIRS.DAT and dirs.json. `folder` counts only on WWIV 5
// and is taken as given; otherwise the result is of the form "C:\BBS\FILES\GAMES\" or
// "dloads/games/".
std::string Tree::ListedPath(const Directory& d) const {
  const std::string leaf = d.leaf.empty() ? d.filename : d.leaf;
  std::string path = layout == Layout::kDos ? "C:\\" + mainFolder + "\\FILES\\" + leaf + "\\"
                     : d.folder.empty()     ? "dloads/" + SpeltOnDisk(leaf, DiskCase::kLower) + "/"
                                            : d.folder;
  if (pathsWithoutSeparator && (path.ends_with('/') || path.ends_with('\\'))) path.pop_back();
  return path;
}

// With the main folder "BBS" the DOS surroundings take 14 characters and leave 66 for the name, so
// "GAMES" gets 61 L's. The whole path of 80 just fits the 81-byte field with its NUL. The
// subtraction is unsigned, so `filename` must not be longer than the room left.
std::string Tree::LongestLeaf(const std::string& filename) const {
  const std::size_t around = layout == Layout::kDos ? ("C:\\" + mainFolder + "\\FILES\\\\").size()
                                                    : std::string("dloads//").size();
  return filename + std::string(80 - around - filename.size(), 'L');
}

std::string Tree::FilesDir(const Directory& d) const {
  if (layout == Layout::kDos) {
    // The DOS path has a drive letter and backslashes, so the host folder is built separately.
    // Only its last part follows diskCase.
    return MainDir() + "/FILES/" + SpeltOnDisk(d.leaf.empty() ? d.filename : d.leaf, diskCase);
  }
  // On WWIV 5 the listed path is already relative to the main directory. Trimming its slashes
  // gives the same folder whether or not pathsWithoutSeparator is set.
  std::string folder = ListedPath(d);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  return MainDir() + "/" + folder;
}

std::string Tree::ListedFile(const Directory& d, const Upload& u) const {
  std::string name = DiskName(u.stored);
  // WWIV 5 stores "README  .   " for the file readme.
  if (layout == Layout::kWwiv5 && name.ends_with('.')) name.pop_back();
  // In the "C" locale the case change below leaves bytes past ASCII alone, so "RÉSUM003.ZIP" in
  // lower case is "rÉsum003.zip".
  if (utf8OnDisk) name = Cp437NameInUtf8(name);
  return FilesDir(d) + "/" + SpeltOnDisk(name, diskCase);
}

std::string Tree::ListingFile(const Directory& d, const std::string& extension) const {
  // Only the extension is lowered; the base name keeps its case, as in "SYSOP.dir".
  const std::string ending =
      layout == Layout::kWwiv5 ? SpeltOnDisk(extension, DiskCase::kLower) : extension;
  return DataDir() + "/" + d.filename + "." + ending;
}

std::string Tree::DataFileName(const std::string& name) const {
  return layout == Layout::kWwiv5 ? SpeltOnDisk(name, DiskCase::kLower) : name;
}

std::string Wwiv5Config(const std::string& dataDir) {
  // ordered_json keeps the keys in the order given, where plain json would sort them.
  const nlohmann::ordered_json config = {{"version", 1},
                                         {"config",
                                          {{"systemname", "Culler sample BBS"},
                                           {"sysopname", "The Sysop"},
                                           {"datadir", dataDir},
                                           {"dloadsdir", "dloads"},
                                           {"gfilesdir", "gfiles"},
                                           {"menudir", "menus"},
                                           {"msgsdir", "msgs"},
                                           {"logdir", "logs"},
                                           {"scriptdir", "scripts"},
                                           {"tempdir_format", "e/%n/temp"},
                                           {"batch_dir_format", "e/%n/batch"}}}};
  return config.dump(2) + "\n";
}

std::string AllowList(std::vector<std::string> names) {
  for (std::string& name : names) {
    std::erase(name, ' ');
    if (name.ends_with('.')) name.pop_back();
  }
  const auto upper = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  };
  // Sorting puts names that differ only in case side by side, which std::unique needs to find
  // them. Being stable, it keeps the earlier one first, and that spelling survives.
  std::stable_sort(names.begin(), names.end(),
                   [&](const std::string& a, const std::string& b) { return upper(a) < upper(b); });
  // An upload of a name the list holds is refused: no name is in it twice.
  names.erase(
      std::unique(names.begin(), names.end(),
                  [&](const std::string& a, const std::string& b) { return upper(a) == upper(b); }),
      names.end());
  std::string bytes;
  for (const std::string& name : names) {
    // Twelve characters at most leave the thirteenth byte of each entry a NUL.
    std::string entry = name.substr(0, 12);
    entry.resize(13, '\0');
    bytes += entry;
  }
  return bytes;
}

std::string ConfigDat(const std::string& dataDir) {
  // configrec: from 5.2 a header ("WWIV", a NUL, then version fields) in place of newuserpw[21],
  // systempw[21], then msgsdir, gfilesdir, datadir and dloadsdir of 81 bytes each; the rest of
  // the record holds settings Culler does not read, zeros here.
  std::string record(2048, '\0');
  const auto put = [&record](std::size_t offset, const std::string& text) {
    // Replaces as many bytes as it writes, so the record stays 2048 long. It knows no field width,
    // so the caller has to limit the text.
    record.replace(offset, text.size(), text);
  };
  put(0, std::string("WWIV\0", 5));
  put(21, "SYSOP");
  put(42, "msgs/");
  put(123, "gfiles/");
  put(204, dataDir.substr(0, 80));
  put(285, "dloads/");
  return record;
}

std::string Wwiv5DirsJson(const Tree& tree) {
  // Started as an array so that a tree without directories gives [] and not null.
  nlohmann::ordered_json dirs = nlohmann::ordered_json::array();
  for (const Directory& d : tree.directories) {
    dirs.push_back({{"name", d.name},
                    {"filename", d.filename},
                    {"path", tree.ListedPath(d)},
                    {"acs", "user.sl >= 10"},
                    {"maxfiles", 500},
                    {"mask", d.mask},
                    {"area_tags", nlohmann::ordered_json::array()},
                    {"conf", ""}});
  }
  const nlohmann::ordered_json document = {{"version", 1}, {"dirs", dirs}};
  return document.dump(2) + "\n";
}

// Only the part after the last slash changes case, so the twin stays in the listing's folder.
std::string Tree::ListingTwin(const Directory& d) const {
  const std::string listing = ListingFile(d, "DIR");
  const std::size_t cut = listing.rfind('/') + 1;
  return listing.substr(0, cut) + OtherCase(listing.substr(cut));
}

// Needs at least one file, since front() of an empty vector is undefined; WriteTwins checks that
// first.
std::string Tree::FileTwin(const Directory& d) const {
  const std::string file = ListedFile(d, d.files.front());
  const std::size_t cut = file.rfind('/') + 1;
  return file.substr(0, cut) + OtherCase(file.substr(cut));
}

namespace {

// A twin is a separate file only where the host's file system tells letter cases apart.
void WriteTwins(const Tree& tree, const Directory& d) {
  WriteFile(tree.ListingTwin(d), MarkerRecord(0, tree.recordSize));
  if (!d.files.empty() && tree.createFiles) WriteFile(tree.FileTwin(d), "the twin in another case");
}

}  // namespace

void WriteTree(const Tree& tree) {
  // Also creates the main directory, as the parent. WriteFile makes no folders, so this has to
  // come first.
  MakeDirs(tree.DataDir());
  if (tree.layout == Layout::kWwiv5 && tree.configDat) {
    WriteFile(tree.MainDir() + "/config.dat", ConfigDat("data/"));
  } else if (tree.layout == Layout::kWwiv5) {
    WriteFile(tree.MainDir() + "/config.json", Wwiv5Config("data"));
    WriteFile(tree.DataDir() + "/dirs.json", Wwiv5DirsJson(tree));
  } else {
    WriteFile(tree.MainDir() + "/CHAIN.TXT", ChainText(tree.DosDataDir()));
  }

  std::string dirs;
  std::string inclusion;
  for (const Directory& d : tree.directories) {
    std::string record = DirectoryRecord(d.name, d.filename, tree.ListedPath(d), d.mask);
    if (tree.layout == Layout::kWwiv5) record[131] = 0;  // WWIV 5 keeps no dsl in dirs.dat
    dirs += record;
    if (d.included) inclusion += d.filename + "*\r\n";

    MakeDirs(tree.FilesDir(d));
    // The count takes in every listed file, also those with onDisk false: they keep their records
    // and descriptions, and only the file itself is skipped below.
    std::string listing = MarkerRecord(static_cast<std::uint32_t>(d.files.size()), tree.recordSize);
    std::string ext;
    for (const Upload& u : d.files) {
      listing += UploadRecord(u, tree.recordSize);
      if (!u.extended.empty()) ext += ExtEntry(u.stored, u.extended);
      if (!u.onDisk || !tree.createFiles) continue;
      WriteListedFile(tree.ListedFile(d, u), u.numbytes, u.daten);
    }
    WriteFile(tree.ListingFile(d, "DIR"), listing);
    if (!ext.empty()) WriteFile(tree.ListingFile(d, "EXT"), ext);
    if (d.twins) WriteTwins(tree, d);
  }
  WriteFile(tree.DataDir() + "/" + tree.DataFileName("DIRS.DAT"), dirs);
  if (tree.allowList) {
    // These go in first, so where one matches a listed name but for case, AllowList keeps the
    // spelling given here.
    std::vector<std::string> names = tree.alsoAllowed;
    for (const Directory& d : tree.directories) {
      for (const Upload& u : d.files) names.push_back(u.stored);
    }
    WriteFile(tree.DataDir() + "/" + tree.DataFileName("ALLOW.DAT"), AllowList(names));
  }
  // Written even when no directory is included, as an empty file.
  WriteFile(tree.MainDir() + "/CULLER.INC", inclusion);
  if (tree.agreed) WriteFile(tree.MainDir() + "/CULLER.XXX", "Culler v1.30, sample tree\n");
}

// No random numbers are used, so the same arguments give the same tree.
Tree SampleTree(const std::string& root, std::size_t directories, std::size_t filesPerDirectory,
                std::size_t recordSize, std::int64_t now, Layout layout) {
  static const char* const kDosNames[] = {"GAMES",    "UTILS",  "TEXTS",
                                          "GRAPHICS", "SOUNDS", "PROGRAMS"};
  // A fresh WWIV 5 install has SYSOP and misc; the sysop adds more.
  static const char* const kWwiv5Names[] = {"SYSOP", "misc", "Games", "utils", "TEXTS", "Sounds"};
  const char* const* kNames = layout == Layout::kWwiv5 ? kWwiv5Names : kDosNames;
  constexpr std::size_t kNameCount = std::size(kDosNames);
  // One modulus serves both tables, so they must be equally long.
  static_assert(std::size(kWwiv5Names) == kNameCount);
  constexpr std::int64_t kDay = 86400;
  Tree tree;
  tree.root = root;
  tree.recordSize = recordSize;
  tree.layout = layout;
  if (layout == Layout::kWwiv5) tree.diskCase = DiskCase::kLower;
  for (std::size_t d = 0; d < directories; ++d) {
    Directory dir;
    const std::string base = kNames[d % kNameCount];
    // Names past the first few carry their number, cut to fit WWIV's eight characters.
    const std::string number = std::to_string(d);
    // In a DOS tree directory 9 falls on GRAPHICS and becomes "GRAPH9"; directory 1000 falls on
    // SOUNDS and, with four digits to fit, becomes "SOUN1000".
    dir.filename = d < kNameCount
                       ? base
                       : base.substr(0, std::min<std::size_t>(5, 8 - number.size())) + number;
    dir.name = "Sample " + dir.filename;
    for (std::size_t f = 0; f < filesPerDirectory; ++f) {
      Upload u;
      char name[32];
      if (layout == Layout::kWwiv5) {
        // F and seven digits fill the eight characters, so names stay distinct for the first ten
        // million files. F0000004 is the first without an extension.
        std::snprintf(name, sizeof name, f % 5 == 4 ? "F%07zu" : "F%07zu.ZIP", f);
        u.stored = AlignedName(name);
      } else {
        std::snprintf(name, sizeof name, "F%07zu.ZIP", f);
        u.stored = StoredName(name);
      }
      // Ages cycle through 30..390 days and downloads through 0..24, each directory from its
      // own starting point, so that about a quarter of the files are old and little used.
      const std::int64_t age = 30 + static_cast<std::int64_t>((f * 37 + d * 53) % 361);
      // 37 shares no factor with 361, so 361 files in a row have 361 different ages. In the first
      // directory file 0 is 30 days old, file 1 is 67 and file 10 is 39.
      u.daten = static_cast<std::uint32_t>(now - age * kDay);
      // 7 shares no factor with 25, so each count comes up once in 25 files: 0, 7, 14, 21, 3 and
      // so on in the first directory.
      u.numdloads = static_cast<std::uint16_t>((f * 7 + d * 3) % 25);
      u.numbytes = static_cast<std::uint32_t>(100 + (f * 131) % 4000);
      u.description = "Sample file " + std::to_string(f) + " of " + dir.filename;
      if (f % 3 == 0) u.extended = "Extended description of " + DiskName(u.stored) + ".";
      dir.files.push_back(u);
    }
    tree.directories.push_back(dir);
  }
  return tree;
}

void LeaveOffDisk(Tree& tree, unsigned percent) {
  // Sets the flag either way, replacing earlier onDisk values. At 30 percent in the first
  // directory, file 4 gives 28 and is left off, file 5 gives 35 and stays. 0 keeps all files, 100
  // or more none; d * 13 shifts the pattern between directories.
  for (std::size_t d = 0; d < tree.directories.size(); ++d) {
    std::vector<Upload>& files = tree.directories[d].files;
    // 7 is prime to 100, so every hundred files in a row lose exactly `percent`.
    for (std::size_t f = 0; f < files.size(); ++f)
      files[f].onDisk = (f * 7 + d * 13) % 100 >= percent;
  }
}

// A byte that is not in the table goes through unchanged, so an ASCII name comes back as it was.
// Each letter in the table becomes two bytes, so the result can be longer than the stored name.
std::string Cp437NameInUtf8(const std::string& name) {
  static const std::pair<char, const char*> kLetters[] = {{'\x82', "\xC3\xA9"},
                                                          {'\x90', "\xC3\x89"},
                                                          {'\x81', "\xC3\xBC"},
                                                          {'\x84', "\xC3\xA4"},
                                                          {'\x94', "\xC3\xB6"}};
  std::string utf8;
  for (const char c : name) {
    const auto* found = std::find_if(std::begin(kLetters), std::end(kLetters),
                                     [c](const auto& letter) { return letter.first == c; });
    utf8 += found == std::end(kLetters) ? std::string(1, c) : std::string(found->second);
  }
  return utf8;
}

void UseCp437Names(Tree& tree) {
  tree.utf8OnDisk = true;
  for (Directory& d : tree.directories) {
    for (std::size_t f = 3; f < d.files.size(); f += 7) {
      char name[16];
      // R, one byte for É, SUM and three digits make exactly eight, so the base is not cut. The
      // numbers repeat only after 7000 files, where 7003 gives 003 again.
      std::snprintf(name, sizeof name, "R\x90SUM%03zu.ZIP", f % 1000);
      d.files[f].stored = tree.layout == Layout::kWwiv5 ? AlignedName(name) : StoredName(name);
    }
  }
}

}  // namespace bbsgen
