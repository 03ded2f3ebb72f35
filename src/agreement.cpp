// Stub: the first-run agreement.
#include "culler.h"
void StartUp() {}
