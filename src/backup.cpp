// Stub: the backup archive.
#include "culler.h"
unsigned char ArcUp(const char*) { return 0; }
