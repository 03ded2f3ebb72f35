// Folding file patterns: the patterns "NAME.*" of many directories' data files become as few
// patterns as match exactly the same files of the data directory, so that an archiver can take
// them in a few runs instead of one run each. "G*.*" stands for GAMES.* and GRAPHICS.* only when
// every file whose name starts with G is one of theirs.
#include <algorithm>
#include <cstring>
#include <set>
#include <string>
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

// The base names of the patterns "BASE.*"; false when a pattern has another form.
bool WholeBases(const std::vector<std::string>& names, std::set<std::string>& bases) {
  for (const std::string& name : names) {
    if (name.size() < 3 || name.compare(name.size() - 2, 2, ".*") != 0) return false;
    const std::string base = name.substr(0, name.size() - 2);
    if (base.empty() || HasWildcards(base) || base.find('.') != std::string::npos) return false;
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

std::vector<std::string> FoldPatterns(const std::string& directory,
                                      const std::vector<std::string>& patterns) {
  std::vector<std::string> wild;
  std::vector<std::string> plain;
  for (const std::string& pattern : patterns) {
    if (pattern.compare(0, directory.size(), directory) != 0) return patterns;
    (HasWildcards(pattern) ? wild : plain).push_back(pattern.substr(directory.size()));
  }
  std::set<std::string> bases;
  if (wild.size() < 2 || !WholeBases(wild, bases)) return patterns;

  // The directory as the archiver's command processor will see it: its ordinary files.
  std::vector<Entry> entries;
  dos::FindData found{};
  const std::string everything = directory + "*.*";
  for (int more = dos::FindFirst(everything.c_str(), 0, found); more == 0;
       more = dos::FindNext(found)) {
    const std::string base = BaseOf(found.name);
    entries.push_back({base, bases.count(base) != 0});
  }
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.base < b.base; });

  std::vector<std::string> folded;
  if (!Cover(entries, 0, entries.size(), "", folded) || folded.size() >= wild.size()) {
    return patterns;
  }
  std::vector<std::string> result;
  result.reserve(folded.size() + plain.size());
  for (const std::string& name : folded) result.push_back(directory + name);
  for (const std::string& name : plain) result.push_back(directory + name);
  return result;
}
