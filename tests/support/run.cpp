/*
 * Starts child programs with posix_spawn and collects their exit code, output and error text. Run
 * does it in one blocking call: it joins the child to three pipes, pumps them until both output
 * streams end, then reaps the child. A Process uses temporary files instead and returns at once;
 * its later calls share pid_, reaped_ and status_, where reaped_ means that waitpid has already
 * handed over the exit status, which it does only once. StepsUntil may leave the program stopped
 * under ptrace, and then it gets no further until Release or a kill.
 */
#include "run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// The inherited environment comes first, then the removals, then the settings, so a name in both
// unset and env ends up set. The map leaves one entry for each name.
std::vector<std::string> Environment(const RunOptions& options) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    // Split at the first equals sign, so a value may hold more of them: "A=b=c" gives the name A
    // and the value "b=c".
    if (eq != std::string::npos) env[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& name : options.unset) env.erase(name);
  for (const auto& [name, value] : options.env) env[name] = value;
  std::vector<std::string> result;
  for (const auto& [name, value] : env) result.push_back(name + "=" + value);
  return result;
}

// The pointers lead into the strings' own buffers, so the vector must stay alive and unchanged
// until the spawn is done. The null at the end marks the end of the array for posix_spawn.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Feeds the child's input and drains its output and error streams without deadlocking.
void Pump(int inFd, const std::string& input, int outFd, int errFd, RunResult& result) {
  std::size_t written = 0;
  // Closing at once gives the child end of file on its first read; otherwise a child that reads
  // its input would wait for ever.
  if (input.empty()) {
    close(inFd);
    inFd = -1;
  }
  while (outFd >= 0 || errFd >= 0) {
    // poll skips a negative descriptor and leaves its revents at 0, so a closed stream can keep
    // its slot.
    pollfd fds[3] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}, {inFd, POLLOUT, 0}};
    // After an interrupted poll, revents are still 0, so the pass does nothing and the loop polls
    // again.
    if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      // Any event leads to a read, not just POLLIN: a hang-up with no data left comes as POLLHUP,
      // and the read then returns 0.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        // End of file comes only when every copy of the write end is closed, so a grandchild that
        // keeps the stream open keeps this loop going too.
        close(fds[i].fd);
        (i == 0 ? outFd : errFd) = -1;
      }
    }
    if (inFd >= 0 && fds[2].revents != 0) {
      const ssize_t n = write(inFd, input.data() + written, input.size() - written);
      if (n > 0) written += static_cast<std::size_t>(n);
      // A failed write, such as EPIPE from a child that has closed its input, ends the feeding
      // just as the last byte does.
      if (n <= 0 || written == input.size()) {
        close(inFd);
        inFd = -1;
      }
    }
  }
  // Both outputs may end before the child has taken all its input.
  if (inFd >= 0) close(inFd);
}

// A fresh, empty file for one stream of a started program.
std::string TemporaryFile(const std::string& contents = "") {
  std::string path = (std::filesystem::temp_directory_path() / "culler-io-XXXXXX").string();
  // mkstemp puts the unique name into path's own buffer and creates the file, so path names the
  // real file from here on.
  const int fd = mkstemp(path.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  close(fd);
  std::ofstream(path, std::ios::binary) << contents;
  return path;
}

// Bytes come back unchanged, and a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lowers the file size limit and ignores SIGXFSZ for as long as it lives, so that a child
// started meanwhile inherits both; the test process itself writes nothing in that time.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(unsigned long long bytes) : active_(bytes != 0) {
    if (!active_) return;
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) throw std::runtime_error("getrlimit failed");
    rlimit lowered = saved_;
    // Only the soft limit is lowered. An unprivileged process could not raise a lowered hard limit
    // again, and the destructor has to.
    lowered.rlim_cur = static_cast<rlim_t>(bytes);
    if (setrlimit(RLIMIT_FSIZE, &lowered) != 0) throw std::runtime_error("setrlimit failed");
    // An ignored signal stays ignored across exec, while a handler would be reset to the default
    // action, which kills.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
  }
  ~FileSizeLimit() {
    if (!active_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, savedHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  bool active_;
  rlimit saved_{};
  void (*savedHandler_)(int) = SIG_DFL;
};

// An exit with 3 gives 3, a death by SIGKILL (9) gives 128 + 9 = 137. The status must be that of
// an ended process, because anything but a normal exit is read as a signal.
int ExitCode(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::string Built(const std::string& name) { return std::string(CULLER_BUILD_DIR) + "/" + name; }

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  std::signal(SIGPIPE, SIG_IGN);  // a child may exit before it has read all its input
  // A bare name is looked up in the build directory, not on PATH; anything with a slash is taken
  // as a path.
  const std::string path = program.find('/') == std::string::npos ? Built(program) : program;
  std::vector<std::string> argv{path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = Environment(options);

  int in[2], out[2], err[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, which would otherwise hold the
  // write end of its own input and never see it end. The copies made by dup2 lose the flag, so 0,
  // 1 and 2 stay open.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  // The change happens in the child before the exec, so a relative program path is looked up from
  // the new directory.
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  pid_t pid = 0;
  auto argp = Pointers(argv);
  auto envpp = Pointers(envp);
  int rc = 0;
  {
    // The block ends the limit right after the spawn; the child has its own copy by then.
    const FileSizeLimit limit(options.fileSizeLimit);
    rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argp.data(), envpp.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends must be closed here before pumping: while the parent holds out[1] or err[1],
  // Pump never sees end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  RunResult result;
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  }
  // Pumping comes before the wait, since a child blocked on a full pipe would never exit.
  Pump(in[1], options.input, out[0], err[0], result);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exitCode = ExitCode(status);
  return result;
}

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options)
    : outPath_(TemporaryFile()), errPath_(TemporaryFile()), inPath_(TemporaryFile(options.input)) {
  const std::string path = program.find('/') == std::string::npos ? Built(program) : program;
  std::vector<std::string> argv{path};
  if (options.heldAtStart) {
    // A shell that stops itself, then becomes the program under the same process id.
    argv = {"/bin/sh", "-c", "kill -STOP $$ && exec \"$0\" \"$@\"", path};
    heldAtStart_ = true;
  }
  // For a held start, path is the shell's $0 and these become its "$@", so the arguments reach the
  // program word for word without quoting.
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envp = Environment(options);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath_.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_TRUNC, 0);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 stands for the child's own process id, which is what lets Kill reach the group through
  // -pid_.
  posix_spawnattr_setpgroup(&attributes, 0);

  pid_t pid = 0;
  auto argp = Pointers(argv);
  auto envpp = Pointers(envp);
  const int rc =
      posix_spawn(&pid, argv[0].c_str(), &actions, &attributes, argp.data(), envpp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) throw std::runtime_error("cannot start " + path + ": " + std::strerror(rc));
  pid_ = pid;
}

Process::~Process() {
  // Once reaped, the id may belong to another process, so nothing is sent to it.
  if (!reaped_) {
    Kill(SIGKILL);
    Wait();
  }
  for (const auto* path : {&outPath_, &errPath_, &inPath_}) std::remove(path->c_str());
}

bool Process::Running() {
  // Asking also reaps: the call that first sees the end keeps the status for Wait.
  if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_) reaped_ = true;
  return !reaped_;
}

bool Process::RunsUntil(const std::function<bool()>& reached, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The condition is tested before the process, so a program that has already ended can still give
  // true.
  while (!reached()) {
    if (!Running() || std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return true;
}

// The program must be in a ptrace stop, and the call must come from the thread that traced it. A
// signal of 0 delivers none.
void Process::Release(int signal) {
  ptrace(PTRACE_DETACH, pid_, nullptr, reinterpret_cast<void*>(static_cast<std::intptr_t>(signal)));
}

bool Process::StepsUntil(const std::function<bool()>& reached,
                         const std::function<bool()>& holdFrom,
                         std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // A held start does not consult holdFrom. The flag is cleared, so a later call goes by holdFrom.
  if (heldAtStart_) {
    heldAtStart_ = false;
    int stopped = 0;
    // Not yet traced, the child's stop is reported only because of WUNTRACED.
    while (waitpid(pid_, &stopped, WUNTRACED) != pid_) {
      if (errno != EINTR) return false;
    }
    if (!WIFSTOPPED(stopped)) return false;
  } else if (!RunsUntil(holdFrom, patience)) {
    return false;
  }
  // Traced, the program stops at every system call it makes and waits there until it is let go
  // on: whatever it changes on disk is looked at before it can change anything more.
  if (ptrace(PTRACE_SEIZE, pid_, nullptr, PTRACE_O_TRACESYSGOOD) != 0) return false;
  // PTRACE_SEIZE does not stop the program by itself; this forces the first stop, from which
  // PTRACE_SYSCALL can lead on to the next.
  ptrace(PTRACE_INTERRUPT, pid_, nullptr, nullptr);
  kill(pid_, SIGCONT);  // a program held at its start goes on, traced
  for (;;) {
    int status = 0;
    const pid_t waited = waitpid(pid_, &status, 0);
    if (waited != pid_) {
      if (errno == EINTR) continue;
      return false;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      // This wait has used up the exit status, so it is kept for Wait.
      reaped_ = true;
      status_ = status;
      return false;
    }
    // PTRACE_O_TRACESYSGOOD marks a system call stop with bit 0x80: SIGTRAP is 5, so it shows as
    // 133 and cannot be mistaken for a real SIGTRAP.
    const int signal = WSTOPSIG(status);
    // Held at a system call: only there does a signal given at the release reach the program
    // at once (the stop that the interrupt makes first is looked past).
    const bool atCall = signal == (SIGTRAP | 0x80);
    // An event stop carries no signal meant for the program; passing its number on would inject
    // one.
    const bool held = atCall || (status >> 16) == PTRACE_EVENT_STOP;
    // PTRACE_SYSCALL stops at the entry to a call and again at its exit, so the condition is
    // tested on both sides.
    if (atCall && reached()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    // A signal the program was sent is passed on to it.
    ptrace(PTRACE_SYSCALL, pid_, nullptr, held ? 0 : signal);
  }
}

void Process::Kill(int signal) { kill(-pid_, signal); }

RunResult Process::Wait() {
  while (!reaped_) {
    // An error other than EINTR also ends the loop, which would otherwise spin.
    if (waitpid(pid_, &status_, 0) == pid_ || errno != EINTR) reaped_ = true;
  }
  RunResult result;
  result.exitCode = ExitCode(status_);
  result.out = Slurp(outPath_);
  result.err = Slurp(errPath_);
  return result;
}

bool AsUnprivileged(const std::string& folder, const std::function<bool()>& check) {
  // Only for root does check run in a forked child, where changes it makes to variables are lost
  // to the caller; just its verdict comes back.
  if (geteuid() != 0) return check();
  const passwd* nobody = getpwnam("nobody");
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
  // lchown changes a symbolic link itself, so a file outside the folder that a link points to
  // keeps its owner.
  if (lchown(folder.c_str(), uid, gid) != 0) return false;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (lchown(entry.path().c_str(), uid, gid) != 0) return false;
  }
  std::fflush(nullptr);  // nothing buffered before is written twice
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The groups go first: after setuid the process no longer has the right to change them.
    const bool unprivileged = setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
    const bool held = unprivileged && check();
    std::fflush(nullptr);
    // _exit skips the exit handlers and static destructors copied from the test process, and it
    // flushes nothing, hence the fflush before it.
    _exit(held ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) != child) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace testsupport
