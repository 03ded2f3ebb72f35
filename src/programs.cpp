// Where the command processor would find an outside program: for a sysop told why an archiver
// could not run, the program's name and the places it was looked for.
#include <cstdlib>
#include <string>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

#ifdef _WIN32
constexpr char kPathSeparator = ';';
#else
constexpr char kPathSeparator = ':';
#endif

// The name as given and without a DOS program ending, each also in lower case; on Windows also
// with .EXE.
std::vector<std::string> NamesOf(const std::string& name) {
  std::vector<std::string> names{name};
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string ending = UpperAscii(name.substr(dot));
    if (ending == ".EXE" || ending == ".COM" || ending == ".BAT") {
      names.push_back(name.substr(0, dot));
    }
  }
#ifdef _WIN32
  names.push_back(name + ".EXE");
#endif
  for (std::size_t i = 0, given = names.size(); i < given; ++i)
    names.push_back(LowerAscii(names[i]));
  return names;
}

bool IsPath(const std::string& name) { return name.find_first_of("/\\:") != std::string::npos; }

bool AnyExists(const std::string& directory, const std::string& name) {
  for (const std::string& candidate : NamesOf(name)) {
    if (dos::ProgramExists((directory + candidate).c_str())) return true;
  }
  return false;
}

}  // namespace

bool ProgramFound(const char* Program, std::string& LookedIn) {
  const std::string name = Program;
  if (IsPath(name)) {
    LookedIn = name;
    return AnyExists("", name);
  }
  char here[kPathSize] = ".";
  dos::GetCurrentDir(here, sizeof here);
  LookedIn = here;
  if (AnyExists("", name)) return true;
  const char* path = std::getenv("PATH");
  const std::string entries = path != nullptr ? path : "";
  LookedIn += std::string(" and on PATH (") + entries + ")";
  for (std::size_t start = 0; start <= entries.size();) {
    std::size_t end = entries.find(kPathSeparator, start);
    if (end == std::string::npos) end = entries.size();
    std::string directory = end > start ? entries.substr(start, end - start) : ".";
    if (directory.back() != '/' && directory.back() != '\\') directory += '/';
    if (AnyExists(directory, name)) return true;
    start = end + 1;
  }
  return false;
}

bool TellIfProgramMissing(const char* Program, const char* Job) {
  std::string lookedIn;
  if (ProgramFound(Program, lookedIn)) return false;
  Tell("%s, which %s, is not there: looked in %s.", Program, Job, lookedIn.c_str());
  Tell(
      "Install it (Debian: apt-get install zip unzip; arj; p7zip-full), or back up with another "
      "archiver (/C).");
  return true;
}
