// A stand-in for Info-ZIP's zip and unzip in the Windows end-to-end test, whose unzip can hold a
// run at its backup's check: the same program is built as zip.exe and unzip.exe and does what
// the archiver table asks of them, on real ZIP archives whose members are stored (not
// compressed).
//   zip -j|-uj ARCHIVE FILE...   adds (or replaces) the files under their bare names; ".zip" is
//                                appended to an ARCHIVE without an extension
//   unzip -j|-oj ARCHIVE         writes every member into the current directory
// Exit status 0, or 9 (unzip) / 12 (zip) for an archive or file that cannot be read or written.
// With STANDIN_HOLD naming a file, unzip first creates that file and then waits (a minute at
// most) for it to go: the end-to-end test holds a run there, at its backup's check, to kill it.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::uint32_t Crc32(const std::string& bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void Put16(std::string& out, std::uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}
std::uint32_t Get16(const std::string& in, std::size_t at) {
  return std::uint32_t(static_cast<unsigned char>(in[at])) |
         (std::uint32_t(static_cast<unsigned char>(in[at + 1])) << 8);
}
std::uint32_t Get32(const std::string& in, std::size_t at) {
  return Get16(in, at) | (Get16(in, at + 2) << 16);
}

bool ReadFile(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return true;
}

using Members = std::map<std::string, std::string>;  // name, bytes

// The members of a stored archive, through its central directory.
bool ReadArchive(const std::string& archive, Members& members) {
  std::string in;
  if (!ReadFile(archive, in) || in.size() < 22) return false;
  const std::size_t end = in.rfind(std::string("PK\x05\x06", 4));
  if (end == std::string::npos || end + 22 > in.size()) return false;
  const std::uint32_t count = Get16(in, end + 10);
  std::size_t entry = Get32(in, end + 16);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (entry + 46 > in.size() || Get32(in, entry) != 0x02014b50u) return false;
    const std::uint32_t size = Get32(in, entry + 20);
    const std::uint32_t nameLength = Get16(in, entry + 28);
    const std::uint32_t skip = nameLength + Get16(in, entry + 30) + Get16(in, entry + 32);
    const std::string name = in.substr(entry + 46, nameLength);
    const std::size_t local = Get32(in, entry + 42);
    if (local + 30 > in.size() || Get16(in, entry + 10) != 0) return false;  // stored only
    const std::size_t data = local + 30 + Get16(in, local + 26) + Get16(in, local + 28);
    if (data + size > in.size()) return false;
    members[name] = in.substr(data, size);
    if (Crc32(members[name]) != Get32(in, entry + 16)) return false;
    entry += 46 + skip;
  }
  return true;
}

bool WriteArchive(const std::string& archive, const Members& members) {
  std::string out;
  std::string directory;
  for (const auto& [name, bytes] : members) {
    const std::uint32_t offset = std::uint32_t(out.size());
    const std::uint32_t crc = Crc32(bytes);
    const auto header = [&](std::string& to, bool central) {
      Put32(to, central ? 0x02014b50u : 0x04034b50u);
      if (central) Put16(to, 20);  // made by
      Put16(to, 10);               // needed to extract
      Put16(to, 0);                // flags
      Put16(to, 0);                // stored
      Put16(to, 0);                // time
      Put16(to, 0x21);             // date: 1 January 1980
      Put32(to, crc);
      Put32(to, std::uint32_t(bytes.size()));
      Put32(to, std::uint32_t(bytes.size()));
      Put16(to, std::uint32_t(name.size()));
      Put16(to, 0);  // extra
      if (central) {
        Put16(to, 0);  // comment
        Put16(to, 0);  // disk
        Put16(to, 0);  // internal attributes
        Put32(to, 0);  // external attributes
        Put32(to, offset);
      }
      to += name;
    };
    header(out, false);
    out += bytes;
    header(directory, true);
  }
  const std::uint32_t directoryOffset = std::uint32_t(out.size());
  out += directory;
  Put32(out, 0x06054b50u);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, std::uint32_t(members.size()));
  Put16(out, std::uint32_t(members.size()));
  Put32(out, std::uint32_t(directory.size()));
  Put32(out, directoryOffset);
  Put16(out, 0);
  const std::string temporary = archive + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!(file << out) || !file.flush()) return false;
  }
  std::error_code error;
  std::filesystem::rename(temporary, archive, error);
  return !error;
}

int Zip(const std::vector<std::string>& words) {
  if (words.empty()) return 12;
  std::string archive = words[0];
  if (std::filesystem::path(archive).extension().empty()) archive += ".zip";
  Members members;
  if (std::filesystem::exists(archive) && !ReadArchive(archive, members)) return 3;
  for (std::size_t i = 1; i < words.size(); ++i) {
    std::string bytes;
    if (!ReadFile(words[i], bytes)) {
      std::fprintf(stderr, "zip warning: name not matched: %s\n", words[i].c_str());
      return 12;
    }
    members[std::filesystem::path(words[i]).filename().string()] = bytes;
  }
  return WriteArchive(archive, members) ? 0 : 15;
}

void HoldWhileAsked() {
  const char* hold = std::getenv("STANDIN_HOLD");
  if (hold == nullptr || hold[0] == '\0') return;
  std::ofstream(hold) << "held\n";
  for (int i = 0; i < 600 && std::filesystem::exists(hold); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

int Unzip(const std::vector<std::string>& words) {
  HoldWhileAsked();
  Members members;
  if (words.empty() || !ReadArchive(words[0], members)) return 9;
  for (const auto& [name, bytes] : members) {
    std::ofstream file(std::filesystem::path(name).filename(), std::ios::binary | std::ios::trunc);
    if (!(file << bytes)) return 50;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string self = std::filesystem::path(argv[0]).stem().string();
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] != '-') words.emplace_back(argv[i]);  // -j, -uj, -oj: the only ways used
  }
  const bool unzip =
      self.size() >= 5 && (self.compare(0, 5, "unzip") == 0 || self.compare(0, 5, "UNZIP") == 0);
  return unzip ? Unzip(words) : Zip(words);
}
