// Stub: log and trace.
#include "culler.h"
void OpenLog() {}
void Log(const char*, ...) {}
void Debug(const char*, ...) {}
