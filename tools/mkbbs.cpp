// mkbbs: writes a sample WWIV BBS tree for the demo, the tests and the benchmark, and prints a
// .DIR listing as text.
//
//   mkbbs DIR [--dirs N] [--files N] [--record 146|144] [--no-agree] [--no-files] [--now SECONDS]
//             [--disk-case listed|lower|mixed] [--missing PERCENT] [--wwiv5] [--wwiv55]
//             [--main FOLDER] [--no-separator] [--long-path NAME] [--cdrom NAME]
//             [--offline NAME] [--twins NAME] [--allow] [--cp437-names]
//   mkbbs --list FILE.DIR [--record 146|144]
//
// The tree lands under DIR (see bbsgen::Tree); mkbbs then prints the environment lines that point
// Culler at it, ready for `eval`.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "explain.h"
#include "hostwords.h"

namespace {

constexpr const char* kUsage =
    "usage: mkbbs DIR [--dirs N] [--files N] [--record 146|144] [--no-agree] [--no-files]\n"
    "                 [--now SECONDS] [--disk-case listed|lower|mixed] [--missing PERCENT]\n"
    "                 [--wwiv5] [--wwiv55] [--main FOLDER] [--no-separator]\n"
    "                 [--long-path NAME] [--cdrom NAME] [--offline NAME] [--twins NAME]\n"
    "                 [--allow] [--cp437-names]\n"
    "       mkbbs --list FILE.DIR [--record 146|144]\n";

struct Options {
  std::string target;  // the tree's folder, or the .DIR to list
  bool list = false;
  std::size_t directories = 4;
  std::size_t files = 12;
  std::size_t recordSize = 0;  // 146, or 144 for a WWIV 5 tree, unless given
  bool agreed = true;
  bool wwiv5 = false;
  bool configDat = false;  // WWIV 5.5: config.dat, no config.json or dirs.json
  std::string mainFolder = "BBS";
  bool allowList = false;   // WWIV 5's allow.dat of every listed name
  bool cp437Names = false;  // accented names in code page 437, spelt in UTF-8 on disk
  bool diskCaseGiven = false;
  bool createFiles = true;
  bbsgen::DiskCase diskCase = bbsgen::DiskCase::kAsListed;
  unsigned missingPercent = 0;
  bool withoutSeparator = false;
  // Directories by name (any letter case), each given a shape of its own.
  std::vector<std::string> longPaths;
  std::vector<std::string> cdRoms;
  std::vector<std::string> offline;
  std::vector<std::string> twins;
  std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
};

// A count in digits alone, at most `most`: a sign, a count past it or anything else is refused,
// as a count that wraps would fill the machine's memory with a tree.
std::uint64_t Number(const std::string& option, const char* text, std::uint64_t most) {
  const std::string range = option + " is a number from 0 to " + std::to_string(most);
  if (*text < '0' || *text > '9') throw std::invalid_argument(range);
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (*end != '\0' || errno == ERANGE || value > most) throw std::invalid_argument(range);
  return value;
}

// A tree holds at most this many listed files in all: the benchmark's largest, and then some.
constexpr std::uint64_t kMostFiles = 2000000;
constexpr std::uint64_t kMostDirectories = 10000;

bbsgen::DiskCase Spelling(const std::string& text) {
  if (text == "listed") return bbsgen::DiskCase::kAsListed;
  if (text == "lower") return bbsgen::DiskCase::kLower;
  if (text == "mixed") return bbsgen::DiskCase::kMixed;
  throw std::invalid_argument("--disk-case is listed, lower or mixed");
}

Options Parse(int argc, char** argv) {
  Options options;
  const std::vector<std::string> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const auto value = [&]() -> const char* {
      if (i + 1 >= args.size()) throw std::invalid_argument(arg + " needs a value");
      return args[++i].c_str();
    };
    if (arg == "--list") {
      options.list = true;
    } else if (arg == "--dirs") {
      options.directories = Number(arg, value(), kMostDirectories);
    } else if (arg == "--files") {
      options.files = Number(arg, value(), kMostFiles);
    } else if (arg == "--record") {
      options.recordSize = Number(arg, value(), 146);
    } else if (arg == "--now") {
      options.now = static_cast<std::int64_t>(Number(arg, value(), UINT32_MAX));
    } else if (arg == "--disk-case") {
      options.diskCase = Spelling(value());
      options.diskCaseGiven = true;
    } else if (arg == "--missing") {
      options.missingPercent = static_cast<unsigned>(Number(arg, value(), 100));
    } else if (arg == "--no-agree") {
      options.agreed = false;
    } else if (arg == "--wwiv5") {
      options.wwiv5 = true;
    } else if (arg == "--wwiv55") {
      options.wwiv5 = true;
      options.configDat = true;
    } else if (arg == "--main") {
      options.mainFolder = value();
      if (options.mainFolder.empty() ||
          options.mainFolder.find_first_of("/\\\"") != std::string::npos ||
          options.mainFolder == "." || options.mainFolder == "..") {
        throw std::invalid_argument("--main is one folder name");
      }
    } else if (arg == "--allow") {
      options.allowList = true;
    } else if (arg == "--cp437-names") {
      options.cp437Names = true;
    } else if (arg == "--no-files") {
      options.createFiles = false;
    } else if (arg == "--no-separator") {
      options.withoutSeparator = true;
    } else if (arg == "--long-path") {
      options.longPaths.emplace_back(value());
    } else if (arg == "--cdrom") {
      options.cdRoms.emplace_back(value());
    } else if (arg == "--offline") {
      options.offline.emplace_back(value());
    } else if (arg == "--twins") {
      options.twins.emplace_back(value());
    } else if (arg.starts_with("--") || !options.target.empty()) {
      throw std::invalid_argument("unexpected argument " + arg);
    } else {
      options.target = arg;
    }
  }
  if (options.target.empty()) throw std::invalid_argument("no folder or .DIR given");
  if (options.directories * options.files > kMostFiles) {
    throw std::invalid_argument("--dirs times --files is at most " + std::to_string(kMostFiles));
  }
  if (options.recordSize == 0) options.recordSize = options.wwiv5 && !options.list ? 144 : 146;
  if (options.recordSize != 146 && options.recordSize != 144) {
    throw std::invalid_argument("--record is 146 or 144");
  }
  return options;
}

std::string LocalDate(std::uint32_t daten) {
  const std::time_t seconds = daten;
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

void PrintListing(const Options& options) {
  const bbsgen::Listing listing =
      bbsgen::ParseListing(bbsgen::ReadFile(options.target), options.recordSize);
  std::printf("marker count %lu\n", static_cast<unsigned long>(listing.count));
  for (const bbsgen::ListedUpload& upload : listing.records) {
    std::printf("%-12s  %s  %5u dl  %10lu bytes\n", bbsgen::DiskName(upload.stored).c_str(),
                LocalDate(upload.daten).c_str(), static_cast<unsigned>(upload.numdloads),
                static_cast<unsigned long>(upload.numbytes));
  }
}

// The command processor is the doscmd built beside this program, named in full: Culler takes
// no other.
std::string Comspec() {
#ifdef _WIN32
  return hostwords::ProgramFolder() + "\\doscmd.exe";
#else
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string("doscmd") : (self.parent_path() / "doscmd").string();
#endif
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The directory of the tree named `name` in any letter case; a name the tree lacks is refused.
bbsgen::Directory& Named(bbsgen::Tree& tree, const std::string& option, const std::string& name) {
  for (bbsgen::Directory& d : tree.directories) {
    if (Upper(d.filename) == Upper(name)) return d;
  }
  throw std::invalid_argument(option + " names no directory of the tree: " + name);
}

// The shapes of real trees that the options ask for.
void Shape(bbsgen::Tree& tree, const Options& options) {
  tree.pathsWithoutSeparator = options.withoutSeparator;
  for (const std::string& name : options.longPaths) {
    bbsgen::Directory& d = Named(tree, "--long-path", name);
    d.leaf = tree.LongestLeaf(d.filename);
  }
  for (const std::string& name : options.cdRoms) {
    Named(tree, "--cdrom", name).mask |= bbsgen::kMaskCdRom;
  }
  for (const std::string& name : options.offline) {
    Named(tree, "--offline", name).mask |= bbsgen::kMaskOffline;
  }
  for (const std::string& name : options.twins) Named(tree, "--twins", name).twins = true;
}

void MakeTree(const Options& options) {
  const std::string root = std::filesystem::absolute(options.target).lexically_normal().string();
  bbsgen::Tree tree =
      bbsgen::SampleTree(root, options.directories, options.files, options.recordSize, options.now,
                         options.wwiv5 ? bbsgen::Layout::kWwiv5 : bbsgen::Layout::kDos);
  tree.agreed = options.agreed;
  tree.createFiles = options.createFiles;
  tree.configDat = options.configDat;
  tree.mainFolder = options.mainFolder;
  tree.allowList = options.allowList;
  if (options.diskCaseGiven || !options.wwiv5) tree.diskCase = options.diskCase;
  if (options.cp437Names) bbsgen::UseCp437Names(tree);
  bbsgen::LeaveOffDisk(tree, options.missingPercent);
  Shape(tree, options);
  bbsgen::WriteTree(tree);
  // The folders as the host spells them (on Windows with backslashes throughout).
  const auto spelt = [](const std::string& folder) {
    return std::filesystem::path(folder).make_preferred().string();
  };
  std::printf("# Culler sample BBS: main directory %s, data directory %s\n",
              spelt(tree.MainDir()).c_str(), spelt(tree.DataDir()).c_str());
  // A WWIV 5 tree names its folders relative to the main directory: it needs no drive.
  if (!options.wwiv5) std::printf("%s\n", hostwords::SetVariable("DOS_DRIVE_C", root).c_str());
  std::printf("%s\n", hostwords::SetVariable("COMSPEC", Comspec()).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && explain::Answered(argv[1], "mkbbs", kUsage)) return 0;
  try {
    const Options options = Parse(argc, argv);
    if (options.list) {
      PrintListing(options);
    } else {
      MakeTree(options);
    }
    return 0;
  } catch (const std::invalid_argument& error) {
    std::fprintf(stderr, "mkbbs: %s\n%s", error.what(), kUsage);
    return 2;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "mkbbs: %s\n", error.what());
    return 1;
  }
}
