// doscmd, the command processor: the pieces its built-in COPY and its program start share.
#pragma once

#include <string>
#include <vector>

namespace doscmd {

using Words = std::vector<std::string>;

// The command line cut at blanks; no quoting, redirection, pipes or variables.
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

// The built-in COPY: arguments after the word COPY. The exit status.
int Copy(const Words& arguments);
// Any other command: the program and its arguments. The exit status.
int RunProgram(const Words& words);

}  // namespace doscmd
