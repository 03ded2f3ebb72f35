// Runs a built program as a child process, the way a sysop would, and collects what it did.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitCode = -1;  // the process's exit status; 128 + signal when it was killed
  std::string out;    // standard output
  std::string err;    // standard error
};

struct RunOptions {
  std::string cwd;                         // empty: the test's own
  std::map<std::string, std::string> env;  // set (or, with an empty value, set empty)
  std::vector<std::string> unset;          // removed from the environment
  std::string input;                       // standard input; closed after it
  // When not 0, Run starts the program with no file allowed to grow past this many bytes, and
  // SIGXFSZ ignored: a write past the limit fails with EFBIG, as one onto a full disk fails.
  unsigned long long fileSizeLimit = 0;
  // For a Process on POSIX: the program stops before its first instruction and waits there for
  // StepsUntil, which then traces it from its very start however late the test gets to it.
  bool heldAtStart = false;
};

// `program` is a path, or the name of a program at the top of the build directory.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// The path of a built program at the top of the build directory.
std::string Built(const std::string& name);

// Runs `check` as a user whose file modes hold for it (POSIX): the test's own user, or, for root,
// which reaches every file whatever its modes say, a child that has given root up for the user
// nobody, `folder` and everything in it made nobody's first. True when the check held.
bool AsUnprivileged(const std::string& folder, const std::function<bool()>& check);

// A program started without waiting for it, in a process group of its own, so that it can be
// ended together with every child it has started, the way a power loss ends them all. Its
// standard output and error go to files, so that a long run never blocks on a full pipe.
class Process {
 public:
  Process(const std::string& program, const std::vector<std::string>& args,
          const RunOptions& options = {});
  ~Process();  // kills and reaps a program still running
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  int Id() const { return pid_; }  // also the id of its process group
  bool Running();
  // Polls `reached` until it holds: true then, false when the program ended, or `patience` ran
  // out, first. Moments of a run are told by what it has done, not by the clock.
  bool RunsUntil(const std::function<bool()>& reached,
                 std::chrono::milliseconds patience = std::chrono::minutes(1));
  // As RunsUntil, but once `holdFrom` has held, the program is traced: it is held at each of its
  // system calls while `reached` looks, so that it cannot get past a moment unseen however loaded
  // the machine is. When `reached` holds, the program is left held there (a kill still ends it).
  bool StepsUntil(const std::function<bool()>& reached, const std::function<bool()>& holdFrom,
                  std::chrono::milliseconds patience = std::chrono::minutes(1));
  // Lets a program that StepsUntil left held go on, no longer traced. A signal sent to a traced
  // program may wait unseen until some later call of its own, so a signal meant for the moment
  // of the hold is given here: the program raises it on itself as it leaves the held call.
  void Release(int signal = 0);
  // Sends `signal` to the whole process group.
  void Kill(int signal);
  // Waits for the program's end and collects its exit status and output.
  RunResult Wait();

 private:
  int pid_ = -1;
  bool heldAtStart_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string outPath_, errPath_, inPath_;
#ifdef _WIN32
  void* job_ = nullptr;      // the job object that holds the program and its children
  void* process_ = nullptr;  // the program's process handle
#endif
};

}  // namespace testsupport
