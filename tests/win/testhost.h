// The few POSIX calls the host-neutral tests make, in Windows' own terms. The Windows test build
// includes this ahead of every test source, so that the tests themselves stay one text for both
// hosts.
#pragma once

#ifdef _WIN32
#include <direct.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>

inline int setenv(const char* name, const char* value, int overwrite) {
  if (!overwrite && std::getenv(name) != nullptr) return 0;
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

// _putenv_s with an empty value removes the variable.
inline int unsetenv(const char* name) { return _putenv_s(name, "") == 0 ? 0 : -1; }

// A new directory named after `pattern`, whose last six characters are XXXXXX.
inline char* mkdtemp(char* pattern) {
  const std::size_t length = std::strlen(pattern);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate(pattern, length);
    if (_mktemp_s(candidate.data(), candidate.size() + 1) != 0) return nullptr;
    if (_mkdir(candidate.c_str()) == 0) {
      std::memcpy(pattern, candidate.c_str(), length);
      return pattern;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#endif
