// Stub: string and file helpers.
#include "culler.h"
std::string StripNewline(const char* String) { return String; }
std::string StripSpace(const char* String) { return String; }
std::string StripStar(const char* String) { return String; }
unsigned char FileExist(const char*) { return 0; }
