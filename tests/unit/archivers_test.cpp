// The archiver table: the lookup by archive type, the revision check with its one renewal, and
// the tool run of /$.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "culler.h"
#include "log_fixture.h"
#include "run.h"

namespace {

template <std::size_t N>
void Put(char (&field)[N], const std::string& text) {
  // Text of N bytes or more fills the field and leaves no terminator; shorter text is padded with
  // zeros, so no stale bytes reach the file.
  std::memset(field, 0, N);
  std::memcpy(field, text.data(), std::min(text.size(), N));
}

ArchiveCommands Archiver(const std::string& extension, const std::string& addProgram) {
  // Table copies the record byte for byte, so it starts zeroed to keep the written bytes defined.
  ArchiveCommands record{};
  Put(record.Extension, extension);
  // The prefix makes the extract program differ from the add program, so a lookup that mixed up
  // the two fields would fail.
  Put(record.ExtFileName, "un" + addProgram);
  Put(record.OverWrite, "-o");
  Put(record.AddFileName, addProgram);
  Put(record.AddCommand, "-j");
  return record;
}

// The header with `revision` in its AddCommand, then the archiver records.
std::string Table(const std::string& revision, const std::vector<ArchiveCommands>& archivers) {
  ArchiveCommands header{};
  Put(header.AddCommand, revision);
  // The struct's memory image serves as the file format, so the header takes exactly as much room
  // as one record and the archivers follow without a gap.
  std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
  for (const ArchiveCommands& record : archivers) {
    bytes.append(reinterpret_cast<const char*>(&record), sizeof record);
  }
  return bytes;
}

class ArchiverTableTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // ARCBUILD.EXE is started through COMSPEC, so the tests that run it need a working command
    // processor.
    SetEnv("COMSPEC", testsupport::Built("doscmd").c_str());
  }
  void WriteTable(const std::string& bytes) { Write("CLFILES.DAT", bytes); }
  // ARCBUILD.EXE in the current directory is the given program.
  void InstallTool(const std::string& program) {
    // symlink fails when the name exists, so a test that installs a second tool has to unlink the
    // first.
    ASSERT_EQ(symlink(program.c_str(), Path("ARCBUILD.EXE").c_str()), 0);
  }
  bool Logged(const std::string& line) const {
    const auto lines = LogLines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

// ---- The lookup ---------------------------------------------------------------------------------

TEST_F(ArchiverTableTest, LookupFindsTheFirstRecordOfTheTypeExactly) {
  // The lower-case record comes first and must be passed over, and of the two ZIP records the
  // earlier one wins. The count is still 4, so it covers the records behind the match too.
  WriteTable(Table("1", {Archiver("zip", "lower"), Archiver("ARJ", "arj"), Archiver("ZIP", "first"),
                         Archiver("ZIP", "second")}));
  const ArchiverLookup zip = FindArchiver("ZIP");
  EXPECT_TRUE(zip.opened);
  EXPECT_EQ(zip.archivers, 4);
  ASSERT_TRUE(zip.found);
  EXPECT_STREQ(zip.record.AddFileName, "first");
  EXPECT_STREQ(zip.record.ExtFileName, "unfirst");

  EXPECT_FALSE(FindArchiver("LZH").found);
  EXPECT_FALSE(FindArchiver("AR").found);  // no prefix match
}

TEST_F(ArchiverTableTest, LowerCaseExtensionIsNeverFound) {
  WriteTable(Table("1", {Archiver("zip", "zip")}));
  EXPECT_FALSE(FindArchiver("ZIP").found);
}

TEST_F(ArchiverTableTest, HeaderAloneHoldsNoArchiver) {
  WriteTable(Table("1", {}));
  const ArchiverLookup lookup = FindArchiver("ZIP");
  EXPECT_TRUE(lookup.opened);
  // The header is not counted as an archiver: a table of one record gives 0, while opened still
  // tells it from a missing file.
  EXPECT_EQ(lookup.archivers, 0);
  EXPECT_FALSE(lookup.found);
}

TEST_F(ArchiverTableTest, TrailingPartOfARecordIsIgnored) {
  std::string bytes = Table("1", {Archiver("ARJ", "arj")});
  const ArchiveCommands partial = Archiver("ZIP", "zip");
  // The first 20 bytes already hold the type ZIP, so a reader that accepted a short record would
  // find it. The count of 1 shows that the fragment is not counted either.
  bytes.append(reinterpret_cast<const char*>(&partial), 20);
  WriteTable(bytes);
  const ArchiverLookup lookup = FindArchiver("ZIP");
  EXPECT_EQ(lookup.archivers, 1);
  EXPECT_FALSE(lookup.found);
}

TEST_F(ArchiverTableTest, LookupEndsInATableOfMoreThan254Archivers) {
  std::vector<ArchiveCommands> archivers(300, Archiver("ARJ", "arj"));
  // The only match is the last of 300 records. An index of one byte would wrap at 256 and could
  // not get there.
  archivers.back() = Archiver("ZIP", "last");
  WriteTable(Table("1", archivers));
  const ArchiverLookup lookup = FindArchiver("ZIP");
  EXPECT_EQ(lookup.archivers, 300);
  ASSERT_TRUE(lookup.found);
  EXPECT_STREQ(lookup.record.AddFileName, "last");
}

TEST_F(ArchiverTableTest, UnterminatedFieldsAreCutToTheirSize) {
  ArchiveCommands record = Archiver("ZIP", "zip");
  // Both fields are filled to the last byte without a terminator. The lookup gives up that last
  // byte for one: 13 bytes become 12 letters, and 6 become 5.
  std::memset(record.AddFileName, 'A', sizeof record.AddFileName);
  std::memset(record.OverWrite, 'O', sizeof record.OverWrite);
  WriteTable(Table("1", {record}));
  const ArchiverLookup lookup = FindArchiver("ZIP");
  ASSERT_TRUE(lookup.found);
  EXPECT_EQ(std::string(lookup.record.AddFileName), std::string(12, 'A'));
  EXPECT_EQ(std::string(lookup.record.OverWrite), std::string(5, 'O'));
}

TEST_F(ArchiverTableTest, LookupWithoutATable) {
  const ArchiverLookup lookup = FindArchiver("ZIP");
  EXPECT_FALSE(lookup.opened);
  EXPECT_FALSE(lookup.found);
}

// ---- CheckDAT -----------------------------------------------------------------------------------

struct RevisionCase {
  const char* name;
  const char* revision;
  // Whether CheckDAT accepts the table as it is.
  bool current;
};
// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// raw bytes.
void PrintTo(const RevisionCase& c, std::ostream* os) { *os << c.name; }

class RevisionTest : public ArchiverTableTest,
                     public ::testing::WithParamInterface<RevisionCase> {};

// CheckDAT and ArcBuild both end with this hint when the tool is absent.
const std::string kRunArcbuild =
    "Run arcbuild in this directory, or link it here: ln -s \"$(command -v arcbuild)\" "
    "ARCBUILD.EXE";

TEST_P(RevisionTest, CurrentFromRevisionOneWithoutTheToolForAnOldTable) {
  const RevisionCase& c = GetParam();
  // No tool is installed here, so an old table cannot be renewed and the whole refusal shows in
  // the log.
  WriteTable(Table(c.revision, {Archiver("ZIP", "zip")}));
  EXPECT_EQ(CheckDAT(), c.current ? 1 : 0);
  if (c.current) {
    // The message names the needed revision, not the one found: tables of revision 2, 7 and 99 are
    // logged as rev. 1 as well.
    EXPECT_EQ(LogLines(), std::vector<std::string>{"CLFILES.DAT in use is current (rev. 1)"});
  } else {
    EXPECT_EQ(LogLines(), (std::vector<std::string>{
                              "CLFILES.DAT is not current - you have " + std::string(c.revision) +
                                  " and need 1",
                              "ERR: Culler could not locate ARCBUILD.EXE!",
                              "No ARCBUILD.EXE is present, can't attempt update!",
                              "CLFILES.DAT is out of date, and there is no ARCBUILD.EXE here to "
                              "write it.",
                              kRunArcbuild,
                          }));
  }
}

// The revision counts by its numeric value: a leading blank is skipped, so " 7" passes, while "A1"
// does not start with a number and fails like an empty field. "-1" is a number but below 1.
INSTANTIATE_TEST_SUITE_P(
    Revisions, RevisionTest,
    ::testing::Values(RevisionCase{"Zero", "0", false}, RevisionCase{"Empty", "", false},
                      RevisionCase{"Letter", "A1", false}, RevisionCase{"Negative", "-1", false},
                      RevisionCase{"One", "1", true}, RevisionCase{"Two", "2", true},
                      RevisionCase{"LeadingBlank", " 7", true},
                      RevisionCase{"TwoDigits", "99", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiverTableTest, TableShorterThanItsHeaderIsNotCurrent) {
  // These 50 bytes are one short of the 51-byte header. They are all '1', so a reader that ignored
  // the length would see a valid revision; instead the message shows an empty one, leaving two
  // blanks in a row.
  WriteTable(std::string(50, '1'));
  EXPECT_EQ(CheckDAT(), 0);
  EXPECT_TRUE(Logged("CLFILES.DAT is not current - you have  and need 1"));
}

TEST_F(ArchiverTableTest, MissingTableCannotBeChecked) {
  EXPECT_EQ(CheckDAT(), 0);
  // A single line is expected, so a table that cannot be opened leads to no renewal and no
  // complaint about the tool.
  EXPECT_EQ(LogLines(), std::vector<std::string>{"ERR: Unknown error opening CLFILES.DAT"});
}

TEST_F(ArchiverTableTest, OldTableIsRenewedByTheTool) {
  WriteTable(Table("0", {}));
  InstallTool(testsupport::Built("arcbuild"));
  EXPECT_EQ(CheckDAT(), 1);
  // The order shows the path: the check fails, the tool runs, and a second check reads the new
  // table and decides the result.
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "CLFILES.DAT is not current - you have 0 and need 1",
                            "Attempting to update CLFILES.DAT to revision 1",
                            "CLFILES.DAT in use is current (rev. 1)",
                        }));
  // The old table was a bare header, so a ZIP record can only come from the tool.
  EXPECT_TRUE(FindArchiver("ZIP").found);
}

TEST_F(ArchiverTableTest, ToolThatLeavesAnOldTableIsRunOnce) {
  WriteTable(Table("0", {}));
  // This program succeeds without touching the table, so the second check finds revision 0 again.
  // CheckDAT must then give up rather than loop.
  InstallTool("/bin/true");
  EXPECT_EQ(CheckDAT(), 0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "CLFILES.DAT is not current - you have 0 and need 1",
                            "Attempting to update CLFILES.DAT to revision 1",
                            "CLFILES.DAT is not current - you have 0 and need 1",
                            "ARCBUILD.EXE is creating invalid CLFILES.DAT.  Get new ARCBUILD.EXE!",
                        }));
}

TEST_F(ArchiverTableTest, ToolThatFailsToStartEndsTheCheck) {
  WriteTable(Table("0", {}));
  InstallTool("/bin/true");
  // The tool is in place but its command processor is not. The log still names ARCBUILD.EXE as not
  // located, and there is no second check after the failed start.
  SetEnv("COMSPEC", Path("NOSUCH.COM").c_str());
  EXPECT_EQ(CheckDAT(), 0);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{
                            "CLFILES.DAT is not current - you have 0 and need 1",
                            "Attempting to update CLFILES.DAT to revision 1",
                            "ERR: Culler could not locate ARCBUILD.EXE!",
                        }));
}

// ---- ArcBuild -----------------------------------------------------------------------------------

TEST_F(ArchiverTableTest, ArcBuildRunsTheToolThatWritesTheTable) {
  // No table is written beforehand, so the lookup below proves that one was created from nothing.
  InstallTool(testsupport::Built("arcbuild"));
  EXPECT_EQ(ArcBuild(), 1);
  EXPECT_TRUE(FindArchiver("ZIP").found);
}

TEST_F(ArchiverTableTest, ArcBuildWithoutTheTool) {
  EXPECT_EQ(ArcBuild(), 0);
  EXPECT_EQ(
      LogLines(),
      (std::vector<std::string>{
          "ERR: Culler could not locate ARCBUILD.EXE!",
          "CLFILES.DAT is missing, and there is no ARCBUILD.EXE here to write it.", kRunArcbuild}));
}

// A tool that ran but wrote nothing has not made a table.
TEST_F(ArchiverTableTest, ArcBuildFailsWhenTheToolFails) {
  // This tool starts but exits with 1, and that status alone makes ArcBuild fail.
  InstallTool("/bin/false");
  EXPECT_EQ(ArcBuild(), 0);
  EXPECT_TRUE(Logged("ERR: ARCBUILD.EXE ended with status 1!"));

  ASSERT_EQ(unlink(Path("ARCBUILD.EXE").c_str()), 0);
  // Now the status is 0 but there is still no table. Success needs both, so ArcBuild also looks
  // for the file after the run.
  InstallTool("/bin/true");
  EXPECT_EQ(ArcBuild(), 0);
  EXPECT_TRUE(Logged("ERR: Culler could not locate CLFILES.DAT!"));
}

}  // namespace
