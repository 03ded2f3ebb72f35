// What the Windows parts of the platform layer share among themselves; the program never
// includes it, so <windows.h> and its macros stay inside the layer.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// After <windows.h>, whose types it uses.
#include <winioctl.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "dosrules.h"

namespace dos::detail {

// UTF-8 and the UTF-16 of the Windows API. Names are bytes to the program; they are taken as
// UTF-8, and text that is not is taken as code page 437, as a DOS listing spells a name; no name
// is refused.
std::wstring Widen(const std::string& text);
std::string Narrow(const std::wstring& text);

// Appends `argument` to a command line as the C runtime of the child splits it back (the rules
// of CommandLineToArgvW).
void AppendQuoted(const std::wstring& argument, std::wstring& line);

// A host path as the wide API takes it: an absolute path long enough to pass the old limit of
// MAX_PATH takes the \\?\ form (\\?\UNC\ for a share), so that real Windows does not refuse it.
std::wstring ApiPath(const std::string& hostPath);

// Sets errno from a Windows error code, the way the C runtime maps them.
void SetErrno(DWORD error);
// Sets errno from GetLastError() and gives -1 (or false), for returning failures.
int Failed();
// As Failed, for removing or renaming a file: one another program holds open (a download, a
// scanner) is in use, EBUSY, not refused.
int FailedInUse();

// The host directory of drive `letter` ('A'..'Z', either case): the one DOS_DRIVE_X names (an
// absolute Windows path), otherwise the drive's own root "X:\". Trailing separators are dropped
// but for a root's. False with ENOENT for a letter that is not one.
bool DriveRoot(char letter, std::string& root);

// `dir` + '\' + `name`, without doubling the separator of a root.
std::string JoinHost(const std::string& dir, std::string_view name);

// The Windows handle behind a handle the layer gave out; INVALID_HANDLE_VALUE with EBADF.
HANDLE OsHandle(int handle);

// Opens the file a DOS path names the way DOS does: never a directory, never a read-only file for
// writing, never inherited by a child process. `share` is the FILE_SHARE_ bits others keep;
// `truncate` empties the file once it is known to be writable; with `append` every write goes to
// the end of the file.
int OpenFile(const char* dosPath, DWORD access, DWORD disposition, DWORD share, bool truncate,
             bool append = false);

// Seconds since 1970 UTC and the FILETIME of Windows (100 ns since 1601).
std::int64_t UnixSeconds(const FILETIME& time);
FILETIME FileTimeOf(std::int64_t seconds);

// The DOS attributes of Windows attribute bits.
unsigned DosAttributes(DWORD attributes);

// Set once a stop has been asked for (see CatchStopRequests), for a wait that a stop must end;
// nullptr before stop requests are caught.
HANDLE StopEvent();
// The console control handler, for the tests of what it does with each event.
BOOL StopHandler(DWORD event);

}  // namespace dos::detail
