// The words that tell a sysop what to do on the host the program runs on: where the manual pages
// are, how a variable is set in the shell, and how ARCBUILD.EXE comes into the BBS main
// directory. Linux and the other POSIX hosts read the installed pages with man and link the
// installed programs; on Windows the pages are HTML in the man folder beside the programs, and
// programs are copied.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#ifdef _WIN32
#define CULLER_MANUAL_PAGE(name) "man\\" name ".1.html"
#else
#define CULLER_MANUAL_PAGE(name) name "(1)"
#endif

namespace hostwords {

#ifdef _WIN32
// The folder of the running program, as Windows started it; empty when it cannot be told.
inline std::string ProgramFolder() {
  const std::string_view program = _pgmptr != nullptr ? _pgmptr : "";
  const std::size_t separator = program.find_last_of("\\/");
  return separator == std::string_view::npos ? "" : std::string(program.substr(0, separator));
}

inline std::string ReadManual(const char* page) {
  return "the page man\\" + std::string(page) + ".1.html in " + ProgramFolder();
}
inline std::string SetVariable(const char* name, const std::string& value) {
  return "set \"" + std::string(name) + "=" + value + "\"";
}
inline std::string BringArcbuild(const char* tool) {
  return "Run arcbuild.exe in this directory, or copy it here: copy \"" + ProgramFolder() +
         "\\arcbuild.exe\" " + tool;
}
#else
inline std::string ReadManual(const char* page) { return "man " + std::string(page); }
// `text` as one word for a POSIX shell: as it is when it holds nothing the shell would act on,
// otherwise in single quotes.
inline std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789/._+-:,@%") == std::string::npos;
  if (plain) return text;
  std::string quoted = "'";
  for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}
inline std::string SetVariable(const char* name, const std::string& value) {
  return "export " + std::string(name) + "=" + ShellWord(value);
}
inline std::string BringArcbuild(const char* tool) {
  return "Run arcbuild in this directory, or link it here: ln -s \"$(command -v arcbuild)\" " +
         std::string(tool);
}
#endif

}  // namespace hostwords
