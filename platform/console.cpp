// The console on a POSIX terminal: ANSI escape sequences for the screen, termios for the keys.
//
// When standard output is not a terminal (a log, a pipe) nothing but the text itself is written:
// positioned text comes out as plain lines, one for each positioned write. When standard input is
// not a terminal, a key is one byte of it.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "dosrules.h"
#include "hostfs.h"

namespace con {
namespace {

constexpr int kScreenWidth = 80;
constexpr int kEndOfInput = 0;

// Save and restore the cursor position with its colours (DECSC, DECRC).
constexpr char kSaveCursor[] = {'\x1b', '7', '\0'};
constexpr char kRestoreCursor[] = {'\x1b', '8', '\0'};

// Set by GotoXY on a non-terminal: the next Puts is a positioned write and ends its own line.
bool positioned = false;

// PC colours in the order blue-green-red bits; ANSI numbers them red-green-blue.
int AnsiColor(int pcColor) {
  static constexpr int kAnsiOfPc[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return kAnsiOfPc[pcColor & 7];
}

int AnsiForeground(int pcColor) { return ((pcColor & 8) ? 90 : 30) + AnsiColor(pcColor); }

void PlaceCursor(int column, int line) { std::printf("\x1b[%d;%dH", line, column); }

// ---- Putting the terminal back -----------------------------------------------------------

// What the console has changed on the terminal, kept where a signal handler can reach it, so that
// the terminal is put back however the program ends: raw key mode, a hidden cursor, a colour.
struct termios savedMode;
volatile std::sig_atomic_t rawModeActive = 0;
volatile std::sig_atomic_t cursorHidden = 0;
volatile std::sig_atomic_t colourChanged = 0;

constexpr char kShowCursor[] = "\x1b[?25h";
constexpr char kHideCursor[] = "\x1b[?25l";
constexpr char kNormalColours[] = "\x1b[0m";
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Only async-signal-safe calls: it also runs inside a signal handler.
void RestoreTerminal() {
  if (rawModeActive) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
  struct termios output;
  if (tcgetattr(STDOUT_FILENO, &output) != 0) return;  // no longer a terminal
  if (cursorHidden) write(STDOUT_FILENO, kShowCursor, sizeof kShowCursor - 1);
  if (colourChanged) write(STDOUT_FILENO, kNormalColours, sizeof kNormalColours - 1);
}

extern "C" void RestoreTerminalAndDie(int signal) {
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

extern "C" void RestoreTerminalAtExit() {
  std::fflush(stdout);
  RestoreTerminal();
}

// Called before the console first changes the terminal. Signals that would end the program with
// their default action put the terminal back first; ignored or handled ones are left alone.
void GuardTerminal() {
  static bool guarded = false;
  if (guarded) return;
  guarded = true;
  for (const int signal : kEndingSignals) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
    struct sigaction handler {};
    handler.sa_handler = RestoreTerminalAndDie;
    sigemptyset(&handler.sa_mask);
    sigaction(signal, &handler, nullptr);
  }
  std::atexit(RestoreTerminalAtExit);
}

// ---- Raw key input -------------------------------------------------------------------------

// Puts the terminal into single-key mode for the life of the object.
class RawMode {
 public:
  RawMode() {
    if (tcgetattr(STDIN_FILENO, &savedMode) != 0) return;
    GuardTerminal();
    struct termios raw = savedMode;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);  // Enter arrives as CR
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    rawModeActive = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) rawModeActive = 0;
  }
  ~RawMode() {
    if (rawModeActive) tcsetattr(STDIN_FILENO, TCSANOW, &savedMode);
    rawModeActive = 0;
  }
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;
};

// The signals that ask for a stop, held from the look at a stop until the wait for a key begins,
// which lets them in again: one that comes in between then ends the wait at once, instead of
// being noted and left until a key is pressed.
class StopsHeld {
 public:
  StopsHeld() {
    sigset_t stops;
    sigemptyset(&stops);
    dos::detail::AddStopSignals(stops);
    pthread_sigmask(SIG_BLOCK, &stops, &waiting_);
  }
  ~StopsHeld() { pthread_sigmask(SIG_SETMASK, &waiting_, nullptr); }
  StopsHeld(const StopsHeld&) = delete;
  StopsHeld& operator=(const StopsHeld&) = delete;
  const sigset_t* WhileWaiting() const { return &waiting_; }

 private:
  sigset_t waiting_;
};

// One byte of standard input; end of input (or an error) gives kEndOfInput, and so does a stop
// asked for while the program waits: a wait that is interrupted is not begun again then.
int ReadByte() {
  const StopsHeld held;
  const bool stoppedBefore = dos::StopRequested() != nullptr;
  unsigned char byte = 0;
  for (;;) {
    if (!stoppedBefore && dos::StopRequested() != nullptr) return kEndOfInput;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (ppoll(&input, 1, nullptr, held.WhileWaiting()) < 0) {
      if (errno == EINTR && dos::StopRequested() == nullptr) continue;
      return kEndOfInput;
    }
    const ssize_t n = read(STDIN_FILENO, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return kEndOfInput;
  }
}

}  // namespace

bool IsTerminal() { return isatty(STDOUT_FILENO) == 1; }

void Clear() {
  if (IsTerminal()) std::fputs("\x1b[2J\x1b[H", stdout);
}

void GotoXY(int column, int line) {
  if (IsTerminal()) {
    PlaceCursor(column, line);
  } else {
    positioned = true;
  }
}

void TextColor(int color) {
  if (!IsTerminal()) return;
  GuardTerminal();
  colourChanged = 1;
  std::printf("\x1b[%dm", AnsiForeground(color));
}

// On a terminal the text shows at once, line end or not: status lines are rewritten in place.
void Puts(const char* text) {
  std::fputs(text, stdout);
  if (!IsTerminal()) {
    if (positioned) std::putchar('\n');
  } else {
    Flush();
  }
  positioned = false;
}

void ShowCursor(bool visible) {
  if (!IsTerminal()) return;
  GuardTerminal();
  std::fputs(visible ? kShowCursor : kHideCursor, stdout);
  Flush();
  cursorHidden = visible ? 0 : 1;
}

void DirectWrite(int attr, int x, int y, const char* text) {
  if (!IsTerminal()) {
    std::printf("%s\n", text);
    return;
  }
  // Save the cursor and its colours, draw the cells line by line as screen memory holds them,
  // and put the cursor and colours back.
  std::fputs(kSaveCursor, stdout);
  std::printf("\x1b[0;%d;%dm", AnsiForeground(attr), 40 + AnsiColor(attr >> 4));
  if (attr & 0x80) std::fputs("\x1b[5m", stdout);
  x = std::max(x, 0);
  int column = x % kScreenWidth;  // a cell past the line's end lies on a later line
  int line = std::max(y, 0) + x / kScreenWidth;
  const std::size_t length = std::strlen(text);
  for (std::size_t done = 0; done < length;) {
    const std::size_t room = static_cast<std::size_t>(kScreenWidth - column);
    const std::size_t count = std::min(room, length - done);
    PlaceCursor(column + 1, line + 1);
    std::fwrite(text + done, 1, count, stdout);
    done += count;
    column = 0;
    ++line;
  }
  std::fputs(kRestoreCursor, stdout);
  Flush();
}

int GetKey(bool echo) {
  Flush();
  int key = kEndOfInput;
  if (isatty(STDIN_FILENO) == 1) {
    RawMode raw;
    key = ReadByte();
  } else {
    key = ReadByte();
  }
  key = dos::detail::AsDosKey(key);
  if (echo) dos::detail::EchoKey(key, IsTerminal());
  return key;
}

void Flush() { std::fflush(stdout); }

}  // namespace con
