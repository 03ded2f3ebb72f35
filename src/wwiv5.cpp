// WWIV 5's JSON files: config.json in the main directory names the data directory, and
// dirs.json beside dirs.dat holds the directory list in full, paths not cut to fit a record.
#include <nlohmann/json.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "culler.h"
#include "dos.h"

namespace {

using nlohmann::json;

// The value of a number member of `object` that fits 16 bits, 0 when it is missing or does not.
std::uint16_t Bits(const json& object, const char* member) {
  if (!object.is_object()) return 0;
  const auto found = object.find(member);
  if (found == object.end() || !found->is_number_integer()) return 0;
  const auto value = found->get<std::int64_t>();
  return value >= 0 && value <= UINT16_MAX ? static_cast<std::uint16_t>(value) : 0;
}

// The text of a string member of `object`, empty when it is missing or not a string.
std::string Text(const json& object, const char* member) {
  if (!object.is_object()) return {};
  const auto found = object.find(member);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The document, or nullopt with `Problem` saying why the text is not JSON.
std::optional<json> Parse(const std::string& Json, std::string& Problem) {
  try {
    return json::parse(Json);
  } catch (const json::exception& error) {
    Problem = error.what();
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> ReadWholeFile(const char* Path) {
  std::FILE* stream = dos::OpenStream(Path, "rb");
  if (stream == nullptr) return std::nullopt;
  std::string text;
  char piece[4096];
  for (std::size_t got; (got = std::fread(piece, 1, sizeof piece, stream)) > 0;) {
    text.append(piece, got);
  }
  const bool read = std::ferror(stream) == 0;
  std::fclose(stream);
  if (!read) return std::nullopt;
  return text;
}

std::optional<std::string> Wwiv5DataDir(const std::string& Json, std::string& Problem) {
  const std::optional<json> document = Parse(Json, Problem);
  if (!document) return std::nullopt;
  const auto config = document->is_object() ? document->find("config") : document->end();
  const std::string dataDir = config != document->end() ? Text(*config, "datadir") : std::string();
  if (dataDir.empty()) {
    Problem = "it names no datadir";
    return std::nullopt;
  }
  return dataDir;
}

std::optional<std::vector<Wwiv5Directory>> Wwiv5Directories(const std::string& Json,
                                                            std::string& Problem) {
  const std::optional<json> document = Parse(Json, Problem);
  if (!document) return std::nullopt;
  const auto dirs = document->is_object() ? document->find("dirs") : document->end();
  if (dirs == document->end() || !dirs->is_array()) {
    Problem = "it holds no list of dirs";
    return std::nullopt;
  }
  std::vector<Wwiv5Directory> directories;
  for (const json& entry : *dirs) {
    directories.push_back({Text(entry, "filename"), Text(entry, "path"), Bits(entry, "mask")});
  }
  return directories;
}

namespace {

// The directories of dirs.json beside DIRS.DAT by upper-cased filename (the first entry of a name
// counts), read once, at the first directory that asks.
using PathsByName = std::unordered_map<std::string, Wwiv5Directory>;
struct FullPaths {
  bool read = false;
  std::optional<PathsByName> paths;
};
FullPaths fullPaths;

const PathsByName* DirsJson() {
  if (!fullPaths.read) {
    fullPaths.read = true;
    char path[kHostPathSize];
    if (!FormatPath(path, "%s%s", DataDir, kWwiv5Directories) || dos::Exists(path) != 0) {
      return nullptr;
    }
    std::string problem = "it cannot be read";
    const std::optional<std::string> text = ReadWholeFile(path);
    std::optional<std::vector<Wwiv5Directory>> directories;
    if (text) directories = Wwiv5Directories(*text, problem);
    if (!directories) {
      Log("ERR: %s cannot be read (%s): the paths of DIRS.DAT are taken as they are.", path,
          problem.c_str());
      return nullptr;
    }
    fullPaths.paths.emplace();
    for (const Wwiv5Directory& full : *directories) {
      fullPaths.paths->emplace(UpperAscii(full.filename), full);
    }
  }
  return fullPaths.paths ? &*fullPaths.paths : nullptr;
}

}  // namespace

bool PathAsInDirsJson(const DirectoryRec& Directory, bool Quiet) {
  const PathsByName* paths = DirsJson();
  if (paths == nullptr) return true;
  const std::string name = FieldString(Directory.filename);
  const auto found = paths->find(UpperAscii(name));
  if (found == paths->end()) return true;
  const std::string& full = found->second.path;
  const std::string path = FieldString(Directory.path);
  if (full == path) return true;
  if (Quiet) return false;
  if (full.size() >= sizeof Directory.path && full.starts_with(path)) {
    Log("ERR: The path of %s is too long for its DIRS.DAT record (%d characters, %d fit), the "
        "directory is left alone.",
        name.c_str(), static_cast<int>(full.size()), static_cast<int>(sizeof Directory.path - 1));
    Log("     dirs.json: %s", full.c_str());
  } else {
    Log("ERR: The path of %s in DIRS.DAT is not its path in dirs.json, the directory is left "
        "alone.",
        name.c_str());
    Log("     DIRS.DAT: %s  dirs.json: %s", path.c_str(), full.c_str());
  }
  return false;
}

std::uint16_t MaskInDirsJson(const DirectoryRec& Directory) {
  const PathsByName* paths = DirsJson();
  if (paths == nullptr) return 0;
  const auto found = paths->find(UpperAscii(FieldString(Directory.filename)));
  return found == paths->end() ? 0 : found->second.mask;
}
