// A real terminal for a test: one program in an 80x25 tmux pane of a private tmux server.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "run.h"

namespace testsupport {

// The longest any wait of a terminal test may take before the test fails.
inline constexpr std::chrono::seconds kPatience{15};

// Polls `ready` until it holds or the patience runs out.
template <typename Condition>
bool Eventually(Condition ready) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// tmux on PATH, or empty.
std::string FindTmux();

// Runs `command` in the pane; the tmux server goes when this object does. A small shell around
// the program records its exit status and the terminal's mode before and after it, then keeps
// the pane open, so that the program's last screen stays as it left it. `dir` holds those
// records and the server's configuration; `cwd` is the program's current directory.
class Terminal {
 public:
  Terminal(const std::string& dir, const std::string& cwd,
           const std::map<std::string, std::string>& env, const std::vector<std::string>& command);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool started() const { return started_; }

  void Type(const std::string& keys);      // literally
  void Press(const std::string& keyName);  // a tmux key name: "Enter", "C-c"

  // The 25 lines of the screen, trailing blanks cut, and the same as one text.
  std::vector<std::string> Lines();
  std::string Screen();
  // Waits until the screen shows `text` (line ends as "\n").
  bool Shows(const std::string& text);

  // The cursor's column and line, from 0.
  std::pair<int, int> Cursor();
  bool CursorVisible();

  // Presses Ctrl-C and waits until the terminal has turned it into SIGINT for the program, which
  // the kernel does on its own time, after tmux has passed the key on. The terminal echoes "^C"
  // right after it has sent the signal: once the echo shows, the program takes the signal
  // before it runs on. For a program that leaves echo on, as culler does unless it awaits a key.
  bool Interrupt();

  // The program's process id; 0 when it does not start in time.
  long ProgramId();
  // The kernel function the program sleeps in, as /proc/<pid>/wchan names it ("0" while it runs),
  // and a wait until it sleeps in `channel`: a program held there has got no further.
  std::string WaitChannel();
  bool WaitsIn(const std::string& channel);

  // The program's exit status once it has ended; nothing when it does not end in time.
  std::optional<int> ExitCode();
  // After the program has ended: whether it left the terminal in the mode it found.
  bool ModeRestored() const;

 private:
  RunResult Tmux(std::vector<std::string> args);
  std::string File(const std::string& name) const { return dir_ + "/" + name; }

  std::string tmux_;
  std::string socket_;
  std::string config_;
  std::string dir_;
  bool started_ = false;
};

}  // namespace testsupport
