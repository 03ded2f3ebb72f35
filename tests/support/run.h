// Runs a built program as a child process, the way a sysop would, and collects what it did.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
  int exitCode = -1;  // the process's exit status; 128 + signal when it was killed
  std::string out;    // standard output
  std::string err;    // standard error
};

struct RunOptions {
  std::string cwd;                           // empty: the test's own
  std::map<std::string, std::string> env;    // set (or, with an empty value, set empty)
  std::vector<std::string> unset;            // removed from the environment
  std::string input;                         // standard input; closed after it
};

// `program` is a path, or the name of a program at the top of the build directory.
RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options = {});

// The path of a built program at the top of the build directory.
std::string Built(const std::string& name);

}  // namespace testsupport
