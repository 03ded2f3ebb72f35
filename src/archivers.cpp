// Stub: the archiver table.
#include "culler.h"
unsigned char CheckDAT() { return 0; }
unsigned char ArcBuild() { return 0; }
