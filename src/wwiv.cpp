// Stub: date stamps, file sharing, pattern delete.
#include "culler.h"
std::int64_t date_to_daten() { return 0; }
const char* daten_to_date(std::int64_t) { return "00/00/00"; }
int share_installed(int, int) { return 0; }
int share_installed() { return 0; }
void DeleteFiles(const char*, const char*) {}
