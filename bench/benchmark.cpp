// benchmark: culler side by side with the floor program on trees made by mkbbs. For every shape it
// builds a fresh tree before each run, runs culler and the floor in turn (culler first, then the
// floor, as many rounds as asked), and prints the min and median wall time of both, their ratio,
// and culler's peak resident memory; then the growth of culler's time from the smaller to the
// larger tree spelt as listed. Both programs must leave the same listings and the same files:
// the benchmark fails when they do not, or when a run fails.
//
//   benchmark [--quick] [--runs N] [--work DIR] [--shape NUMBER]...
//
// The programs are taken from the directory this one lives in (the top of a build directory).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The cull every pass shape runs: about half the sample files go.
const std::vector<std::string> kCull = {"/Q", "/D100", "/N16"};
const std::vector<std::string> kFloorCull = {"--days", "100", "--downloads", "16"};

enum class Kind { kPass, kMissing, kBackup, kPreview, kMove };

// Where a /M shape's storage folder lies: beside the file folders, or on another file system
// (a tmpfs under /dev/shm, or the temporary folder where the trees are on a tmpfs): every move is a
// copy.
enum class Storage { kNone, kSameFileSystem, kOtherFileSystem };

struct Shape {
  std::string name;
  std::size_t dirs;
  std::size_t files;
  std::string diskCase;  // mkbbs --disk-case
  unsigned missing;      // mkbbs --missing
  Kind kind;
  // Every inotify watch refused (the nowatch library preloaded into culler), as on a network
  // share or with the per-user watch limit spent: the directory index goes by time stamps alone.
  bool noWatches = false;
  std::vector<std::string> switches = {};  // culler's, past the cull's own
  std::vector<std::string> floorArgs = {};
  Storage storage = Storage::kNone;
  bool noFiles = false;  // listings alone, no file on disk (mkbbs --no-files)
};

const std::vector<std::string> kTrueDate = {"/T"};
const std::vector<std::string> kFloorTrueDate = {"--true-date"};
const std::vector<std::string> kNoExt = {"/E"};
const std::vector<std::string> kFloorNoExt = {"--no-ext"};

// The shapes the lines after the table set against each other (numbers from 1): 10^5 and 10^6
// listed files; the same files, no watches, in ten folders and in one.
constexpr std::size_t kGrowthFrom = 1;
constexpr std::size_t kGrowthTo = 2;
constexpr std::size_t kFolderOfTen = 9;
constexpr std::size_t kOneFolder = 10;

// The quick form is the full one a tenth to a hundredth the size: seconds, for the test command.
std::vector<Shape> Shapes(bool quick) {
  const std::size_t k = quick ? 10 : 1;  // the quick form divides the files by this much more
  const auto n = [&](std::size_t full, std::size_t divisor = 1) { return full / divisor / k; };
  const auto label = [&](const std::string& full, const std::string& small) {
    return quick ? small : full;
  };
  return {
      {label("100 x 1,000", "10 x 100") + " as listed", quick ? 10u : 100u, quick ? 100u : 1000u,
       "listed", 0, Kind::kPass},
      {label("1,000 x 1,000", "10 x 1,000") + " as listed", quick ? 10u : 1000u, 1000, "listed", 0,
       Kind::kPass},
      {label("1 x 100,000", "1 x 10,000") + " lower case", 1, n(100000), "lower", 0, Kind::kPass},
      {label("10 x 10,000", "10 x 1,000") + " mixed case", 10, n(10000), "mixed", 0, Kind::kPass},
      {label("/X 1,000 x 100", "/X 100 x 100") + ", 90% missing", n(1000), 100, "listed", 90,
       Kind::kMissing},
      {label("ZIP backup of 1,000 dirs", "ZIP backup of 100 dirs"), n(1000), 10, "listed", 0,
       Kind::kBackup},
      {label("preview of 1 x 100,000", "preview of 1 x 10,000") + " as listed", 1, n(100000),
       "listed", 0, Kind::kPreview},
      {label("100 x 1,000", "10 x 1,000") + " as listed, no watches", n(100), 1000, "listed", 0,
       Kind::kPass, true},
      {label("10 x 2,000", "10 x 200") + " lower case, no watches", 10, n(2000), "lower", 0,
       Kind::kPass, true},
      {label("1 x 20,000", "1 x 2,000") + " lower case, no watches", 1, n(20000), "lower", 0,
       Kind::kPass, true},
      {label("10 x 10,000", "10 x 1,000") + " lower case, no watches", 10, n(10000), "lower", 0,
       Kind::kPass, true},
      {label("10 x 10,000", "10 x 1,000") + " mixed case, no watches", 10, n(10000), "mixed", 0,
       Kind::kPass, true},
      {label("/M 1 x 20,000", "/M 1 x 2,000") + " into storage on the same file system",
       1,
       n(20000),
       "listed",
       0,
       Kind::kMove,
       false,
       {},
       {},
       Storage::kSameFileSystem},
      {label("/M 100 x 1,000", "/M 10 x 1,000") + " into one storage folder",
       n(100),
       1000,
       "listed",
       0,
       Kind::kMove,
       false,
       {},
       {},
       Storage::kSameFileSystem},
      {label("/M 10 x 1,000", "/M 10 x 100") + " onto another file system",
       10,
       n(1000),
       "listed",
       0,
       Kind::kMove,
       false,
       {},
       {},
       Storage::kOtherFileSystem},
      {label("/T 10 x 10,000", "/T 10 x 1,000") + " lower case", 10, n(10000), "lower", 0,
       Kind::kPass, false, kTrueDate, kFloorTrueDate},
      {label("/E 100 x 1,000", "/E 10 x 1,000") + " as listed", n(100), 1000, "listed", 0,
       Kind::kPass, false, kNoExt, kFloorNoExt},
      {label("1,000 x 10", "100 x 10") + ", no files on disk",
       n(1000),
       10,
       "listed",
       0,
       Kind::kPass,
       false,
       {},
       {},
       Storage::kNone,
       true},
  };
}

struct Sample {
  double seconds;
  long peakKiB;
};

std::string Here() { return fs::read_symlink("/proc/self/exe").parent_path().string(); }

// Runs `argv` in `cwd` with `env` added, stdin from `input` (or /dev/null), output discarded; it
// must end with `expected`.
Sample Run(const std::vector<std::string>& argv, const std::string& cwd,
           const std::vector<std::string>& env, const std::string& input = "/dev/null",
           int expected = 0) {
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const bool ours = entry.starts_with("DOS_DRIVE_") || entry.starts_with("COMSPEC=");
    if (!ours) environment.push_back(entry);
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  envp.reserve(environment.size() + 1);
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    const int out = open("/dev/null", O_WRONLY);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0) throw std::runtime_error("cannot run");
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != expected) {
    throw std::runtime_error(argv[0] + " failed in " + cwd + " with status " +
                             std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
  }
  return {took.count(), usage.ru_maxrss};
}

struct Tree {
  std::string root;
  std::string main;
  std::string storage;  // the host folder files are moved into, or empty
  std::vector<std::string> env;
};

// Every tree of a run is stamped from the same moment, an hour off whole days, so that culler and
// the floor judge every file alike whenever they run.
const std::string kStamped = std::to_string(std::time(nullptr) - 3600);

// The storage folder on another file system than the trees': a tmpfs under /dev/shm, or where
// the trees are there, the temporary folder. Empty where there is none the benchmark can write in.
std::string OtherFileSystem(const std::string& work) {
  static const std::string folder = [&] {
    struct stat here {};
    if (stat(work.c_str(), &here) != 0) return std::string();
    const std::string leaf = "/culler-bench-store." + std::to_string(getpid());
    for (const std::string& top :
         {std::string("/dev/shm"), fs::temp_directory_path().string(), std::string("/var/tmp")}) {
      const std::string candidate = top + leaf;
      std::error_code error;
      fs::create_directories(candidate, error);
      struct stat there {};
      if (!error && stat(candidate.c_str(), &there) == 0 && there.st_dev != here.st_dev) {
        return candidate;
      }
      fs::remove_all(candidate, error);
    }
    return std::string();
  }();
  return folder;
}

Tree MakeTree(const Shape& shape, const std::string& work) {
  Tree tree;
  tree.root = work + "/tree";
  tree.main = tree.root + "/BBS";
  fs::remove_all(tree.root);
  std::vector<std::string> make = {Here() + "/mkbbs", tree.root, "--now", kStamped};
  for (const auto& [option, value] :
       {std::pair<std::string, std::string>{"--dirs", std::to_string(shape.dirs)},
        {"--files", std::to_string(shape.files)},
        {"--disk-case", shape.diskCase},
        {"--missing", std::to_string(shape.missing)}}) {
    make.push_back(option);
    make.push_back(value);
  }
  if (shape.kind == Kind::kBackup || shape.noFiles) make.push_back("--no-files");
  Run(make, work, {});
  tree.env = {"DOS_DRIVE_C=" + tree.root, "COMSPEC=" + Here() + "/doscmd"};
  if (shape.storage == Storage::kSameFileSystem) {
    tree.storage = tree.main + "/STORE";
  } else if (shape.storage == Storage::kOtherFileSystem) {
    const std::string drive = OtherFileSystem(work);
    tree.storage = drive + "/STORE";
    fs::remove_all(tree.storage);
    tree.env.push_back("DOS_DRIVE_D=" + drive);
  }
  if (!tree.storage.empty()) fs::create_directory(tree.storage);
  // The tree is on disk before the clock starts: a run must not pay for writing back the tree
  // made for it, which costs more the larger the tree.
  sync();
  if (shape.kind == Kind::kBackup) Run({Here() + "/arcbuild"}, tree.main, tree.env);
  return tree;
}

// What a cull left behind, byte for byte: every listing after its header record (culler stamps
// its own there), every .EXT whole, and every file of the file folders and the storage folder by
// its path, size and last-write time. Listings are kept as a hash of their bytes, so that the
// outcome of a tree of a million files stays small.
// The outcome is gathered by a child of the benchmark and written, sorted, to a file: the
// benchmark itself stays small, since a child it starts begins with a copy of its memory, which
// would count in the program's peak.
using Outcome = std::map<std::string, std::string>;

std::string Digest(const std::string& path, std::size_t skip) {
  std::ifstream in(path, std::ios::binary);
  std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
  std::uint64_t bytes = 0;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i, ++bytes) {
      if (bytes < skip) continue;
      hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
  }
  return std::to_string(bytes) + " bytes, hash " + std::to_string(hash);
}

void AddFiles(Outcome& outcome, const std::string& top, const std::string& label) {
  for (const auto& entry : fs::recursive_directory_iterator(top)) {
    struct stat st {};
    if (lstat(entry.path().c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    outcome[label + entry.path().string().substr(top.size())] =
        std::to_string(st.st_size) + " bytes, mode " + std::to_string(st.st_mode) + ", written " +
        std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
  }
}

void WriteOutcome(const Tree& tree, const std::string& file) {
  Outcome outcome;
  for (const auto& entry : fs::directory_iterator(tree.main + "/DATA")) {
    const std::string extension = entry.path().extension().string();
    const std::string name = "DATA/" + entry.path().filename().string();
    if (extension == ".DIR") outcome[name] = Digest(entry.path(), 146);
    if (extension == ".EXT") outcome[name] = Digest(entry.path(), 0);
  }
  AddFiles(outcome, tree.main + "/FILES", "FILES");
  if (!tree.storage.empty()) AddFiles(outcome, tree.storage, "STORE");
  std::ofstream out(file);
  for (const auto& [what, left] : outcome) out << what << '\t' << left << '\n';
  if (!out.flush()) throw std::runtime_error("cannot write " + file);
}

// Writes the outcome of `tree` to `file`, in a child.
void OutcomeOf(const Tree& tree, const std::string& file) {
  const pid_t child = fork();
  if (child == 0) {
    try {
      WriteOutcome(tree, file);
      _exit(0);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "benchmark: %s\n", error.what());
      _exit(1);
    }
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0 || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    throw std::runtime_error("cannot tell what a run left in " + tree.root);
  }
}

std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

struct Series {
  std::vector<double> seconds;
  long peakKiB = 0;
  void Add(const Sample& s) {
    seconds.push_back(s.seconds);
    peakKiB = std::max(peakKiB, s.peakKiB);
  }
  double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

struct Result {
  Series culler;
  Series floor;
  Series withoutBackup;  // the backup shape: the same run with /C!
  Series verifiedFloor;  // the backup shape: one zip run, one extraction of it and its removal
};

bool mismatched = false;

// One line of an outcome file: what (a path) and what it holds.
struct Left {
  std::string what;
  std::string held;
  bool Read(std::istream& in) {
    std::string line;
    if (!std::getline(in, line)) return false;
    const std::size_t tab = line.find('\t');
    what = line.substr(0, tab);
    held = tab == std::string::npos ? "" : line.substr(tab + 1);
    return true;
  }
};

// Compares the two sorted outcome files, telling the first few differences.
void Check(const std::string& shape, const std::string& cullerFile, const std::string& floorFile) {
  std::ifstream cullerIn(cullerFile);
  std::ifstream floorIn(floorFile);
  Left c;
  Left f;
  bool moreC = c.Read(cullerIn);
  bool moreF = f.Read(floorIn);
  int told = 0;
  const auto tell = [&](const std::string& what, const std::string& cullerLeft,
                        const std::string& floorLeft) {
    mismatched = true;
    if (++told > 5) return;
    std::fprintf(stderr, "benchmark: %s: %s: culler left %s, the floor %s\n", shape.c_str(),
                 what.c_str(), cullerLeft.c_str(), floorLeft.c_str());
  };
  while (moreC || moreF) {
    if (moreC && (!moreF || c.what < f.what)) {
      tell(c.what, c.held, "nothing");
      moreC = c.Read(cullerIn);
    } else if (moreF && (!moreC || f.what < c.what)) {
      tell(f.what, "nothing", f.held);
      moreF = f.Read(floorIn);
    } else {
      if (c.held != f.held) tell(c.what, c.held, f.held);
      moreC = c.Read(cullerIn);
      moreF = f.Read(floorIn);
    }
  }
}

Result Measure(const Shape& shape, int runs, const std::string& work) {
  Result result;
  const std::string culler = Here() + "/culler";
  for (int run = 0; run < runs; ++run) {
    if (shape.kind == Kind::kBackup) {
      // The backup alone: culler with the backup less culler without it, against one zip run
      // over the very files the backup holds.
      Tree tree = MakeTree(shape, work);
      result.culler.Add(Run(With({culler}, kCull), tree.main, tree.env));
      tree = MakeTree(shape, work);
      result.withoutBackup.Add(Run(With({culler, "/C!"}, kCull), tree.main, tree.env));
      tree = MakeTree(shape, work);
      std::ofstream list(work + "/zip.list");
      for (const auto& entry : fs::directory_iterator(tree.main + "/DATA")) {
        list << entry.path().string() << "\n";
      }
      list.close();
      const Sample zip = Run({"/usr/bin/zip", "-q", "-j", "CLR-REF", "-@"}, tree.main, tree.env,
                             work + "/zip.list");
      result.floor.Add(zip);
      // A backup that is checked by extracting it cannot cost less than the extraction too.
      const std::string scratch = tree.main + "/CLR-REF.DIR";
      const Sample unzip =
          Run({"/usr/bin/unzip", "-q", "CLR-REF.zip", "-d", scratch}, tree.main, tree.env);
      const Sample removal = Run({"/bin/rm", "-r", scratch}, tree.main, tree.env);
      result.verifiedFloor.Add({zip.seconds + unzip.seconds + removal.seconds, zip.peakKiB});
      continue;
    }
    if (shape.kind == Kind::kPreview) {
      // The preview against the run it previews, on the same tree (the preview changes nothing):
      // the run's own time is the bar here, in the floor's columns.
      const Tree tree = MakeTree(shape, work);
      result.culler.Add(
          Run(With({culler, "/C!", "/P"}, kCull), tree.main, tree.env, "/dev/null", 33));
      result.floor.Add(Run(With({culler, "/C!"}, kCull), tree.main, tree.env));
      continue;
    }
    if (shape.storage == Storage::kOtherFileSystem && OtherFileSystem(work).empty()) break;
    Tree tree = MakeTree(shape, work);
    std::vector<std::string> switches =
        shape.kind == Kind::kMissing ? std::vector<std::string>{"/Q", "/X"} : kCull;
    switches = With(switches, shape.switches);
    std::vector<std::string> floorArgs =
        shape.kind == Kind::kMissing ? std::vector<std::string>{"--missing"} : kFloorCull;
    floorArgs = With(floorArgs, shape.floorArgs);
    if (shape.storage == Storage::kSameFileSystem) switches.push_back("/MC:\\BBS\\STORE");
    if (shape.storage == Storage::kOtherFileSystem) switches.push_back("/MD:\\STORE");
    std::vector<std::string> env = tree.env;
    if (shape.noWatches) env.push_back("LD_PRELOAD=" + Here() + "/nowatch.so");
    // mkbbs repeats its names from directory to directory: into one storage folder the second
    // file of a name cannot go, keeps its entry, and the run ends with errors.
    const int code = shape.kind == Kind::kMove && shape.dirs > 1 ? 32 : 0;
    result.culler.Add(Run(With({culler, "/C!"}, switches), tree.main, env, "/dev/null", code));
    OutcomeOf(tree, work + "/culler.outcome");
    tree = MakeTree(shape, work);
    if (!tree.storage.empty()) floorArgs = With(floorArgs, {"--move", tree.storage});
    result.floor.Add(Run(With({Here() + "/floor", tree.main}, floorArgs), tree.main, tree.env));
    OutcomeOf(tree, work + "/floor.outcome");
    Check(shape.name, work + "/culler.outcome", work + "/floor.outcome");
  }
  fs::remove_all(work + "/tree");
  return result;
}

std::string Machine(const std::string& work) {
  std::string model = "unknown CPU";
  std::ifstream cpu("/proc/cpuinfo");
  for (std::string line; std::getline(cpu, line);) {
    if (line.starts_with("model name")) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  std::string memory;
  std::ifstream mem("/proc/meminfo");
  for (std::string line; std::getline(mem, line);) {
    if (line.starts_with("MemTotal")) {
      memory = std::to_string(std::strtoull(line.c_str() + 9, nullptr, 10) / 1024 / 1024) + " GiB";
      break;
    }
  }
  utsname host{};
  uname(&host);
  struct statfs fsInfo {};
  statfs(work.c_str(), &fsInfo);
  const char* fsName = "file system";
  switch (static_cast<unsigned long>(fsInfo.f_type)) {
    case 0xEF53:
      fsName = "ext4";
      break;
    case 0x01021994:
      fsName = "tmpfs";
      break;
    case 0x58465342:
      fsName = "xfs";
      break;
    case 0x9123683E:
      fsName = "btrfs";
      break;
    case 0x794C7630:
      fsName = "overlayfs";
      break;
    default:
      break;
  }
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " cores, " + memory +
         ", Linux " + host.release + ", trees on " + fsName;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    bool quick = false;
    int runs = 3;
    std::string work =
        fs::temp_directory_path().string() + "/culler-bench." + std::to_string(getpid());
    std::vector<std::size_t> only;  // shape numbers, from 1
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "--quick") {
        quick = true;
      } else if (arg == "--runs" && i + 1 < argc) {
        runs = std::max(1, std::atoi(argv[++i]));
      } else if (arg == "--work" && i + 1 < argc) {
        work = argv[++i];
      } else if (arg == "--shape" && i + 1 < argc) {
        only.push_back(std::strtoul(argv[++i], nullptr, 10));
      } else {
        std::fprintf(stderr,
                     "usage: benchmark [--quick] [--runs N] [--work DIR] [--shape NUMBER]...\n");
        return 2;
      }
    }
    fs::create_directories(work);
    work = fs::canonical(work).string();
    std::printf("Machine: %s\n%d runs of each program per shape, alternating.\n\n",
                Machine(work).c_str(), runs);
    std::printf(
        "| tree | culler min | culler median | floor min | floor median | ratio | peak RSS |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    std::vector<double> listedMedians;
    std::vector<double> floorMedians;
    // The no-watch shapes in lower case: the same files in ten directories and in one.
    std::vector<double> unwatchedMedians;
    std::vector<double> unwatchedFloorMedians;
    const std::vector<Shape> shapes = Shapes(quick);
    for (std::size_t number = 1; number <= shapes.size(); ++number) {
      if (!only.empty() && std::find(only.begin(), only.end(), number) == only.end()) continue;
      const Shape& shape = shapes[number - 1];
      const Result r = Measure(shape, runs, work);
      if (r.culler.seconds.empty()) {
        std::printf("| %s | not measured: no other file system to write in |||||||\n",
                    shape.name.c_str());
        continue;
      }
      double cullerMin = r.culler.Min();
      double cullerMedian = r.culler.Median();
      if (shape.kind == Kind::kBackup) {
        cullerMin -= r.withoutBackup.Min();
        cullerMedian -= r.withoutBackup.Median();
      }
      if (number == kGrowthFrom || number == kGrowthTo) {
        listedMedians.push_back(cullerMedian);
        floorMedians.push_back(r.floor.Median());
      }
      if (number == kFolderOfTen || number == kOneFolder) {
        unwatchedMedians.push_back(cullerMedian);
        unwatchedFloorMedians.push_back(r.floor.Median());
      }
      std::printf("| %s | %.2f s | %.2f s | %.2f s | %.2f s | %.2fx | %.1f MiB |\n",
                  shape.name.c_str(), cullerMin, cullerMedian, r.floor.Min(), r.floor.Median(),
                  cullerMedian / r.floor.Median(), static_cast<double>(r.culler.peakKiB) / 1024);
      if (shape.kind == Kind::kBackup) {
        std::printf(
            "| %s, against zip and one unzip | %.2f s | %.2f s | %.2f s | %.2f s | %.2fx "
            "| %.1f MiB |\n",
            shape.name.c_str(), cullerMin, cullerMedian, r.verifiedFloor.Min(),
            r.verifiedFloor.Median(), cullerMedian / r.verifiedFloor.Median(),
            static_cast<double>(r.culler.peakKiB) / 1024);
      }
      std::fflush(stdout);
    }
    if (listedMedians.size() == 2) {
      std::printf(
          "\nGrowth of culler's median from %s to %s listed files: %.2fx (the floor's: %.2fx)\n",
          quick ? "10^3" : "10^5", quick ? "10^4" : "10^6", listedMedians[1] / listedMedians[0],
          floorMedians[1] / floorMedians[0]);
    }
    if (unwatchedMedians.size() == 2) {
      std::printf(
          "One lower-case directory of %s files against ten of a tenth the size, no watches: "
          "%.2fx culler's median (the floor's: %.2fx)\n",
          quick ? "2,000" : "20,000", unwatchedMedians[1] / unwatchedMedians[0],
          unwatchedFloorMedians[1] / unwatchedFloorMedians[0]);
    }
    std::printf(
        "\nThe backup row is culler with its ZIP backup less culler with /C! on the same "
        "tree, against one zip run over the same files; the row after it, against that zip run, "
        "one unzip of its archive into a new directory and that directory's removal, the least a "
        "backup checked by extracting it can cost.\n"
        "The preview row is culler /P against culler's own run on the same tree, in the floor's "
        "columns: a ratio of 1 or less is the mark.\n");
    fs::remove_all(work);
    if (!OtherFileSystem(work).empty()) fs::remove_all(OtherFileSystem(work));
    return mismatched ? 1 : 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "benchmark: %s\n", error.what());
    return 1;
  }
}
