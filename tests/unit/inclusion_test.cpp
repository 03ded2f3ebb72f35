// The inclusion file: validation, creation by /A, and the selection of one directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_fixture.h"

namespace {

// Each test runs in a temporary folder of its own, which is the current directory, with the
// inclusion file and DIRS.DAT named relative to it.
class InclusionTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    CopyText(DataFile, "DIRS.DAT");
  }

  // A DIRS.DAT of the given directories' `filename` fields, with `extra` bytes of a record
  // that was cut short.
  void WriteDirs(const std::vector<std::string>& filenames, std::size_t extra = 0) const {
    std::string dirs;
    for (const std::string& f : filenames)
      dirs += bbsgen::DirectoryRecord("Dir " + f, f, "C:\\F\\");
    Write("DIRS.DAT", dirs + std::string(extra, 'x'));
  }

  static DirectoryRec Record(const std::string& filename) {
    DirectoryRec record{};
    CopyText(record.filename, filename.c_str());
    return record;
  }

  // Runs `body` in a child with a new log open, expects it to end with `code`, and returns the
  // reason bye wrote.
  template <typename Body>
  std::string ExitReason(Body body, int code) {
    std::remove(Path("CULLER.LOG").c_str());
    EXPECT_EXIT(
        {
          OpenLog();
          body();
        },
        ::testing::ExitedWithCode(code), "");
    const std::string log = Read("CULLER.LOG");  // the child's shutdown report
    const auto start = log.find("Reason: ");
    if (start == std::string::npos) return "";
    return log.substr(start + 8, log.find('\r', start) - start - 8);
  }
};

// ---- Selection --------------------------------------------------------------------------------

struct SelectionCase {
  const char* file;
  const char* filename;  // the DIRS.DAT field, as stored
  bool selected;
};

TEST_F(InclusionTest, SelectsAWholeNameBeforeTheStarInAnyCase) {
  const SelectionCase cases[] = {
      {"GAMES*\r\n", "GAMES", true},
      {"games*\n", "GAMES", true},  // letter case matters on neither side
      {"GAMES*\n", "games", true},
      {"gAmEs*\n", "Games", true},
      {"GAMES*\n", "GAMESX", false},  // the whole name, nothing left over
      {"GAMESX*\n", "GAMES", false},
      {"GAM*\n", "GAMES", false},            // no prefix matching
      {"GAMES *\n", "GAMES", false},         // the blank is part of the name
      {"GAMES*old ones*\n", "GAMES", true},  // text after the star is ignored
      {"UTILS*\nGAMES*\n", "GAMES", true},   // any line may name it
      {"UTILS*\r\n", "GAMES", false},
      {"*GAMES\n", "GAMES", false},
      {"GAMES*", "GAMES", true},  // last line without a line end
      {"", "GAMES", false},       // an empty file selects nothing
  };
  for (const SelectionCase& c : cases) {
    Write("CULLER.INC", c.file);
    EXPECT_EQ(Selected(Record(c.filename)), c.selected)
        << "file \"" << c.file << "\", field " << c.filename;
  }
}

TEST_F(InclusionTest, AllDirectoriesWithoutReadingTheFile) {
  DoAll = 1;
  EXPECT_TRUE(Selected(Record("GAMES")));  // there is no inclusion file at all
}

TEST_F(InclusionTest, UnreadableDuringThePassEndsTheRun) {
  EXPECT_EQ(ExitReason([] { Selected(Record("GAMES")); }, 12),
            "Could not open inclusion file for reading");
}

// ---- Validation -------------------------------------------------------------------------------

// A file the validation rejected would end the child through bye, with its code and a reason.
TEST_F(InclusionTest, ValidFilesPass) {
  constexpr int kReturned = 99;  // no code of the program's
  for (const char* file : {"", "GAMES*\r\nUTILS*\r\n", "GAMES*\nUTILS* the rest", "*\n"}) {
    SCOPED_TRACE(testing::PrintToString(file));
    Write("CULLER.INC", file);
    EXPECT_EQ(ExitReason(
                  [] {
                    ValidateInclusion();
                    // Past the leak check, which would take the open log for a leak.
                    std::_Exit(kReturned);
                  },
                  kReturned),
              "");
  }
}

TEST_F(InclusionTest, LineWithoutStarIsNamed) {
  const struct {
    std::string file;
    int line;
  } cases[] = {
      {"GAMES*\r\n\r\nUTILS*\r\n", 2},  // an empty line in the middle
      {"GAMES*\nUTILS*\n\n", 3},        // an empty last line
      {"GAMES\n", 1},
      // 85 characters with the star among the first 79: the second piece has none.
      {"GAMES*" + std::string(79, 'x') + "\n", 2},
  };
  for (const auto& c : cases) {
    Write("CULLER.INC", c.file);
    EXPECT_EQ(ExitReason([] { ValidateInclusion(); }, 21),
              "INC file - no terminating *, line " + std::to_string(c.line));
  }
}

TEST_F(InclusionTest, MissingFileFailsValidation) {
  EXPECT_EQ(ExitReason([] { ValidateInclusion(); }, 20), "Could not open inclusion file");
}

// ---- Creation by /A ---------------------------------------------------------------------------

TEST_F(InclusionTest, ListsEveryWholeRecordAsStored) {
  for (std::size_t extra : {0, 18}) {  // 282 and 300 bytes
    WriteDirs({"GAMES", "utils"}, extra);
    CreateInclusion("NEW.INC");
    EXPECT_EQ(Read("NEW.INC"), "GAMES*\nutils*\n") << extra << " trailing bytes";
  }
}

TEST_F(InclusionTest, WrittenFileSelectsEveryDirectoryWhateverItsCase) {
  WriteDirs({"GAMES", "utils", "Misc"});
  CreateInclusion("CULLER.INC");
  ValidateInclusion();
  EXPECT_EQ(SelectedDirectories(), (std::vector<std::string>{"GAMES", "utils", "Misc"}));
}

// The directories the backup packs: those the pass works on, in DIRS.DAT order, never one whose
// name would lead out of the data directory.
TEST_F(InclusionTest, SelectedDirectoriesAreThoseThePassWorksOn) {
  WriteDirs({"GAMES", "utils", "..\\X", "C:EVIL", "a/b", "", "MISC", "ALL*", "NOTIN"});
  Write("CULLER.INC", "misc*\nUTILS*\ngames*\n..\\X*\nC:EVIL*\na/b*\n*\nALL**\n");
  EXPECT_EQ(SelectedDirectories(), (std::vector<std::string>{"GAMES", "utils", "MISC"}));
  DoAll = 1;
  EXPECT_EQ(SelectedDirectories(), (std::vector<std::string>{"GAMES", "utils", "MISC", "NOTIN"}));
  std::remove(Path("DIRS.DAT").c_str());
  EXPECT_TRUE(SelectedDirectories().empty());
}

TEST_F(InclusionTest, ReplacesAnOldFile) {
  Write("CULLER.INC", "OLD*\nOLDER*\nOLDEST*\n");
  WriteDirs({"NEW"});
  CreateInclusion("CULLER.INC");
  EXPECT_EQ(Read("CULLER.INC"), "NEW*\n");
}

TEST_F(InclusionTest, CreationFailures) {
  EXPECT_EQ(ExitReason([] { CreateInclusion("NEW.INC"); }, 3), "Could not find DIRS.DAT!");

  Write("DIRS.DAT", std::string(140, 'x'));
  EXPECT_EQ(ExitReason([] { CreateInclusion("NEW.INC"); }, 5),
            "DIRS.DAT is *EMPTY*.  Cannot proceed.");

  WriteDirs({"GAMES"});
  EXPECT_EQ(ExitReason([] { CreateInclusion("NOSUCH\\NEW.INC"); }, 6),
            "Cannot write inclusion file: NOSUCH\\NEW.INC");
  // The list is never written over the directory list it is read from.
  const std::string dirs = Read("DIRS.DAT");
  EXPECT_EQ(ExitReason([] { CreateInclusion("dirs.dat"); }, 6),
            "Cannot write inclusion file: dirs.dat");
  EXPECT_EQ(Read("DIRS.DAT"), dirs);
}

}  // namespace
