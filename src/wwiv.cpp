// Date stamps and the file-sharing check.
#include <ctime>

#include "culler.h"
#include "dos.h"

std::int64_t date_to_daten() { return static_cast<std::int64_t>(std::time(nullptr)); }

// The result lives in one static buffer, so each call overwrites the text an earlier call
// returned; copy it before formatting a second date.
const char* daten_to_date(std::int64_t dt) {
  static char text[9];
  const std::time_t stamp = static_cast<std::time_t>(dt);
  std::tm local{};
  if (localtime_r(&stamp, &local) == nullptr) {
    CopyText(text, "00/00/00");
    return text;
  }
  // Each field is two digits by construction, so the text is always eight characters.
  const unsigned month = static_cast<unsigned>(local.tm_mon + 1) % 100;
  const unsigned day = static_cast<unsigned>(local.tm_mday) % 100;
  // The remainder is negative for years before 0, so adding 100 brings it back into 0..99: -5
  // becomes 95, while 2027 gives 27, then 127, then 27 again.
  const unsigned year = static_cast<unsigned>((local.tm_year + 1900) % 100 + 100) % 100;
  std::snprintf(text, sizeof text, "%02u/%02u/%02u", month, day, year);
  return text;
}

// Only reply 0xFF yields 1, and a major version below 3 returns 0 whatever the reply.
int share_installed(int MajorVersion, int ShareReply) {
  if (MajorVersion < 3) {
    Log("   You need DOS 4.0 or later to use file sharing!");
    return 0;
  }
  switch (ShareReply) {
    case 0x00:
      Log("  SHARE not loaded, cannot use file sharing!");
      return 0;
    case 0x01:
      Log("  File sharing cannot be implemented.");
      return 0;
    case 0xFF:
      Log("   File sharing has been successfully implemented.");
      return 1;
    default:
      Log("  Unknown file sharing error.");
      return 0;
  }
}

// Both arguments are evaluated first, so the share probe runs even when the version alone decides.
int share_installed() { return share_installed(dos::MajorVersion(), dos::ShareProbe()); }
