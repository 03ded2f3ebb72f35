// Stub: the help screens.
#include "culler.h"
void Help() {}
