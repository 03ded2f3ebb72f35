// Stub: the console.
#include "dos.h"
namespace con {
bool IsTerminal() { return false; }
void Clear() {}
void GotoXY(int, int) {}
void TextColor(int) {}
void Puts(const char*) {}
void ShowCursor(bool) {}
void DirectWrite(int, int, int, const char*) {}
int GetKey(bool) { return 0; }
void Flush() {}
}  // namespace con
