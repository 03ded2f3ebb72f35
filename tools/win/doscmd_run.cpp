// Starting a program on Windows: finding it as DOS would, turning its DOS arguments into Windows
// paths, and starting it with CreateProcessW (through the platform layer), never through cmd.exe,
// so every word stays one argument and no '&', '^' or '%' in a name means anything.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos.h"
#include "doscmd.h"

namespace doscmd {
namespace {

constexpr int kNotFound = 127;
constexpr int kCannotRun = 126;

bool IsSwitch(const std::string& word) { return word.size() == 2 && word[0] == '/'; }
bool IsDosPath(const std::string& word) {
  return HasDrive(word) || word.find_first_of("\\/") != std::string::npos;
}

// The name as given and, without an ending, with the endings of programs Windows starts itself.
// A batch file is no program: cmd.exe would read its arguments again.
Words ProgramNames(const std::string& name) {
  const std::string ending = name.substr(std::min(name.rfind('.'), name.size()));
  if (SameName(ending, ".EXE") || SameName(ending, ".COM")) return {name};
  if (!ending.empty() && ending.find_first_of("\\/") == std::string::npos) return {name};
  return {name + ".exe", name + ".com", name};
}

// A host path that the platform layer takes as it is, whatever drive mappings say.
std::string Literal(const std::string& hostPath) {
  return hostPath.rfind("\\\\", 0) == 0 ? hostPath : "\\\\?\\" + hostPath;
}

bool FindByPath(const std::string& word, std::string& program) {
  const std::string directory = DirectoryPart(word);
  for (const std::string& name : ProgramNames(NamePart(word))) {
    std::string host;
    if (dos::HostPath((directory + name).c_str(), host) && IsRegularFile(host)) {
      program = host;
      return true;
    }
  }
  return false;
}

// A bare name: in the current directory, then in each directory of PATH (';' between them).
bool FindBareName(const std::string& word, std::string& program) {
  const Words names = ProgramNames(word);
  for (const std::string& name : names) {
    std::string host;
    if (dos::HostPath(name.c_str(), host) && IsRegularFile(host)) {
      program = host;
      return true;
    }
  }
  const char* path = std::getenv("PATH");
  const std::string entries = path != nullptr ? path : "";
  for (std::size_t start = 0; start < entries.size();) {
    std::size_t end = entries.find(';', start);
    if (end == std::string::npos) end = entries.size();
    std::string directory = entries.substr(start, end - start);
    if (directory.size() >= 2 && directory.front() == '"' && directory.back() == '"') {
      directory = directory.substr(1, directory.size() - 2);
    }
    for (const std::string& name : names) {
      if (directory.empty()) continue;
      const std::string host = JoinHost(directory, name);
      if (IsRegularFile(host)) {
        program = host;
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

bool FindProgram(const std::string& word, std::string& program) {
  return IsDosPath(word) ? FindByPath(word, program) : FindBareName(word, program);
}

Words DosMatches(const std::string& pattern) {
  Words matches;
  std::string directory;
  if (!HostDirectory(pattern, directory)) return matches;
  const bool here = DirectoryPart(pattern).empty();
  for (const std::string& name : MatchingNames(pattern)) {
    matches.push_back(here ? name : JoinHost(directory, name));
  }
  return matches;
}

// One word of the command line as the program gets it: none, one or several arguments.
void AddArgument(const std::string& word, Words& arguments) {
  if (word[0] == '-' || IsSwitch(word)) {
    arguments.push_back(word);
    return;
  }
  if (HasWildcards(word)) {
    Words matches = DosMatches(word);
    if (matches.empty()) matches.push_back(word);
    arguments.insert(arguments.end(), matches.begin(), matches.end());
    return;
  }
  std::string host;
  const bool translated =
      dos::HostPath(word.c_str(), host) && (IsDosPath(word) || dos::Exists(word.c_str()) == 0);
  arguments.push_back(translated ? host : word);
}

}  // namespace

int RunProgram(const Words& words) {
  std::string program;
  if (!FindProgram(words.front(), program)) {
    std::fputs("Bad command or file name\n", stderr);
    return kNotFound;
  }
  Words arguments{program};
  for (std::size_t i = 1; i < words.size(); ++i) AddArgument(words[i], arguments);

  std::vector<const char*> argv;
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  std::fflush(stdout);
  const int status = dos::Spawn(Literal(program).c_str(), argv.data());
  if (status < 0) {
    std::fprintf(stderr, "Cannot run %s: %s\n", words.front().c_str(), std::strerror(errno));
    return kCannotRun;
  }
  return status;
}

}  // namespace doscmd
