// Stub: extended descriptions.
#include "culler.h"
void ExtDesc(const char*, const char*) {}
