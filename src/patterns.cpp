// File patterns over one directory's files, all read in a single listing: the files the patterns
// match, and the patterns folded. Folding makes the patterns "NAME.*" of many directories' data
// files as few patterns as match exactly the same files of the data directory, so that an
// archiver can take them in a few runs instead of one run each. "G*.*" stands for GAMES.* and
// GRAPHICS.* only when every file whose name starts with G is one of theirs.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

struct Entry {
  std::string base;  // upper case, before the last dot, as DOS wildcards split a name
  bool wanted;
};

std::string BaseOf(const std::string& name) { return UpperAscii(name.substr(0, name.rfind('.'))); }

bool HasWildcards(const std::string& text) { return text.find_first_of("*?") != std::string::npos; }

// The base of a pattern "BASE.*" whose base is plain, "" for a pattern of any other form.
std::string WholeBase(const std::string& pattern) {
  if (pattern.size() < 3 || pattern.compare(pattern.size() - 2, 2, ".*") != 0) return "";
  std::string base = pattern.substr(0, pattern.size() - 2);
  if (HasWildcards(base) || base.find('.') != std::string::npos) return "";
  return base;
}

// The base names of the patterns "BASE.*"; false when a pattern has another form.
bool WholeBases(const std::vector<std::string>& names, std::set<std::string>& bases) {
  for (const std::string& name : names) {
    const std::string base = WholeBase(name);
    if (base.empty()) return false;
    bases.insert(UpperAscii(base));
  }
  return true;
}

// Appends to `folded` the patterns that match exactly the wanted entries of [lo, hi), all of
// whose bases begin with `prefix`. False when no such patterns exist.
bool Cover(const std::vector<Entry>& entries, std::size_t lo, std::size_t hi,
           const std::string& prefix, std::vector<std::string>& folded) {
  const auto any = [&](bool wanted) {
    return std::any_of(entries.begin() + static_cast<long>(lo),
                       entries.begin() + static_cast<long>(hi),
                       [wanted](const Entry& e) { return e.wanted == wanted; });
  };
  if (!any(true)) return true;
  if (!any(false)) {
    folded.push_back(prefix + "*.*");
    return true;
  }
  // The bases equal to the prefix sort first; the rest go by their next character.
  std::size_t next = lo;
  bool exactWanted = false;
  bool exactUnwanted = false;
  for (; next < hi && entries[next].base.size() == prefix.size(); ++next) {
    exactWanted = exactWanted || entries[next].wanted;
    exactUnwanted = exactUnwanted || !entries[next].wanted;
  }
  if (exactWanted && exactUnwanted) return false;  // "PREFIX.*" would take both
  if (exactWanted) folded.push_back(prefix + ".*");
  while (next < hi) {
    const char c = entries[next].base[prefix.size()];
    std::size_t end = next;
    while (end < hi && entries[end].base[prefix.size()] == c) ++end;
    if (c == '*' || c == '?' || !Cover(entries, next, end, prefix + c, folded)) return false;
    next = end;
  }
  return true;
}

}  // namespace

std::vector<std::string> OrdinaryFiles(const std::string& directory) {
  std::vector<std::string> names;
  dos::FindData found{};
  const std::string everything = directory + "*.*";
  for (int more = dos::FindFirst(everything.c_str(), 0, found); more == 0;
       more = dos::FindNext(found)) {
    names.push_back(found.name);
  }
  return names;
}

// A pattern "BASE.*" matches the names whose base is BASE in any case, so those are looked up by
// their base; a pattern of another form is matched against every name.
std::vector<std::string> MatchingFiles(const std::vector<std::string>& files,
                                       const std::vector<std::string>& patterns) {
  std::unordered_map<std::string, std::vector<const std::string*>> byBase;
  for (const std::string& file : files) byBase[BaseOf(file)].push_back(&file);
  std::vector<std::string> matching;
  for (const std::string& pattern : patterns) {
    const std::string base = WholeBase(pattern);
    if (!base.empty()) {
      for (const std::string* file : byBase[UpperAscii(base)]) matching.push_back(*file);
      continue;
    }
    for (const std::string& file : files) {
      if (dos::WildcardMatch(pattern.c_str(), file.c_str())) matching.push_back(file);
    }
  }
  return matching;
}

std::vector<std::string> FoldPatterns(const std::vector<std::string>& files,
                                      const std::vector<std::string>& patterns) {
  std::vector<std::string> wild;
  std::vector<std::string> plain;
  for (const std::string& pattern : patterns)
    (HasWildcards(pattern) ? wild : plain).push_back(pattern);
  std::set<std::string> bases;
  if (wild.size() < 2 || !WholeBases(wild, bases)) return patterns;

  std::vector<Entry> entries;
  entries.reserve(files.size());
  for (const std::string& file : files) {
    const std::string base = BaseOf(file);
    entries.push_back({base, bases.count(base) != 0});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.base < b.base; });

  std::vector<std::string> folded;
  if (!Cover(entries, 0, entries.size(), "", folded) || folded.size() >= wild.size()) {
    return patterns;
  }
  folded.insert(folded.end(), plain.begin(), plain.end());
  return folded;
}
