// The console on Windows: the console API for the screen and the keys.
//
// When standard output is not a console (a log, a pipe) nothing but the text itself is written:
// positioned text comes out as plain lines, one for each positioned write. When standard input is
// not a console, a key is one byte of it.
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "winhost.h"

namespace con {
namespace {

constexpr int kScreenWidth = 80;
constexpr int kEndOfInput = 0;

bool positioned = false;

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// The visible window's top left cell: positions count from there, as on a DOS screen.
COORD WindowOrigin() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info)) return {0, 0};
  return {info.srWindow.Left, info.srWindow.Top};
}

// ---- Putting the console back ------------------------------------------------------------

WORD savedColours = 0;
bool coloursSaved = false;
bool cursorHidden = false;

void RestoreConsole() {
  if (coloursSaved) SetConsoleTextAttribute(Output(), savedColours);
  if (cursorHidden) {
    CONSOLE_CURSOR_INFO cursor;
    if (GetConsoleCursorInfo(Output(), &cursor)) {
      cursor.bVisible = TRUE;
      SetConsoleCursorInfo(Output(), &cursor);
    }
  }
}

extern "C" void RestoreConsoleAtExit() {
  std::fflush(stdout);
  RestoreConsole();
}

// Ctrl-C and the closing of the window end the program after the console is put back; the
// handler passes them on to the next one.
BOOL WINAPI RestoreOnControl(DWORD) {
  RestoreConsole();
  return FALSE;
}

void GuardConsole() {
  static bool guarded = false;
  if (guarded) return;
  guarded = true;
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(Output(), &info)) {
    savedColours = info.wAttributes;
    coloursSaved = true;
  }
  SetConsoleCtrlHandler(RestoreOnControl, TRUE);
  std::atexit(RestoreConsoleAtExit);
}

int ReadByte() {
  unsigned char byte = 0;
  return _read(0, &byte, 1) == 1 ? byte : kEndOfInput;
}

bool IsModifier(WORD key) {
  switch (key) {
    case VK_SHIFT:
    case VK_CONTROL:
    case VK_MENU:
    case VK_CAPITAL:
    case VK_NUMLOCK:
    case VK_SCROLL:
    case VK_LWIN:
    case VK_RWIN:
      return true;
    default:
      return false;
  }
}

// One key pressed at the console, in its code page; a function or arrow key gives kEndOfInput
// (it is no key asked). The console reads keys unbuffered and unechoed meanwhile, and Ctrl-C
// stays a stop request; a stop asked for before or during the wait ends it with kEndOfInput.
int ConsoleKey(HANDLE input) {
  DWORD savedMode = 0;
  const bool moded = GetConsoleMode(input, &savedMode) != 0;
  SetConsoleMode(input, ENABLE_PROCESSED_INPUT);
  const HANDLE stop = dos::detail::StopEvent();
  const HANDLE waits[] = {stop, input};
  const DWORD count = stop != nullptr ? 2 : 1;
  const HANDLE* first = stop != nullptr ? waits : waits + 1;
  int key = kEndOfInput;
  for (;;) {
    if (WaitForMultipleObjects(count, first, FALSE, INFINITE) != WAIT_OBJECT_0 + count - 1) break;
    INPUT_RECORD record;
    DWORD got = 0;
    if (!ReadConsoleInputA(input, &record, 1, &got)) break;
    if (got == 0 || record.EventType != KEY_EVENT || !record.Event.KeyEvent.bKeyDown) continue;
    const KEY_EVENT_RECORD& pressed = record.Event.KeyEvent;
    if (pressed.uChar.AsciiChar != 0) {
      key = static_cast<unsigned char>(pressed.uChar.AsciiChar);
      break;
    }
    if (!IsModifier(pressed.wVirtualKeyCode)) break;
  }
  if (moded) SetConsoleMode(input, savedMode);
  return key;
}

}  // namespace

bool IsTerminal() { return IsConsole(Output()); }

void Clear() {
  if (!IsTerminal()) return;
  Flush();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info)) return;
  const COORD origin = WindowOrigin();
  const SHORT width = info.srWindow.Right - info.srWindow.Left + 1;
  const SHORT height = info.srWindow.Bottom - info.srWindow.Top + 1;
  const DWORD cells = DWORD(width) * DWORD(height);
  DWORD written = 0;
  for (SHORT line = 0; line < height; ++line) {
    const COORD start{origin.X, SHORT(origin.Y + line)};
    FillConsoleOutputCharacterA(Output(), ' ', DWORD(width), start, &written);
    FillConsoleOutputAttribute(Output(), info.wAttributes, DWORD(width), start, &written);
  }
  (void)cells;
  SetConsoleCursorPosition(Output(), origin);
}

void GotoXY(int column, int line) {
  if (!IsTerminal()) {
    positioned = true;
    return;
  }
  Flush();
  const COORD origin = WindowOrigin();
  SetConsoleCursorPosition(Output(), {SHORT(origin.X + column - 1), SHORT(origin.Y + line - 1)});
}

void TextColor(int color) {
  if (!IsTerminal()) return;
  GuardConsole();
  Flush();
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Output(), &info)) return;
  SetConsoleTextAttribute(Output(), WORD((info.wAttributes & 0xF0) | (color & 0x0F)));
}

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
  GuardConsole();
  Flush();
  CONSOLE_CURSOR_INFO cursor;
  if (!GetConsoleCursorInfo(Output(), &cursor)) return;
  cursor.bVisible = visible ? TRUE : FALSE;
  SetConsoleCursorInfo(Output(), &cursor);
  cursorHidden = !visible;
}

// The cells are written into the screen buffer itself, as into screen memory: the cursor stays.
void DirectWrite(int attr, int x, int y, const char* text) {
  if (!IsTerminal()) {
    std::printf("%s\n", text);
    return;
  }
  Flush();
  const COORD origin = WindowOrigin();
  x = std::max(x, 0);
  int column = x % kScreenWidth;
  int line = std::max(y, 0) + x / kScreenWidth;
  const std::size_t length = std::strlen(text);
  for (std::size_t done = 0; done < length;) {
    const std::size_t room = static_cast<std::size_t>(kScreenWidth - column);
    const DWORD count = DWORD(std::min(room, length - done));
    const COORD at{SHORT(origin.X + column), SHORT(origin.Y + line)};
    DWORD written = 0;
    WriteConsoleOutputCharacterA(Output(), text + done, count, at, &written);
    FillConsoleOutputAttribute(Output(), WORD(attr & 0xFF), count, at, &written);
    done += count;
    column = 0;
    ++line;
  }
}

int GetKey(bool echo) {
  Flush();
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  int key = IsConsole(input) ? ConsoleKey(input) : ReadByte();
  key = dos::detail::AsDosKey(key);
  if (echo) dos::detail::EchoKey(key, IsTerminal());
  return key;
}

void Flush() { std::fflush(stdout); }

}  // namespace con
