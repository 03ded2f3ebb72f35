// Stub: file disposal.
#include "culler.h"
void DisposeFile(const char*, const char*) {}
