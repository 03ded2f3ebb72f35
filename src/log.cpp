// Stub: log and trace.
#include "culler.h"
void OpenLog() {}
void LogOpened() {}
void DebugMemory(const char*) {}
void Log(const char*, ...) {}
void Debug(const char*, ...) {}
