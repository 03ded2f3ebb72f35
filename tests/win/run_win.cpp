// Runs a built program as a child process on Windows: CreateProcessW with the environment the
// test asks for, standard input, output and error through files, and a job object that holds the
// program and every child it starts, so that a kill ends them all as a power loss would.
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run.h"
#include "win/winhost.h"

namespace testsupport {
namespace {

using dos::detail::Widen;

// Windows' environment block: NAME=value strings, sorted without regard to case, ended by an
// empty one.
std::wstring EnvironmentBlock(const RunOptions& options) {
  struct NoCase {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
      return _wcsicmp(a.c_str(), b.c_str()) < 0;
    }
  };
  std::map<std::wstring, std::wstring, NoCase> env;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    const std::wstring text = entry;
    const std::size_t eq = text.find(L'=', 1);  // "=C:=C:\..." names start with '='
    if (eq != std::wstring::npos) env[text.substr(0, eq)] = text.substr(eq + 1);
  }
  FreeEnvironmentStringsW(block);
  for (const auto& name : options.unset) env.erase(Widen(name));
  for (const auto& [name, value] : options.env) env[Widen(name)] = Widen(value);
  std::wstring result;
  for (const auto& [name, value] : env) result += name + L"=" + value + L'\0';
  result += L'\0';
  return result;
}

// The program and its arguments as one command line, quoted as the program's runtime splits it.
void AppendArgument(const std::string& argument, std::wstring& line) {
  if (!line.empty()) line += L' ';
  dos::detail::AppendQuoted(dos::detail::Widen(argument), line);
}

HANDLE InheritableFile(const std::string& path, bool write) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return CreateFileW(Widen(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string ScratchName(const char* what) {
  static int count = 0;
  return (std::filesystem::temp_directory_path() /
          ("culler-run-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++count) +
           what))
      .string();
}

std::string ProgramPath(const std::string& program) {
  const bool bare = program.find_first_of("/\\") == std::string::npos;
  std::string path = bare ? Built(program) : program;
  if (path.size() < 4 || _stricmp(path.c_str() + path.size() - 4, ".exe") != 0) path += ".exe";
  return path;
}

}  // namespace

std::string Built(const std::string& name) { return std::string(CULLER_BUILD_DIR) + "/" + name; }

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 const RunOptions& options)
    : outPath_(ScratchName(".out")), errPath_(ScratchName(".err")), inPath_(ScratchName(".in")) {
  std::ofstream(inPath_, std::ios::binary) << options.input;
  const std::string path = ProgramPath(program);
  std::wstring line;
  AppendArgument(path, line);
  for (const std::string& arg : args) AppendArgument(arg, line);
  std::wstring environment = EnvironmentBlock(options);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = InheritableFile(inPath_, false);
  startup.hStdOutput = InheritableFile(outPath_, true);
  startup.hStdError = InheritableFile(errPath_, true);
  job_ = CreateJobObjectW(nullptr, nullptr);
  PROCESS_INFORMATION info{};
  const std::wstring cwd = Widen(options.cwd);
  const BOOL started =
      CreateProcessW(Widen(path).c_str(), line.data(), nullptr, nullptr, TRUE,
                     CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED, environment.data(),
                     cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
  CloseHandle(startup.hStdInput);
  CloseHandle(startup.hStdOutput);
  CloseHandle(startup.hStdError);
  if (!started) throw std::runtime_error("cannot start " + path);
  AssignProcessToJobObject(job_, info.hProcess);
  ResumeThread(info.hThread);
  CloseHandle(info.hThread);
  process_ = info.hProcess;
  pid_ = int(info.dwProcessId);
}

Process::~Process() {
  if (process_ != nullptr) {
    if (Running()) TerminateJobObject(job_, 137);
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  if (job_ != nullptr) CloseHandle(job_);
  std::error_code ignored;
  for (const auto& path : {outPath_, errPath_, inPath_}) std::filesystem::remove(path, ignored);
}

bool Process::Running() { return WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

bool Process::RunsUntil(const std::function<bool()>& reached, std::chrono::milliseconds patience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < deadline) {
    if (reached()) return true;
    if (!Running()) return reached();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// Windows has no signals to send: the whole job ends at once, with the status a POSIX shell
// reports for a program killed by `signal`.
void Process::Kill(int signal) { TerminateJobObject(job_, DWORD(128 + signal)); }

RunResult Process::Wait() {
  WaitForSingleObject(process_, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  RunResult result;
  result.exitCode = int(code);
  result.out = Slurp(outPath_);
  result.err = Slurp(errPath_);
  return result;
}

RunResult Run(const std::string& program, const std::vector<std::string>& args,
              const RunOptions& options) {
  Process process(program, args, options);
  return process.Wait();
}

}  // namespace testsupport
