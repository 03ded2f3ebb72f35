// DOS file attributes on Windows: the file's own, which keep the bits DOS gave them.
#include <string>

#include "dos.h"
#include "winhost.h"

namespace dos {
namespace {

constexpr DWORD kDosBits = kReadOnly | kHidden | kSystem | kArchive;

}  // namespace

int GetAttributes(const char* path, unsigned& attributes) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const DWORD found = GetFileAttributesW(detail::ApiPath(host).c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return detail::Failed();
  attributes = detail::DosAttributes(found);
  return 0;
}

int GetModeAttributes(const char* path, unsigned& attributes) {
  if (GetAttributes(path, attributes) != 0) return -1;
  attributes &= kReadOnly | kDirectory;
  return 0;
}

int SetAttributes(const char* path, unsigned attributes) {
  std::string host;
  if (!HostPath(path, host)) return -1;
  const std::wstring api = detail::ApiPath(host);
  const DWORD found = GetFileAttributesW(api.c_str());
  if (found == INVALID_FILE_ATTRIBUTES) return detail::Failed();
  DWORD wanted = (found & ~kDosBits) | (attributes & kDosBits);
  // Windows' other bits (compressed, not indexed, ...) stay; the directory bit is not the caller's.
  wanted &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
  if (wanted == 0) wanted = FILE_ATTRIBUTE_NORMAL;
  if ((wanted | (found & FILE_ATTRIBUTE_DIRECTORY)) == found) return 0;
  return SetFileAttributesW(api.c_str(), wanted) ? 0 : detail::Failed();
}

}  // namespace dos
