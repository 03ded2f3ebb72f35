// Stub: the directory pass.
#include "culler.h"
void CreateNewDAT(const char*) {}
void DirectoryPass(int, long) { bye(0, "Normal exit -- no error."); }
