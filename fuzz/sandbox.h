// What every fuzz target shares: a sandbox BBS tree in a temporary folder mapped as drive C:, the
// run settings set afresh for each input, and the end of a run caught instead of ending the
// fuzzer's process.
//
// The program ends through bye, which exits. The targets link their own bye (sandbox.cpp), which
// throws Ended with the exit code; the real one, with its copy-back through the command
// processor, is the end-to-end tests' business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "culler.h"

namespace fuzz {

struct Ended {
  int code;
};

// Host paths of the sandbox, which is also the current directory's drive:
//   Root()          drive C:
//   Root()/BBS      the main directory and work drive, the current directory
//   Root()/BBS/DATA the data directory
//   Root()/BBS/FILES/<NAME>  the files of directory NAME
const std::string& Root();
std::string MainDir();
std::string DataDir();
std::string FilesDir(const std::string& directory);

// Makes the sandbox once per process (later calls do nothing): the folders above, drive C: and
// no other drive mapped, the current directory the main directory, and the log going nowhere.
void Enter();

// The run settings as a run without switches has them, the data directory and the work drive
// pointing into the sandbox, and the totals zeroed.
void ResetRun();

// Empties a host folder of the sandbox (creating it when missing).
void Empty(const std::string& hostDir);
void Write(const std::string& hostPath, std::string_view bytes);
std::string Read(const std::string& hostPath);
// Every regular file below a host folder, by its path relative to it, with its bytes.
std::map<std::string, std::string> Snapshot(const std::string& hostDir);

// Aborts (a finding) when a handle on a file of the sandbox is still open: only an end through
// bye may leave one behind, as the process ends then.
void ExpectNoOpenHandles();
// Closes what an end through bye left open, so that the next input starts clean.
void CloseStrayHandles();

// Aborts with `what` when `holds` is false: a property the program must keep was broken.
void Require(bool holds, const char* what);

}  // namespace fuzz
