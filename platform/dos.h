// The DOS services Culler needs, carried out on a POSIX host.
//
// This is the only header of the platform layer that the program includes. Every path given to
// it is a DOS path: an optional drive "X:" (mapped to a host directory by the environment variable
// DOS_DRIVE_X, which must hold an absolute path), components separated by '\' or '/', looked up
// without regard to letter case. A path without a drive is relative to the current directory; one
// that starts with a separator is rooted at the current drive, or at the host's '/' when no mapped
// drive holds the current directory. Functions report failure the way the DOS runtime does: -1
// (or false) with errno set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace dos {

// ---- Paths and drives -------------------------------------------------------------------------

// Turns a DOS path into the host path it names. Existing components are matched without regard
// to case (an exact match wins; several inexact matches make the lookup fail with ENOENT); the
// first missing component and those after it are kept as given, so the result also names a file
// that is about to be created. Fails with ENOENT for a drive that is not mapped.
bool HostPath(const char* dosPath, std::string& hostPath);

// The current directory in DOS form ("C:\WWIV", upper case) when a mapped drive holds it,
// otherwise the host path. False with errno when it cannot be read or does not fit `size`.
bool GetCurrentDir(char* buffer, std::size_t size);

// Changes the current directory. 0 on success, -1 with errno.
int ChangeDir(const char* path);

// True when both paths name the same existing directory (or file) on the host, however spelt.
bool SameFile(const char* pathA, const char* pathB);

// ---- Handles (binary) -------------------------------------------------------------------------

enum Access : int { kRead = 0, kWrite = 1, kReadWrite = 2 };
enum Sharing : int { kShareCompat = 0, kShareDenyNone = 1 };  // both are plain opens here

// Opens an existing file. Returns a handle, or -1 with errno. As on DOS, a directory cannot be
// opened (EACCES), nor can a read-only file be opened for writing, created over or removed
// (EACCES), whoever runs the program. Handles are never inherited by child processes.
int Open(const char* path, Access access, Sharing sharing = kShareCompat);
// Opens for writing, creating the file when absent and keeping its contents when present.
int OpenOrCreate(const char* path, Access access);
// Creates a new, empty file (truncating an existing one) open for writing.
int Create(const char* path);
long Read(int handle, void* buffer, std::size_t count);
long Write(int handle, const void* buffer, std::size_t count);
std::int64_t Seek(int handle, std::int64_t offset, int whence);  // SEEK_SET, SEEK_CUR, SEEK_END
std::int64_t FileLength(int handle);                             // -1 with errno
int Commit(int handle);                                          // flush to disk; 0 or -1
// Sets room aside on the disk for the file to grow to `bytes` bytes, so that writes up to that
// size cannot fail for want of room; the file's length stays as it is. 0, or -1 with errno
// (ENOSPC without that much room, EFBIG past the file size limit, EOPNOTSUPP where the file
// system cannot promise room).
int Reserve(int handle, std::int64_t bytes);
int Close(int handle);

// ---- Streams ----------------------------------------------------------------------------------

// fopen with DOS mode letters: "r", "w", "a" with optional "+", then "t" (text, the default) or
// "b" (binary). Text mode turns CR LF into LF and stops at Ctrl-Z on reading, and writes LF as
// CR LF; appending in text mode first drops a Ctrl-Z that ends the file. Positions on a text
// stream are byte offsets in the file. The stream is closed with fclose.
std::FILE* OpenStream(const char* path, const char* mode);

// ---- Names, attributes, time stamps -----------------------------------------------------------

// access(path, 0): 0 when the file or directory exists, -1 with errno otherwise.
int Exists(const char* path);
// Removes a file: 0, or -1 with errno. A directory or a read-only file is refused (EACCES). A
// link is removed, never what it names, but is judged as what it names, as Exists and
// GetAttributes see it: refused when that is a directory or read-only, missing (ENOENT) when it
// names nothing. A file another program holds open so that it cannot go (Windows' sharing
// modes) is in use: EBUSY.
int Remove(const char* path);
// Whether Remove would remove the file, removing nothing: 0, or -1 with the errno Remove would
// fail with.
int CanRemove(const char* path);
// Renames the file `from` to `to` in one step, replacing a file of that name: `to` is either the
// old file or the new one, never missing. A read-only target is refused (EACCES), as is a
// directory. 0 or -1 with errno.
int Replace(const char* from, const char* to);
// Gives the file `from` a second name `to`: one file under two names, its bytes neither copied
// nor moved (a link to a file gives that file the name). 0, or -1 with errno: EEXIST when `to` is
// taken, EXDEV when the two lie on different file systems, EPERM or EOPNOTSUPP where the file
// system keeps one name per file.
int Link(const char* from, const char* to);
// Renames the file `from` to `to`, never replacing: EEXIST when `to` is taken (in any letter
// case), EXDEV when the two lie on different file systems, EBUSY when another program holds
// `from` open so that it cannot be renamed. A link is renamed, not what it names. 0 or -1 with
// errno.
int RenameNew(const char* from, const char* to);
// Whether the name `path` ends with is taken in its folder (in any letter case) by an entry of any
// kind, a link that names nothing included: the names RenameNew refuses to take. False also where
// the path cannot be resolved.
bool NameTaken(const char* path);
// Makes `to` a new link that names what the link `from` names, in the same words (a relative
// link stays relative). 0, or -1 with errno (EEXIST when `to` is taken).
int CopyLink(const char* from, const char* to);
// Creates the new file `path` open for writing, with the permission bits of the open file
// `model` and no wider ones. A handle, or -1 with errno (EEXIST when the name is taken).
int CreateLike(const char* path, int model);
// Makes the names created, removed and renamed in the directory `path` last through a power
// failure. 0 or -1 with errno.
int CommitDirectory(const char* path);
// Two numbers that two paths share exactly when they name the same existing file or directory
// on the host, however spelt (a link is followed). False with errno.
bool FileIdentity(const char* path, std::uint64_t& volume, std::uint64_t& index);
// What one look at the disk tells of the entry `path`.
struct EntryFacts {
  std::string name;          // its name in its folder, spelt as on disk ("doom.zip")
  std::uint64_t volume = 0;  // the file system that holds the entry itself; shared by its entries
  bool link = false;         // a link to another file
  bool directory = false;    // a directory, or a link to one
  bool readOnly = false;     // without the owner's write bit (of what a link names)
};
// False with errno (ENOENT) when there is no such entry, or it is a link that names nothing.
bool LookAt(const char* path, EntryFacts& facts);
// Whether files can be created in the existing directory `path`, and renamed and removed there:
// 0, or -1 with errno (EACCES where the program may not write it, EROFS on a read-only disk,
// ENOTDIR, ENOENT).
int CanCreateIn(const char* path);
// Creates a directory; 0 or -1 with errno (EEXIST when the name is taken).
int MakeDir(const char* path);
// Removes an empty directory: 0, or -1 with errno (ENOTEMPTY where it holds anything).
int RemoveDir(const char* path);
// Removes a directory with everything in it (links inside are removed, never followed). 0, also
// when there was nothing to remove, or -1 with errno. A path that is not a directory is refused.
int RemoveTree(const char* path);

enum Attribute : unsigned {
  kReadOnly = 0x01,
  kHidden = 0x02,
  kSystem = 0x04,
  kDirectory = 0x10,
  kArchive = 0x20,
};
// Read-only is the absence of the owner's write bit; hidden, system and archive come from the
// user.DOSATTRIB extended attribute where a file has one (Samba's text or binary form); a file
// without one has the archive bit. Setting hidden or system stores the attribute (failing where
// the file system keeps none); other changes are stored only where one is stored already.
int GetAttributes(const char* path, unsigned& attributes);
// Only the read-only and directory bits, as GetAttributes gives them, without reading what is
// stored: all that asking whether a path is a folder, or may be written, needs.
int GetModeAttributes(const char* path, unsigned& attributes);
int SetAttributes(const char* path, unsigned attributes);

// What a file is on the disk at one moment: which file (its volume and its number there), its size
// and its last-write and change times as finely as the file system keeps them. Two stamps of the
// same name differ when the file was written, replaced or removed in between.
struct FileStamp {
  bool exists = false;
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  std::uint64_t size = 0;
  std::int64_t modified = 0;  // nanoseconds since 1970
  std::int64_t changed = 0;
  bool readOnly = false;  // as GetModeAttributes tells it, at that moment
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file `path` as it is now, read through the file itself so that a network file
// system tells what its server has, not what it remembers. A missing file gives a stamp that does
// not exist; false with errno when the file is there and cannot be read.
bool StampOf(const char* path, FileStamp& stamp);
// The stamp of the file open as `handle` (one Open gave); false with errno when it cannot be read.
bool StampOfHandle(int handle, FileStamp& stamp);
// Whether some program may still write into the file `path` through a handle it holds open for
// writing (this program's own handles count too): a BBS node that opened a listing before its new
// one took the name writes into the old file. kCannotTell where the host cannot say (a file of
// another owner, a network share).
enum class Writers : int { kNone, kSome, kCannotTell };
// StampOf and that look in one: the stamp is read once `writers` is told, as the file is with no
// writer left where there is none.
bool StampOf(const char* path, FileStamp& stamp, Writers& writers);

// Last-write time of a file, seconds since 1970 UTC. -1 with errno.
std::int64_t FileTime(const char* path);
// The last-write time of an open file, and setting it on another open file.
std::int64_t HandleTime(int handle);
int SetHandleTime(int handle, std::int64_t seconds);

// ---- Directory search -------------------------------------------------------------------------

struct FindState;  // the layer's own

// One found entry. `name` is the host name of the file (no directory part).
struct FindData {
  char name[256];
  unsigned attributes;
  std::int64_t size;
  FindState* state;
};

// DOS find-first: `pattern` is a path whose last component may hold '*' and '?', matched DOS-style
// (base name and extension apart, no case). With `attributes` 0 ordinary files are found
// (read-only and archive ones too); hidden, system and directory entries only when their bits
// are asked for. 0 when an entry was found, -1 with errno (ENOENT) when none (the state is then
// released). FindNext gives the next entry the same way. FindClose releases the state early.
int FindFirst(const char* pattern, unsigned attributes, FindData& found);
int FindNext(FindData& found);
void FindClose(FindData& found);
// Every file FindFirst(pattern, kHidden | kSystem) would find (never a directory), its host name
// and size handed to `visit` in the host's order instead, so that a folder of any size is never
// held whole; attributes are not read. The number found, or -1 with errno when the directory
// cannot be searched.
long FindEachFile(const char* pattern,
                  const std::function<void(const char* name, std::int64_t size)>& visit);

// True when `name` matches the DOS wildcard `pattern` (both without directory parts).
bool WildcardMatch(const char* pattern, const char* name);
// A DOS tree names its files in code page 437; copied onto a host through a tool that converts,
// they are named in UTF-8 there (and the other way). The spellings of `name` in the other of
// the two, as the lookups of paths try them when the name as given is missing: its UTF-8 form
// when it holds a byte past ASCII, and its 437 form when it is UTF-8 whose every character 437
// has. None for a name in plain ASCII.
std::vector<std::string> OtherCodePageSpellings(const std::string& name);

// ---- Disks, memory, system --------------------------------------------------------------------

// Free bytes on the drive whose letter is given ('A'..'Z'), or of the file system holding the
// current directory for 0. False with errno for a drive that is not mapped or cannot be read.
bool DiskFree(char driveLetter, std::uint64_t& freeBytes);
// Free bytes on the disk that holds the existing file or directory `path`. False with errno.
bool FreeSpaceAt(const char* path, std::uint64_t& freeBytes);

// Free memory as the runtime reports it, in bytes.
std::uint64_t FreeMemory();

// DOS major version as DOS reports it at program start, and SHARE's installation check
// (interrupt 2Fh, AX=1000h): the reply in AL, 0xFF when installed.
int MajorVersion();
int ShareProbe();

// Starts `program` (a DOS path, or a host path: one that starts with '/' and holds no '\') as a
// child with the given argument vector (argv[0] included, null-terminated) and the program's own
// environment, and waits for it. Returns the child's exit status (0..255; 128+signal when
// killed), or -1 with errno when it could not be started (ENOENT, EACCES, ENOEXEC, ENOMEM, E2BIG,
// ...). With `quietOutput` the child's standard output goes to /dev/null (its errors still show).
int Spawn(const char* program, const char* const argv[], bool quietOutput = false);
// True when `program`, named as Spawn takes it, is an existing file.
bool ProgramExists(const char* program);
// Puts the folder of the running program first on PATH, for the commands it starts: on Windows
// the archivers that come with the program lie beside it, and are found there before any other.
// Nothing on POSIX, where the programs are installed on PATH.
void PreferProgramsBesideThisOne();

// ---- One run at a time, and stops asked for ---------------------------------------------------

// Takes the run lock `path` (a DOS path of a lock file, created when absent): an exclusive lock
// that no other process can hold at the same time, on this machine or, where the file system
// carries locks to its server, on another. It is held until ReleaseRunLocks or the end of the
// process, however the process ends. 0 when taken; -1 with errno otherwise: EAGAIN when another
// process holds it (`holder` is then its process id, 0 when that cannot be known), another errno
// (ENOLCK: the file system keeps no locks) when it cannot be taken at all.
int LockRun(const char* path, long& holder);
// Removes the lock files taken by LockRun and releases their locks.
void ReleaseRunLocks();

// From this call on, an interrupt (Ctrl-C), a termination request or a hang-up of the terminal no
// longer ends the program: it is noted, for StopRequested to tell, and children the program
// starts afterwards finish what they do.
void CatchStopRequests();
// What asked the program to stop, in a few words ("SIGTERM, a termination request"); nullptr
// while nothing has. The first request is the one told, whatever follows it.
const char* StopRequested();

}  // namespace dos

// The console: the terminal, driven by ANSI sequences and termios. When standard output is not a
// terminal, no escape sequence is written and positioned text appears as lines of plain text.
namespace con {

bool IsTerminal();
void Clear();
void GotoXY(int column, int line);  // both from 1
void TextColor(int color);          // PC colour number 0..15, foreground only
void Puts(const char* text);        // at the cursor, literally
void ShowCursor(bool visible);
// Draws `text` at column x, line y (from 0) in PC colour `attr` without moving the cursor,
// wrapping past column 80 onto the next line as screen memory would.
void DirectWrite(int attr, int x, int y, const char* text);
// One key, with or without echo. On a non-terminal input one byte; at end of input 0, a key that
// no caller asks for.
int GetKey(bool echo);
void Flush();

}  // namespace con
