// Writes WWIV data files and whole sample BBS trees: for the demo, the tests and the benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace bbsgen {

inline constexpr std::size_t kDirectoryRecSize = 141;
inline constexpr std::size_t kExtHeaderSize = 15;
// The bit of a file record's `mask` that tells WWIV the file has an extended description.
inline constexpr std::uint16_t kMaskExtended = 0x0800;
// The bits of a directory's `mask` (DIRS.DAT, dirs.json) for a CD-ROM area and an offline one.
inline constexpr std::uint16_t kMaskCdRom = 0x0040;
inline constexpr std::uint16_t kMaskOffline = 0x0080;

// One listed file. `stored` is WWIV's form of the name ("FOO     .ZIP"); the file on disk is that
// name without blanks.
struct Upload {
  std::string stored;
  std::uint32_t daten = 0;
  std::uint16_t numdloads = 0;
  std::uint32_t numbytes = 0;  // also the file's size on disk
  std::string description = "A file";
  std::string extended;  // extended description; empty for none
  bool onDisk = true;
};

// WWIV's date text of a stamp: the local date as MM/DD/YY.
std::string DateText(std::uint32_t daten);

// "foo.zip" -> "FOO     .ZIP": name padded to eight, then the extension, as WWIV stores it.
std::string StoredName(const std::string& diskName);
// "readme" -> "README  .   ", "foo.zip" -> "FOO     .ZIP": as WWIV 5 stores a name, the extension
// padded to three after a dot that is always there.
std::string AlignedName(const std::string& diskName);
std::string DiskName(const std::string& stored);

// Raw records, exactly as the BBS stores them. A file record's date text is that of its `daten`,
// and its mask carries kMaskExtended when it has an extended description.
std::string DirectoryRecord(const std::string& name, const std::string& filename,
                            const std::string& path, std::uint16_t mask = 0);
std::string UploadRecord(const Upload& upload, std::size_t recordSize);
std::string MarkerRecord(std::uint32_t count, std::size_t recordSize);
std::string ExtEntry(const std::string& stored, const std::string& text);

// A .DIR read back: the marker record's count and every file record the file holds (records
// past the count included), with the fields a sysop looks at.
struct ListedUpload {
  std::string stored;
  std::uint32_t daten = 0;
  std::uint16_t numdloads = 0;
  std::uint32_t numbytes = 0;
  std::string date;
  std::uint16_t mask = 0;
};
struct Listing {
  std::uint32_t count = 0;
  std::vector<ListedUpload> records;
};
// `bytes` is the whole .DIR; a trailing partial record is ignored.
Listing ParseListing(const std::string& bytes, std::size_t recordSize);

std::string ReadFile(const std::string& hostPath);
void WriteFile(const std::string& hostPath, const std::string& bytes);
void MakeDirs(const std::string& hostPath);

// A BBS tree under one host folder, mapped as drive C:, laid out as a DOS-era WWIV writes one
//   <root>/BBS            the main directory: CHAIN.TXT, CULLER.INC, CULLER.XXX
//   <root>/BBS/DATA       DIRS.DAT and each directory's .DIR and .EXT
//   <root>/BBS/FILES/<D>  the files of directory D
// or as WWIV 5 writes one, with lower-case names on disk and no CHAIN.TXT:
//   <root>/BBS            config.json (its datadir "data"), CULLER.INC, CULLER.XXX
//   <root>/BBS/data       dirs.json, dirs.dat, each directory's <filename>.dir and .ext
//   <root>/BBS/dloads/<d> the files of directory d, its path relative to the main directory
struct Directory {
  std::string name;      // display name
  std::string filename;  // base name of its data files, as stored in DIRS.DAT
  std::vector<Upload> files;
  bool included = true;  // listed in CULLER.INC
  std::string folder =
      "";                 // WWIV 5: its path, relative to the main directory; empty for dloads/<d>/
  std::string leaf = "";  // the name of its folder under FILES or dloads, when not `filename`
  std::uint16_t mask = 0;  // the directory's mask: kMaskCdRom, kMaskOffline
  // Twins in another letter case beside its listing (an old copy of the .DIR, holding only the
  // marker) and beside its first listed file (a file of other bytes).
  bool twins = false;
};

enum class Layout { kDos, kWwiv5 };

// How the listed files and their folders are spelt on disk: as listed (upper case), in lower case
// (a DOSBox or WWIV 5 tree), or with only the first letter upper-cased ("Games/F0000001.zip").
enum class DiskCase { kAsListed, kLower, kMixed };
std::string SpeltOnDisk(const std::string& name, DiskCase spelling);

struct Tree {
  std::string root;
  std::size_t recordSize = 146;
  std::vector<Directory> directories;
  bool agreed = true;       // write the first-run marker
  bool createFiles = true;  // create the listed files (with onDisk); off for listings only
  DiskCase diskCase = DiskCase::kAsListed;
  Layout layout = Layout::kDos;
  // WWIV 5 up to 5.5: config.dat in place of config.json, and no dirs.json.
  bool configDat = false;
  // WWIV 5's upload-name list: allow.dat in the data directory holds the name of every listed
  // file and these too.
  bool allowList = false;
  std::vector<std::string> alsoAllowed;
  // The listed names in code page 437, as a DOS BBS keeps them, are spelt on disk as a copy
  // through a converting tool leaves them: in UTF-8 ("CAF\x82.ZIP" is the file "CAFé.ZIP").
  bool utf8OnDisk = false;
  // The main directory's folder under the root ("MY BBS": C:\MY BBS\ on a DOS tree).
  std::string mainFolder = "BBS";
  bool pathsWithoutSeparator = false;  // DIRS.DAT and dirs.json give no trailing separator

  std::string MainDir() const { return root + "/" + mainFolder; }
  std::string DataDir() const { return MainDir() + (layout == Layout::kWwiv5 ? "/data" : "/DATA"); }
  // The data directory as CHAIN.TXT names it on a DOS tree: "C:\BBS\DATA\".
  std::string DosDataDir() const { return "C:\\" + mainFolder + "\\DATA\\"; }
  // The path DIRS.DAT gives the directory's files.
  std::string ListedPath(const Directory& d) const;
  std::string FilesDir(const Directory& d) const;
  std::string ListedFile(const Directory& d, const Upload& u) const;
  // The directory's .DIR and .EXT on the host: "GAMES.DIR", or as WWIV 5 names them "misc.dir".
  std::string ListingFile(const Directory& d, const std::string& extension) const;
  // The host names of the data files that are not a directory's: "DIRS.DAT", or "dirs.dat".
  std::string DataFileName(const std::string& name) const;
  static constexpr const char* kDosMainDir = "C:\\BBS";
  static constexpr const char* kDosDataDir = "C:\\BBS\\DATA\\";
  // The host names of a directory's twins (see Directory::twins): its listing's and its first
  // file's.
  std::string ListingTwin(const Directory& d) const;
  std::string FileTwin(const Directory& d) const;
  // The `leaf` that gives the directory `filename` the longest path WWIV allows: 79 characters and
  // its separator, the name filled up with L.
  std::string LongestLeaf(const std::string& filename) const;
};

// A CHAIN.TXT of `lines` lines with `dataDir` on the eighteenth, where WWIV puts the data directory
// (on the last when there are fewer): every other line a numbered filler ended by CR LF, that one
// ended by `dataEnd`.
std::string ChainText(const std::string& dataDir, int lines = 30,
                      const std::string& dataEnd = "\r\n");

// Writes everything: CHAIN.TXT (WWIV 5: config.json and dirs.json), DIRS.DAT, the .DIR and .EXT
// files, the listed files with their sizes and time stamps (the upload stamp), CULLER.INC and,
// when agreed, CULLER.XXX. The listed files are sparse: they have their sizes but store no data,
// and read as zero bytes.
void WriteTree(const Tree& tree);

// WWIV 5's config.json naming `dataDir`, and its dirs.json of the tree's directories.
std::string Wwiv5Config(const std::string& dataDir);
// allow.dat holding `names` as WWIV writes it: each in 13 bytes, without its blanks (a name
// stored without an extension without its dot), ended and padded by NULs, sorted without
// regard to case, each name once.
std::string AllowList(std::vector<std::string> names);
// The config.dat of WWIV 4 and of WWIV 5 up to 5.5 naming `dataDir` (at most 80 characters).
std::string ConfigDat(const std::string& dataDir);
std::string Wwiv5DirsJson(const Tree& tree);

// A sample tree: `directories` directories of `filesPerDirectory` files each, with ages and
// download counts spread around the default limits (178 days, 12 downloads) from `now`. A WWIV 5
// sample has mixed-case directory names (SYSOP, misc, ...), lower-case names on disk, and every
// fifth file without an extension.
Tree SampleTree(const std::string& root, std::size_t directories, std::size_t filesPerDirectory,
                std::size_t recordSize, std::int64_t now, Layout layout = Layout::kDos);

// Leaves `percent` of each directory's listed files off the disk, spread over the listing.
void LeaveOffDisk(Tree& tree, unsigned percent);

// Gives every seventh listed file of each directory an accented name in code page 437
// ("R\x90SUM003.ZIP", RÉSUM003.ZIP), and has the tree spell such names in UTF-8 on disk.
void UseCp437Names(Tree& tree);
// The UTF-8 form of a name in code page 437 (its letters past ASCII that UseCp437Names and the
// tests use: é, É, ü, ä, ö).
std::string Cp437NameInUtf8(const std::string& name);

}  // namespace bbsgen
