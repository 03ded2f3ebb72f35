/*
 * Drives a program inside tmux, with each action a separate tmux command sent through Run to a
 * server on its own socket. The constructor builds a shell line that leaves the program's id, its
 * exit status and the terminal modes as files in dir_. The queries read either those files or the
 * captured pane, and those that must wait poll through Eventually. The status file appears last,
 * so once ExitCode has a value, ModeRestored has both of its files to compare.
 */
#include "terminal.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "bbsgen.h"

namespace testsupport {
namespace {

// The word must hold no single quote, which would end the quoting early.
std::string Quoted(const std::string& word) { return "'" + word + "'"; }

// With the process id, this keeps socket names apart both within one test process and between
// several running at once.
int terminalsStarted = 0;

}  // namespace

std::string FindTmux() {
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::string candidate = directory + "/tmux";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

Terminal::Terminal(const std::string& dir, const std::string& cwd,
                   const std::map<std::string, std::string>& env,
                   const std::vector<std::string>& command)
    : tmux_(FindTmux()),
      socket_("culler-test-" + std::to_string(getpid()) + "-" + std::to_string(++terminalsStarted)),
      config_(dir + "/tmux.conf"),
      dir_(dir) {
  // The status line would take one of the 25 rows, and the command line built below is written for
  // sh.
  bbsgen::WriteFile(config_, "set -g status off\nset -g default-shell /bin/sh\n");
  std::vector<std::string> args{"new-session", "-d", "-s", "t", "-x", "80", "-y", "25", "-c", cwd};
  for (const auto& [name, value] : env) {
    args.push_back("-e");
    args.push_back(name + "=" + value);
  }
  // The program is started by a shell that first records its own process id, then becomes the
  // program: the id is the program's.
  std::string program = "sh -c 'echo $$ >\"$0\" && exec \"$@\"' " + Quoted(File("pid")) + " ";
  // In the inner shell the pid file is $0 and these words are "$@", so exec runs them as they were
  // given.
  for (const std::string& word : command) program += Quoted(word) + " ";
  // The shell outlives an interrupt of the program, which still gets the default action.
  args.push_back("trap true INT; stty -g >" + Quoted(File("mode.before")) + "; " + program +
                 "; echo $? >" + Quoted(File("status.new")) + "; stty -g >" +
                 Quoted(File("mode.after")) + "; mv " + Quoted(File("status.new")) + " " +
                 Quoted(File("status")) + "; exec sleep 600");
  // Success means that tmux made the session, not that the program in it has started.
  started_ = !tmux_.empty() && Tmux(args).exitCode == 0;
}

Terminal::~Terminal() {
  if (!tmux_.empty()) Tmux({"kill-server"});
}

void Terminal::Type(const std::string& keys) { Tmux({"send-keys", "-t", "t", "-l", keys}); }

void Terminal::Press(const std::string& keyName) { Tmux({"send-keys", "-t", "t", keyName}); }

std::vector<std::string> Terminal::Lines() {
  std::vector<std::string> lines;
  std::istringstream screen(Tmux({"capture-pane", "-p", "-t", "t"}).out);
  for (std::string line; std::getline(screen, line);) lines.push_back(line);
  // Padding or cutting to 25 lets a test index any row, even when the capture gave nothing.
  lines.resize(25);
  return lines;
}

std::string Terminal::Screen() {
  std::string text;
  for (const std::string& line : Lines()) text += line + "\n";
  return text;
}

bool Terminal::Shows(const std::string& text) {
  return Eventually([&] { return Screen().find(text) != std::string::npos; });
}

std::pair<int, int> Terminal::Cursor() {
  const std::string place =
      Tmux({"display-message", "-p", "-t", "t", "#{cursor_x} #{cursor_y}"}).out;
  // Stays at -1, -1 when tmux prints no position.
  std::pair<int, int> cursor{-1, -1};
  std::sscanf(place.c_str(), "%d %d", &cursor.first, &cursor.second);
  return cursor;
}

bool Terminal::CursorVisible() {
  return Tmux({"display-message", "-p", "-t", "t", "#{cursor_flag}"}).out == "1\n";
}

// The shell writes the status under another name and then moves it into place, so a file that
// exists is complete.
std::optional<int> Terminal::ExitCode() {
  if (!Eventually([&] { return access(File("status").c_str(), F_OK) == 0; })) return {};
  return std::atoi(bbsgen::ReadFile(File("status")).c_str());
}

long Terminal::ProgramId() {
  std::string id;
  Eventually([&] {
    // The file may exist while still empty; the newline shows that the id is whole. If it never
    // comes, atol turns the empty text into 0.
    id = access(File("pid").c_str(), F_OK) == 0 ? bbsgen::ReadFile(File("pid")) : "";
    return id.ends_with('\n');  // written whole, by one write
  });
  return std::atol(id.c_str());
}

std::string Terminal::WaitChannel() {
  const long id = ProgramId();
  if (id <= 0) return "";
  const std::string path = "/proc/" + std::to_string(id) + "/wchan";
  // Empty when the process has gone.
  return access(path.c_str(), F_OK) == 0 ? bbsgen::ReadFile(path) : "";
}

bool Terminal::WaitsIn(const std::string& channel) {
  return Eventually([&] { return WaitChannel() == channel; });
}

bool Terminal::Interrupt() {
  // Counting the echoes, and not just looking for one, keeps a "^C" left on the screen by an
  // earlier interrupt from passing for the new one.
  const auto echoes = [&] {
    const std::string screen = Screen();
    std::size_t count = 0;
    for (auto at = screen.find("^C"); at != std::string::npos; at = screen.find("^C", at + 2)) {
      ++count;
    }
    return count;
  };
  const std::size_t before = echoes();
  Press("C-c");
  return Eventually([&] { return echoes() > before; });
}

bool Terminal::ModeRestored() const {
  // stty -g prints all settings as one line, so equal text means equal modes.
  return bbsgen::ReadFile(File("mode.before")) == bbsgen::ReadFile(File("mode.after"));
}

RunResult Terminal::Tmux(std::vector<std::string> args) {
  // These options belong to tmux itself and must stand before the command name. Naming the
  // configuration also keeps the user's own out.
  args.insert(args.begin(), {"-L", socket_, "-f", config_});
  RunOptions options;
  // With TMUX inherited, a test run from inside tmux would look like a nested session.
  options.unset = {"TMUX"};
  return Run(tmux_, args, options);
}

}  // namespace testsupport
