// Stub: console output.
#include "culler.h"
void dcrlt(unsigned char, unsigned char, unsigned char, unsigned char, const char*, ...) {}
void direct_write(unsigned char, unsigned char, unsigned char, const char*, ...) {}
std::string CenterText(const char* String) { return String; }
std::string StripColor(const char* String) { return String; }
std::string input(unsigned char, unsigned char) { return ""; }
