// The archiver table CLFILES.DAT: the lookup of an archiver by its archive type, the revision
// check that renews an old table with ARCBUILD.EXE, and the tool run of the /$ switch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "culler.h"
#include "dos.h"
#include "hostwords.h"

namespace {

constexpr long kRecordSize = sizeof(ArchiveCommands);
// A table is current from this revision on.
constexpr std::int16_t kRequiredRevision = 1;
constexpr char kRequiredRevisionText[] = "1";

// Every field of a record is a zero-terminated string; a damaged table may lack a terminator,
// so the last byte of each field is made one before any field is used as a string.
template <std::size_t N>
void Terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

void Terminate(ArchiveCommands& record) {
  Terminate(record.Extension);
  Terminate(record.ExtFileName);
  Terminate(record.ExtCommand);
  Terminate(record.OverWrite);
  Terminate(record.AddFileName);
  Terminate(record.AddCommand);
  Terminate(record.UpDate);
}

// Reads record `number` whole; a record that is not there in full reads as an empty one.
bool ReadRecord(int table, long number, ArchiveCommands& record) {
  record = ArchiveCommands{};
  const bool whole = dos::Seek(table, number * kRecordSize, SEEK_SET) == number * kRecordSize &&
                     dos::Read(table, &record, sizeof record) == kRecordSize;
  if (!whole) record = ArchiveCommands{};
  Terminate(record);
  return whole;
}

// The header's revision text, "" when the table has no whole header. False when the table
// cannot be opened.
bool ReadRevision(char (&revision)[sizeof(ArchiveCommands::AddCommand)]) {
  const int table = dos::Open(kArchiverTable, dos::kRead);
  if (table == -1) return false;
  ArchiveCommands header;
  ReadRecord(table, 0, header);
  dos::Close(table);
  CopyText(revision, header.AddCommand);
  return true;
}

// Read as atol reads it, and held in 16 bits as DOS held it.
std::int16_t RevisionNumber(const char* revision) {
  return static_cast<std::int16_t>(std::atol(revision));
}

}  // namespace

ArchiverLookup FindArchiver(const char* Extension) {
  ArchiverLookup lookup;
  const int table = dos::Open(kArchiverTable, dos::kRead);
  if (table == -1) return lookup;
  lookup.opened = true;

  const std::int64_t length = dos::FileLength(table);
  const long records = length > 0 ? static_cast<long>(length / kRecordSize) : 0;
  lookup.archivers = records > 0 ? records - 1 : 0;
  // The header (record 0) describes no archiver; the first match wins.
  for (long number = 1; number < records && !lookup.found; ++number) {
    ArchiveCommands record;
    if (!ReadRecord(table, number, record)) break;
    if (std::strcmp(record.Extension, Extension) == 0) {
      lookup.record = record;
      lookup.found = true;
    }
  }
  dos::Close(table);
  return lookup;
}

unsigned char CheckDAT() {
  for (bool renewed = false;; renewed = true) {
    char revision[sizeof(ArchiveCommands::AddCommand)];
    if (!ReadRevision(revision)) {
      Log("ERR: Unknown error opening CLFILES.DAT");
      return 0;
    }
    if (RevisionNumber(revision) >= kRequiredRevision) {
      Log("CLFILES.DAT in use is current (rev. %d)", kRequiredRevision);
      return 1;
    }
    Log("CLFILES.DAT is not current - you have %s and need %s", revision, kRequiredRevisionText);
    if (renewed) {
      Log("ARCBUILD.EXE is creating invalid CLFILES.DAT.  Get new ARCBUILD.EXE!");
      return 0;
    }
    if (!FileExist(kArchiverTool)) {
      Log("No ARCBUILD.EXE is present, can't attempt update!");
      AdviseArcbuild("out of date");
      return 0;
    }
    Log("Attempting to update CLFILES.DAT to revision %s", kRequiredRevisionText);
    if (!SystemExecute("%s", kArchiverTool)) return 0;
  }
}

void AdviseArcbuild(const char* State) {
  Tell("CLFILES.DAT is %s, and there is no ARCBUILD.EXE here to write it.", State);
  Tell("%s", hostwords::BringArcbuild(kArchiverTool).c_str());
}

// A tool that ran but wrote no table has not created one, so /$ must not report that it has.
unsigned char ArcBuild() {
  if (!FileExist(kArchiverTool)) {
    AdviseArcbuild("missing");
    return 0;
  }
  if (!SystemExecute("%s", kArchiverTool)) return 0;
  if (SystemStatus() != 0) {
    Log("ERR: %s ended with status %d!", kArchiverTool, SystemStatus());
    return 0;
  }
  return FileExist(kArchiverTable);
}
