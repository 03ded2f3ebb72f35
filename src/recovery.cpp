// Stub: crash recovery.
#include "culler.h"
unsigned char ArcOut(const char*) { return 0; }
