// Splitting command lines and DOS paths, and finding the files a DOS pattern matches.
#include <strings.h>

#include <algorithm>

#include "dos.h"
#include "doscmd.h"

namespace doscmd {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Where the name part of a DOS path begins: after its last separator, or after its drive.
std::size_t NameStart(const std::string& dosPath) {
  const std::size_t separator = dosPath.find_last_of("\\/");
  if (separator != std::string::npos) return separator + 1;
  return HasDrive(dosPath) ? 2 : 0;
}

}  // namespace

Words SplitWords(const std::string& commandLine) {
  Words words;
  std::string word;
  bool quoted = false;
  for (const char c : commandLine) {
    if (c == '"') {
      quoted = !quoted;
    } else if (quoted || !IsBlank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(std::move(word));
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

bool HasWildcards(const std::string& word) { return word.find_first_of("*?") != std::string::npos; }

bool HasDrive(const std::string& word) {
  return word.size() >= 2 && word[1] == ':' &&
         ((word[0] >= 'A' && word[0] <= 'Z') || (word[0] >= 'a' && word[0] <= 'z'));
}

std::string DirectoryPart(const std::string& dosPath) {
  return dosPath.substr(0, NameStart(dosPath));
}

std::string NamePart(const std::string& dosPath) { return dosPath.substr(NameStart(dosPath)); }

bool SameName(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

bool HostDirectory(const std::string& dosPath, std::string& hostDir) {
  std::string directory = DirectoryPart(dosPath);
  // "C:\WORK\" names the folder WORK; only a root keeps its separator.
  const std::size_t rootLength = (HasDrive(directory) ? 2 : 0) + 1;
  while (directory.size() > rootLength && IsSeparator(directory.back())) directory.pop_back();
  return dos::HostPath(directory.empty() ? "." : directory.c_str(), hostDir);
}

Words MatchingNames(const std::string& dosPattern) {
  Words names;
  dos::FindData found{};
  for (int rc = dos::FindFirst(dosPattern.c_str(), 0, found); rc == 0; rc = dos::FindNext(found)) {
    names.emplace_back(found.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace doscmd
