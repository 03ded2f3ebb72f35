// doscmd, the command processor: the pieces its built-in COPY and its program start share.
#pragma once

#include <string>
#include <vector>

namespace doscmd {

using Words = std::vector<std::string>;

// The command line cut at blanks, except within double quotes: a word may be quoted whole or in
// part ("C:\MY BBS\DATA\GAMES.*"), the quotes are no part of it, and an empty word is none.
// No escapes, redirection, pipes or variables.
Words SplitWords(const std::string& commandLine);

// DOS path helpers. A DOS path's directory part keeps its drive and trailing separator.
bool HasWildcards(const std::string& word);
bool HasDrive(const std::string& word);
std::string DirectoryPart(const std::string& dosPath);
std::string NamePart(const std::string& dosPath);
bool SameName(const std::string& a, const std::string& b);  // without regard to ASCII case

// The host directory that the directory part of `dosPath` names ("." for none).
bool HostDirectory(const std::string& dosPath, std::string& hostDir);
// The host names of the ordinary files that `dosPattern` matches, sorted.
Words MatchingNames(const std::string& dosPattern);

// ---- The host's side of COPY (doscmd_files.cpp; win/doscmd_files.cpp on Windows) ----------

// `dir` and `name` joined by the host's separator; the directory holding a host path.
std::string JoinHost(const std::string& dir, const std::string& name);
std::string ParentOf(const std::string& hostPath);
bool IsDirectory(const std::string& hostPath);
bool IsRegularFile(const std::string& hostPath);
// The names in a host directory, in the host's order; false when it cannot be read.
bool ListDirectory(const std::string& hostDir, Words& names);
// Copies one host file onto `target` through a temporary file beside it that replaces the target
// only when complete, keeping the source's modification time; with `verify` the copy is read
// back and compared first. False with what went wrong, in DOS's words where it has some.
bool CopyOne(const std::string& source, const std::string& target, bool verify, std::string& error);
// Makes the names written into a host directory reach the disk, where the host needs asking.
void SyncDirectory(const std::string& hostDir);

// The built-in COPY: arguments after the word COPY. The exit status.
int Copy(const Words& arguments);
// Any other command: the program and its arguments. The exit status.
int RunProgram(const Words& words);

}  // namespace doscmd
