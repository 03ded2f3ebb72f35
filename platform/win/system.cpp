// Disks, memory, the DOS version and SHARE stand-ins, and child processes on Windows.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos.h"
#include "winhost.h"

namespace dos {

namespace detail {

// One argument as the C runtime of the child splits its command line back (the rules of
// CommandLineToArgvW): quoted when it holds a blank or a quote or is empty, a quote escaped, and
// backslashes doubled only where a quote follows them.
void AppendQuoted(const std::wstring& argument, std::wstring& line) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

}  // namespace detail

namespace {

// A batch file would run through cmd.exe, which reads its arguments again by its own rules ('&'
// starts another command): only programs are started.
bool IsBatchFile(const std::string& host) {
  const std::size_t dot = host.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string ending = host.substr(dot);
  return detail::SameLetters(ending, ".BAT") || detail::SameLetters(ending, ".CMD");
}

// cmd.exe reads the command line after its /c by its own rules, not the C runtime's: it takes
// quotes as they stand and knows no backslash before one. Its arguments are handed over as they
// are, so that a quoted path in a command reaches it whole.
bool IsCmd(const std::string& host) {
  const std::size_t name = host.find_last_of("\\/:");
  return detail::SameLetters(host.substr(name == std::string::npos ? 0 : name + 1), "CMD.EXE");
}

bool ProgramHostPath(const char* program, std::string& host) {
  if (!HostPath(program, host)) return false;
  const DWORD attributes = GetFileAttributesW(detail::ApiPath(host).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return detail::Failed() == 0;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    errno = EACCES;
    return false;
  }
  return true;
}

// The child's standard handles, inheritable copies of ours (the null device for a quiet output),
// and nothing else of ours it could inherit.
class ChildHandles {
 public:
  explicit ChildHandles(bool quietOutput) {
    const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int i = 0; i < 3; ++i) {
      if (i == 1 && quietOutput) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        std_[i] = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                              OPEN_EXISTING, 0, nullptr);
      } else {
        const HANDLE ours = GetStdHandle(which[i]);
        if (ours == nullptr || ours == INVALID_HANDLE_VALUE ||
            !DuplicateHandle(GetCurrentProcess(), ours, GetCurrentProcess(), &std_[i], 0, TRUE,
                             DUPLICATE_SAME_ACCESS)) {
          std_[i] = INVALID_HANDLE_VALUE;
        }
      }
      if (std_[i] != INVALID_HANDLE_VALUE) list_.push_back(std_[i]);
    }
  }
  ~ChildHandles() {
    for (const HANDLE handle : list_) CloseHandle(handle);
    if (attributes_ != nullptr) DeleteProcThreadAttributeList(attributes_);
  }
  ChildHandles(const ChildHandles&) = delete;
  ChildHandles& operator=(const ChildHandles&) = delete;

  // Fills in the start-up information; false when the handle list cannot be made.
  bool Prepare(STARTUPINFOEXW& startup) {
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = std_[0];
    startup.StartupInfo.hStdOutput = std_[1];
    startup.StartupInfo.hStdError = std_[2];
    if (list_.empty()) return true;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    attributes_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(attributes_, 1, 0, &size)) {
      attributes_ = nullptr;
      return false;
    }
    if (!UpdateProcThreadAttribute(attributes_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, list_.data(),
                                   list_.size() * sizeof(HANDLE), nullptr, nullptr)) {
      return false;
    }
    startup.lpAttributeList = attributes_;
    return true;
  }
  bool Inherits() const { return !list_.empty(); }

 private:
  HANDLE std_[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::vector<HANDLE> list_;
  std::vector<unsigned char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST attributes_ = nullptr;
};

int WaitFor(const PROCESS_INFORMATION& child) {
  CloseHandle(child.hThread);
  DWORD code = 0;
  const bool waited = WaitForSingleObject(child.hProcess, INFINITE) == WAIT_OBJECT_0 &&
                      GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hProcess);
  if (!waited) {
    errno = ECHILD;
    return -1;
  }
  // Statuses past a byte are Windows' own (an exception's code): a failure all the same.
  return code <= 255 ? int(code) : 255;
}

}  // namespace

bool DiskFree(char driveLetter, std::uint64_t& freeBytes) {
  std::string directory = ".";
  if (driveLetter != 0 && !detail::DriveRoot(driveLetter, directory)) return false;
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(detail::ApiPath(directory).c_str(), &available, nullptr, nullptr)) {
    return detail::Failed() == 0;
  }
  freeBytes = available.QuadPart;
  return true;
}

bool FreeSpaceAt(const char* path, std::uint64_t& freeBytes) {
  std::string host;
  if (!HostPath(path, host)) return false;
  const DWORD attributes = GetFileAttributesW(detail::ApiPath(host).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return detail::Failed() == 0;
  // GetDiskFreeSpaceExW asks about a directory: a file's is the one that holds it.
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    const std::size_t separator = host.find_last_of("\\/");
    if (separator != std::string::npos) host.erase(separator + 1);
  }
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(detail::ApiPath(host).c_str(), &available, nullptr, nullptr)) {
    return detail::Failed() == 0;
  }
  freeBytes = available.QuadPart;
  return true;
}

std::uint64_t FreeMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? status.ullAvailPhys : 0;
}

int Spawn(const char* program, const char* const argv[], bool quietOutput) {
  if (program == nullptr || program[0] == '\0') {
    errno = ENOENT;
    return -1;
  }
  std::string host;
  if (!ProgramHostPath(program, host)) return -1;
  if (IsBatchFile(host)) {
    errno = ENOEXEC;
    return -1;
  }
  const char* const lone[] = {program, nullptr};
  const char* const* arguments = (argv != nullptr && argv[0] != nullptr) ? argv : lone;
  std::wstring line;
  const bool asTheyAre = IsCmd(host);
  for (const char* const* argument = arguments; *argument != nullptr; ++argument) {
    if (!line.empty()) line += L' ';
    if (asTheyAre && argument != arguments) {
      line += detail::Widen(*argument);
    } else {
      detail::AppendQuoted(detail::Widen(*argument), line);
    }
  }
  if (line.size() >= 32767) {  // CreateProcessW's limit of a command line
    errno = E2BIG;
    return -1;
  }
  std::fflush(nullptr);  // the child writes to the same console and files after what we wrote
  ChildHandles handles(quietOutput);
  STARTUPINFOEXW startup{};
  if (!handles.Prepare(startup)) return detail::Failed();
  PROCESS_INFORMATION child{};
  const std::wstring application = detail::ApiPath(host);
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, handles.Inherits(),
                      EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr, &startup.StartupInfo,
                      &child)) {
    return detail::Failed();
  }
  return WaitFor(child);
}

bool ProgramExists(const char* program) {
  std::string host;
  return program != nullptr && program[0] != '\0' && ProgramHostPath(program, host);
}

void PreferProgramsBesideThisOne() {
  std::wstring program(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, program.data(), DWORD(program.size()));
    if (length == 0) return;
    if (length < program.size()) {
      program.resize(length);
      break;
    }
    program.resize(program.size() * 2);
  }
  const std::size_t separator = program.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return;
  std::wstring path = program.substr(0, separator);
  const DWORD length = GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (length > 0) {
    std::wstring rest(length, L'\0');
    rest.resize(GetEnvironmentVariableW(L"PATH", rest.data(), length));
    path += L';' + rest;
  }
  // The environment the children inherit, and the C runtime's copy of it (getenv).
  SetEnvironmentVariableW(L"PATH", path.c_str());
  _wputenv((L"PATH=" + path).c_str());
}

}  // namespace dos
