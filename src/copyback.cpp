// Stub: the final copy-back.
#include "culler.h"
void FinalMove(unsigned char) {}
