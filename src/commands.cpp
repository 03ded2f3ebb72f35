// Stub: outside commands.
#include "culler.h"
unsigned char SystemExecute(const char*, ...) { return 0; }
int SystemStatus() { return -1; }
void SystemError(std::int16_t, const char*) {}
