// The built-in COPY: every file a source pattern matches, into a directory (or onto one named
// file), each written to a temporary file beside its target and renamed over it only when
// complete, so a copy cut short never leaves a half-written target.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iterator>
#include <set>
#include <unordered_map>

#include "dos.h"
#include "doscmd.h"

namespace doscmd {
namespace {

struct CopyRequest {
  std::string source;       // as given: a DOS path, wildcards allowed in its name
  std::string destination;  // a DOS directory, or the target file for a single source
  bool verify = false;
};

void Report(const std::string& message) { std::fprintf(stderr, "%s\n", message.c_str()); }

// Reads the words after COPY. False (after saying why) when they do not make a copy.
bool ParseCopy(const Words& arguments, CopyRequest& request) {
  Words names;
  for (const std::string& word : arguments) {
    const bool isSwitch = word.size() == 2 && word[0] == '/';
    if (!isSwitch) {
      names.push_back(word);
    } else if (SameName(word, "/V")) {
      request.verify = true;
    } else if (!SameName(word, "/B") && !SameName(word, "/Y")) {  // binary, no prompt: always so
      Report("Invalid switch - " + word);
      return false;
    }
  }
  if (names.empty()) {
    Report("Required parameter missing");
    return false;
  }
  if (names.size() > 2) {
    Report("Too many parameters - " + names[2]);
    return false;
  }
  request.source = names[0];
  request.destination = names.size() == 2 ? names[1] : ".";
  return true;
}

// The names of a host directory, found by their upper-case form.
using NamesByLetters = std::unordered_multimap<std::string, std::string>;

std::string Letters(std::string name) {
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

bool ReadNames(const std::string& hostDir, NamesByLetters& names) {
  Words entries;
  if (!ListDirectory(hostDir, entries)) return false;
  for (std::string& entry : entries) names.emplace(Letters(entry), std::move(entry));
  return true;
}

// The name under which `name` goes into a directory holding `existing`: a file there whose name
// differs only in case is replaced under its own name; without one the new file takes `name`.
// Several such files and none of them spelt exactly alike leave the target unclear, and nothing
// is copied.
bool TargetName(const NamesByLetters& existing, const std::string& name, std::string& target) {
  const auto [first, last] = existing.equal_range(Letters(name));
  const bool exact =
      std::any_of(first, last, [&](const auto& variant) { return variant.second == name; });
  if (exact || first == last) {
    target = name;
    return true;
  }
  if (std::next(first) != last) return false;
  target = first->second;
  return true;
}

// Where each source goes: into the destination directory, or onto the one file it names. A
// pattern may land on a file only when that file exists, so that a missing destination
// directory is never taken for a new file's name. An empty target is a name that cannot be told
// apart among the destination's files.
bool PlanTargets(const CopyRequest& request, const Words& names, Words& targets) {
  std::string destination;
  if (!dos::HostPath(request.destination.c_str(), destination)) {
    Report("Invalid directory - " + request.destination);
    return false;
  }
  if (!IsDirectory(destination)) {
    const bool oneFile =
        names.size() == 1 && (!HasWildcards(request.source) || IsRegularFile(destination));
    if (!oneFile || !IsDirectory(ParentOf(destination))) {
      Report("Invalid directory - " + request.destination);
      return false;
    }
    targets.push_back(destination);
    return true;
  }
  NamesByLetters existing;
  const bool readable = ReadNames(destination, existing);
  for (const std::string& name : names) {
    std::string targetName;
    const bool clear = readable && TargetName(existing, name, targetName);
    targets.push_back(clear ? JoinHost(destination, targetName) : std::string());
  }
  return true;
}

struct CaseInsensitiveLess {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

}  // namespace

int Copy(const Words& arguments) {
  CopyRequest request;
  if (!ParseCopy(arguments, request)) return 1;
  std::string sourceDir;
  const Words names = MatchingNames(request.source);
  if (names.empty() || !HostDirectory(request.source, sourceDir)) {
    Report("File not found - " + request.source);
    return 1;
  }
  Words targets;
  if (!PlanTargets(request, names, targets)) return 1;

  const std::string shownDir = DirectoryPart(request.source);
  // Two sources differing only in case would land on one target: the second is refused.
  std::set<std::string, CaseInsensitiveLess> written;
  int copied = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::string error;
    if (targets[i].empty()) {
      error = "Ambiguous target name - " + names[i];
    } else if (!written.insert(targets[i]).second) {
      error = "Would replace a file just copied - " + targets[i];
    } else if (CopyOne(JoinHost(sourceDir, names[i]), targets[i], request.verify, error)) {
      std::printf("%s%s\n", shownDir.c_str(), names[i].c_str());
      ++copied;
      continue;
    }
    Report(error);
  }
  // The copies' new names reach the disk before COPY ends: one sync of each directory written.
  std::set<std::string> writtenDirs;
  for (const std::string& target : written) writtenDirs.insert(ParentOf(target));
  for (const std::string& dir : writtenDirs) SyncDirectory(dir);
  std::printf("%9d file(s) copied\n", copied);
  return copied == static_cast<int>(names.size()) ? 0 : 1;
}

}  // namespace doscmd
