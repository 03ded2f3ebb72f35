// Stub: run settings and the switch parser.
#include "culler.h"
#include <cstring>
std::FILE* LogFile = nullptr;
std::uint32_t TotalRbytes = 0;
std::uint32_t TotalBytes = 0;
char WorkDrive[kPathSize] = "";
char ExtFile[kPathSize] = "";
char MovePath[kPathSize] = "";
char DataFile[kPathSize] = "";
char DataDir[kPathSize] = "";
char InclusionFile[kInclusionNameSize] = "";
std::int32_t TotalRemaining = 0;
std::int32_t TotalFiles = 0;
std::int32_t DaysOld = 0;
unsigned char DoAll = 0;
unsigned char RemoveNA = 0;
unsigned char ExtProc = 0;
unsigned char Quiet = 0;
unsigned char DIRECT = 0;
unsigned char TrueDate = 0;
unsigned char NoRemove = 0;
unsigned char MoveFile = 0;
unsigned char Share = 0;
std::uint8_t DownLoads = 0;
unsigned char OkLogEntry = 0;
void CopyText(char* target, std::size_t size, const char* source) {
  std::snprintf(target, size, "%s", source);
}
void SetDefaults(char*) {}
void ReadSwitches(int, char**, char*) {}
void SettingsReport() {}
