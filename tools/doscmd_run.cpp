// Starting a program: finding it as DOS would, turning its DOS arguments into host paths, and
// running it directly (no shell), so every word stays one argument.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

bool IsExecutableFile(const std::string& hostPath) {
  struct stat st {};
  return stat(hostPath.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         access(hostPath.c_str(), X_OK) == 0;
}

// A host path to hand to the program: one that cannot be taken for an option or a PATH search.
std::string Explicit(const std::string& hostPath) {
  return hostPath.find('/') == std::string::npos ? "./" + hostPath : hostPath;
}

// A longer word that starts with a slash is a host path; "/V" is a switch.
bool IsHostPath(const std::string& word) { return word.size() > 2 && word[0] == '/'; }
bool IsSwitch(const std::string& word) { return word.size() == 2 && word[0] == '/'; }
bool IsDosPath(const std::string& word) {
  return HasDrive(word) || word.find_first_of("\\/") != std::string::npos;
}

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The name as given and without a DOS program ending, each also in lower case.
Words ProgramNames(const std::string& name) {
  Words names{name};
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string ending = name.substr(dot);
    if (SameName(ending, ".EXE") || SameName(ending, ".COM") || SameName(ending, ".BAT")) {
      names.push_back(name.substr(0, dot));
    }
  }
  for (std::size_t i = 0, given = names.size(); i < given; ++i) names.push_back(Lower(names[i]));
  return names;
}

// A program named by a path, DOS or host; the name part may drop its DOS ending.
bool FindByPath(const std::string& word, std::string& program) {
  const std::string directory = DirectoryPart(word);
  for (const std::string& name : ProgramNames(NamePart(word))) {
    std::string host;
    if (IsHostPath(word)) {
      host = directory + name;
    } else if (!dos::HostPath((directory + name).c_str(), host)) {
      continue;
    }
    if (IsExecutableFile(host)) {
      program = Explicit(host);
      return true;
    }
  }
  return false;
}

// A bare name: in the current directory (any case), then in each directory of PATH.
bool FindBareName(const std::string& word, std::string& program) {
  const Words names = ProgramNames(word);
  for (const std::string& name : names) {
    std::string host;
    if (dos::HostPath(name.c_str(), host) && IsExecutableFile(host)) {
      program = Explicit(host);
      return true;
    }
  }
  const char* path = std::getenv("PATH");
  std::string entries = path != nullptr ? path : "";
  for (std::size_t start = 0; start <= entries.size();) {
    std::size_t end = entries.find(':', start);
    if (end == std::string::npos) end = entries.size();
    const std::string directory = end > start ? entries.substr(start, end - start) : ".";
    for (const std::string& name : names) {
      const std::string host = directory + "/" + name;
      if (IsExecutableFile(host)) {
        program = Explicit(host);
        return true;
      }
    }
    start = end + 1;
  }
  return false;
}

bool FindProgram(const std::string& word, std::string& program) {
  return IsHostPath(word) || IsDosPath(word) ? FindByPath(word, program)
                                             : FindBareName(word, program);
}

// The host files a host pattern (a host directory, a DOS wildcard name) matches, sorted.
Words HostMatches(const std::string& pattern) {
  const std::string directory = DirectoryPart(pattern);
  const std::string name = NamePart(pattern);
  Words matches;
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) return matches;
  while (const dirent* entry = readdir(dir)) {
    const std::string host = directory + entry->d_name;
    struct stat st {};
    if (dos::WildcardMatch(name.c_str(), entry->d_name) && stat(host.c_str(), &st) == 0 &&
        S_ISREG(st.st_mode)) {
      matches.push_back(host);
    }
  }
  closedir(dir);
  std::sort(matches.begin(), matches.end());
  return matches;
}

Words DosMatches(const std::string& pattern) {
  Words matches;
  std::string directory;
  if (!HostDirectory(pattern, directory)) return matches;
  const bool here = DirectoryPart(pattern).empty();
  for (const std::string& name : MatchingNames(pattern)) {
    matches.push_back(here ? Explicit(name) : directory + "/" + name);
  }
  return matches;
}

bool ExistingFile(const std::string& hostPath) {
  struct stat st {};
  return stat(hostPath.c_str(), &st) == 0;
}

// One word of the command line as the program gets it: none, one or several arguments.
void AddArgument(const std::string& word, Words& arguments) {
  if (word[0] == '-' || IsSwitch(word)) {
    arguments.push_back(word);
    return;
  }
  if (HasWildcards(word)) {
    Words matches = IsHostPath(word) ? HostMatches(word) : DosMatches(word);
    if (matches.empty()) matches.push_back(word);
    arguments.insert(arguments.end(), matches.begin(), matches.end());
    return;
  }
  std::string host;
  const bool translated = !IsHostPath(word) && dos::HostPath(word.c_str(), host) &&
                          (IsDosPath(word) || ExistingFile(host));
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
  const int status = dos::Spawn(program.c_str(), argv.data());
  if (status < 0) {
    std::fprintf(stderr, "Cannot run %s: %s\n", words.front().c_str(), std::strerror(errno));
    return kCannotRun;
  }
  return status;
}

}  // namespace doscmd
