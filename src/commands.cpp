// Outside commands, run through the command processor named by COMSPEC, and the messages for
// the runtime's error numbers.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "culler.h"
#include "dos.h"

namespace {

// How the last started command ended; -1 when the last one could not be started.
int lastStatus = -1;

// Starts COMSPEC with "/c" and the whole command line as one argument: no shell is involved, so
// nothing in a file name can become a second command. The exit status, or -1 with errno.
int RunProcessor(const char* commandLine, int length, bool quiet) {
  if (length < 0 || length > kLongestCommand) {
    errno = E2BIG;
    return -1;
  }
  const char* processor = std::getenv("COMSPEC");
  if (processor == nullptr) {
    errno = ENOENT;
    return -1;
  }
  const char* const argv[] = {processor, "/c", commandLine, nullptr};
  // Off a terminal nobody watches what COPY and the archivers report as they go; their errors
  // still reach the standard error.
  return dos::Spawn(processor, argv, quiet || !con::IsTerminal());
}

unsigned char Execute(bool quiet, const char* format, va_list args) {
  char commandLine[kMessageSize];
  const int length = std::vsnprintf(commandLine, sizeof commandLine, format, args);
  Debug("CommandLine: %s", commandLine);

  lastStatus = RunProcessor(commandLine, length, quiet);
  if (lastStatus == -1) {
    SystemError(static_cast<std::int16_t>(errno), commandLine);
    return 0;
  }
  return 1;
}

}  // namespace

unsigned char SystemExecute(const char* String, ...) {
  va_list args;
  va_start(args, String);
  const unsigned char started = Execute(false, String, args);
  va_end(args);
  return started;
}

unsigned char SystemExecuteQuietly(const char* String, ...) {
  va_list args;
  va_start(args, String);
  const unsigned char started = Execute(true, String, args);
  va_end(args);
  return started;
}

int SystemStatus() { return lastStatus; }

void SystemError(std::int16_t Error, const char* File) {
  switch (Error) {
    case ENOENT:
      Log("ERR: Culler could not locate %s!", File);
      break;
    case EACCES:
      Log("ERR: Permission to access %s denied!", File);
      break;
    case ENOMEM:
      Log("ERR: %s requires more memory free to run!", File);
      break;
    case E2BIG:
      Log("ERR: Culler system error (ARGLIST). Please notify %s!", CULLER_MAINTAINER);
      break;
    case ENOEXEC:
      Log("ERR: Culler system error (NOEXEC). Please notify %s!", CULLER_MAINTAINER);
      break;
    default:
      break;
  }
}
