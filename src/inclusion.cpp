// Stub: the inclusion file.
#include "culler.h"
void ValidateInclusion() {}
void CreateInclusion(const char*) {}
bool Selected(const DirectoryRec&) { return false; }
