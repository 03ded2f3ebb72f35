// doscmd, the command processor, run as COMSPEC runs it: `doscmd /c <command line>`, with drive C:
// mapped to a temporary folder that is also its current directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "bbsgen.h"
#include "run.h"
#include "tree.h"

namespace {

namespace fs = std::filesystem;
using testsupport::RunResult;

// Checks doscmd by what it prints, its exit code and the files it leaves behind. A test lays out
// files with Write, or runnable scripts with Program, then calls Doscmd and looks at the tree
// again through Read, Exists and Listing. Those helpers take host paths in exact case, while the
// command lines use DOS paths in free case, so much of what is tested is the matching between the
// two. GoogleTest builds a new fixture object for each test, so no test sees another's files.
class DoscmdTest : public ::testing::Test {
 protected:
  std::string Host(const std::string& relative) const { return dir_.path() + "/" + relative; }

  // Parent folders are made on the way, so writing one file is also how a test creates a folder
  // such as DATA.
  void Write(const std::string& relative, const std::string& bytes) const {
    bbsgen::MakeDirs(fs::path(Host(relative)).parent_path().string());
    bbsgen::WriteFile(Host(relative), bytes);
  }
  // A shell script the test owns, as an installed program would be.
  void Program(const std::string& relative, const std::string& body) const {
    Write(relative, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script would be a plain file like notes.txt, which doscmd
    // answers with "Bad command or file name".
    chmod(Host(relative).c_str(), 0755);
  }
  std::string Read(const std::string& relative) const { return bbsgen::ReadFile(Host(relative)); }
  bool Exists(const std::string& relative) const { return fs::exists(Host(relative)); }

  // The names in a folder of the tree, sorted.
  std::vector<std::string> Listing(const std::string& relative) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(Host(relative))) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no fixed order. The sort is by byte, so capitals come before small
    // letters: B.DIR, C.Dir, a.dir.
    std::sort(names.begin(), names.end());
    return names;
  }

  RunResult Doscmd(const std::vector<std::string>& args) const {
    testsupport::RunOptions options;
    options.cwd = dir_.path();
    options.env["DOS_DRIVE_C"] = dir_.path();
    // The tree's own bin comes first, so a test's script wins over a system program of the same
    // name; the system folders stay for what the scripts may need.
    options.env["PATH"] = Host("bin") + ":/usr/bin:/bin";
    return testsupport::Run("doscmd", args, options);
  }
  RunResult Doscmd(const std::string& commandLine) const { return Doscmd({"/c", commandLine}); }

 private:
  testsupport::TempDir dir_;
};

using Names = std::vector<std::string>;

// ---- COPY ----------------------------------------------------------------------------------

TEST_F(DoscmdTest, CopyReplacesEveryCaseVariantUnderItsExistingName) {
  Write("WORK/A.DIR", "new a");
  Write("WORK/b.dir", "new b");
  Write("WORK/C.Dir", "new c");
  Write("WORK/A.EXT", "not a .DIR");
  Write("DATA/a.dir", "old a");
  Write("DATA/B.DIR", "old b");
  // 400 days back, so a copy that merely took the current time could not pass the comparison of
  // stamps below.
  const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
  fs::last_write_time(Host("WORK/b.dir"), stamp);

  const RunResult result = Doscmd("COPY C:\\WORK\\*.DIR C:\\DATA /V");

  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_NE(result.out.find("        3 file(s) copied"), std::string::npos) << result.out;
  // a.dir and B.DIR keep the spelling they had in DATA; C.Dir had no counterpart there and arrives
  // spelled as in WORK.
  EXPECT_EQ(Listing("DATA"), (Names{"B.DIR", "C.Dir", "a.dir"}));  // and no temporary file left
  EXPECT_EQ(Read("DATA/a.dir"), "new a");
  EXPECT_EQ(Read("DATA/B.DIR"), "new b");
  EXPECT_EQ(Read("DATA/C.Dir"), "new c");
  EXPECT_EQ(fs::last_write_time(Host("DATA/B.DIR")), stamp);
  EXPECT_EQ(Listing("WORK").size(), 4u);
}

TEST_F(DoscmdTest, CopyAcceptsTheCommandLineSplitOverArguments) {
  Write("WORK/ONE.EXT", "1");
  // The placeholder makes DATA exist, since COPY refuses a missing destination folder.
  Write("DATA/.keep", "");
  const RunResult result = Doscmd({"/c", "COPY", "C:\\WORK\\*.EXT", "C:\\DATA", "/V"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(Read("DATA/ONE.EXT"), "1");
}

TEST_F(DoscmdTest, CopyOfOneFileMayNameTheTarget) {
  Write("CLR-BU.ZIP", "archive");
  Write("DATA/old.zip", "old");
  // The source has no drive and the wrong case, so it must be found in the current directory as
  // CLR-BU.ZIP. The target is new and takes its name as typed.
  EXPECT_EQ(Doscmd("copy clr-bu.zip C:\\DATA\\NEW.ZIP").exitCode, 0);
  EXPECT_EQ(Read("DATA/NEW.ZIP"), "archive");
  EXPECT_EQ(Doscmd("COPY CLR-BU.ZIP C:\\DATA\\OLD.ZIP /V").exitCode, 0);
  EXPECT_EQ(Read("DATA/old.zip"), "archive");
  EXPECT_EQ(Listing("DATA"), (Names{"NEW.ZIP", "old.zip"}));
}

TEST_F(DoscmdTest, CopyThatCannotBeDoneFailsAndChangesNothing) {
  Write("WORK/A.DIR", "new");
  Write("DATA/LOCKED.DIR", "locked");
  // A rename over this file would need write permission on the folder alone, so "Access denied"
  // below shows that the target's own read-only mode counts.
  chmod(Host("DATA/LOCKED.DIR").c_str(), 0444);
  Write("WORK/LOCKED.DIR", "new");
  const struct {
    const char* command;
    const char* message;
  } cases[] = {
      {"COPY C:\\WORK\\*.XYZ C:\\DATA", "File not found - C:\\WORK\\*.XYZ"},
      {"COPY C:\\NOWHERE\\*.DIR C:\\DATA", "File not found - C:\\NOWHERE\\*.DIR"},
      // A missing destination folder is never taken for the name of a new file.
      {"COPY C:\\WORK\\A.* C:\\MISSING /V", "Invalid directory - C:\\MISSING"},
      {"COPY C:\\WORK\\*.DIR C:\\DATA\\LOCKED.DIR", "Invalid directory - C:\\DATA\\LOCKED.DIR"},
      {"COPY C:\\WORK\\A.DIR Q:\\DATA", "Invalid directory - Q:\\DATA"},
      {"COPY C:\\WORK\\LOCKED.DIR C:\\DATA", "Access denied"},
      {"COPY C:\\WORK\\A.DIR C:\\WORK", "File cannot be copied onto itself"},
      {"COPY C:\\WORK\\A.DIR C:\\DATA /Q", "Invalid switch - /Q"},
      {"COPY", "Required parameter missing"},
  };
  // The cases share one tree that is not reset between them, so the checks after the loop cover
  // them all: an A.DIR copied despite /Q, for example, would show up in DATA.
  for (const auto& c : cases) {
    const RunResult result = Doscmd(c.command);
    EXPECT_NE(result.exitCode, 0) << c.command;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << c.command << ": " << result.err;
  }
  EXPECT_EQ(Listing("DATA"), Names{"LOCKED.DIR"});
  EXPECT_EQ(Read("DATA/LOCKED.DIR"), "locked");
  EXPECT_FALSE(Exists("MISSING"));
  EXPECT_EQ(Read("WORK/A.DIR"), "new");
}

TEST_F(DoscmdTest, CopyNeverGuessesWhichOfTwoCaseVariantsIsMeant) {
  // Needs a host file system that tells case apart. X.DIR and x.dir are one name to DOS and
  // compete for one target; Y.DIR has two possible targets, neither spelled exactly like it.
  Write("WORK/X.DIR", "source X");
  Write("WORK/x.dir", "source x");
  Write("WORK/Y.DIR", "source Y");
  Write("DATA/y.Dir", "old 1");
  Write("DATA/Y.dIR", "old 2");

  const RunResult result = Doscmd("COPY C:\\WORK\\*.DIR C:\\DATA");

  // One skipped file is enough to fail the command, even though X.DIR was copied and is counted.
  EXPECT_NE(result.exitCode, 0);
  EXPECT_NE(result.out.find("        1 file(s) copied"), std::string::npos) << result.out;
  EXPECT_EQ(Listing("DATA"), (Names{"X.DIR", "Y.dIR", "y.Dir"}));
  EXPECT_EQ(Read("DATA/X.DIR"), "source X");  // the first of the two sources only
  EXPECT_EQ(Read("DATA/y.Dir"), "old 1");
  EXPECT_EQ(Read("DATA/Y.dIR"), "old 2");
}

// ---- Programs ------------------------------------------------------------------------------

TEST_F(DoscmdTest, NothingInTheLineStartsASecondCommand) {
  // Each touch names a different file, so a separator, pipe or substitution that took effect would
  // leave its own trace; OUT would betray a redirection.
  const RunResult result =
      Doscmd("echo a;touch X b|touch Y c&touch Z $(touch W) `touch V` >OUT <IN");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "a;touch X b|touch Y c&touch Z $(touch W) `touch V` >OUT <IN\n");
  for (const char* name : {"X", "Y", "Z", "W", "V", "OUT", "touch"}) EXPECT_FALSE(Exists(name));
}

TEST_F(DoscmdTest, AProgramIsFoundHereThenOnPathInLowerCaseWithoutItsEnding) {
  Program("bin/hello", "echo path $*");
  Program("bin/status", "exit 3");
  EXPECT_EQ(Doscmd("HELLO.EXE one").out, "path one\n");
  // With no arguments the unquoted $* vanishes, so the script prints "path" with no blank after
  // it.
  EXPECT_EQ(Doscmd("Hello.com").out, "path\n");
  EXPECT_EQ(Doscmd("status").exitCode, 3);
  EXPECT_EQ(Doscmd("C:\\BIN\\STATUS.BAT").exitCode, 3);

  // bin/hello is still there, so "here" in the output proves that the current directory is
  // searched before PATH.
  Program("Hello", "echo here $*");
  EXPECT_EQ(Doscmd("HELLO two").out, "here two\n");
}

TEST_F(DoscmdTest, AnUnknownProgramIsABadCommand) {
  // NOTES.TXT does match this file, but Write sets no execute bit, so finding a name is not enough
  // to run it.
  Write("notes.txt", "not a program");
  for (const char* command : {"NOSUCH.EXE /V", "NOTES.TXT", "C:\\BIN\\NOSUCH"}) {
    const RunResult result = Doscmd(command);
    EXPECT_NE(result.exitCode, 0) << command;
    EXPECT_EQ(result.err, "Bad command or file name\n") << command;
  }
}

TEST_F(DoscmdTest, DosWordsBecomeHostPaths) {
  // Prints one argument to a line, so the output shows where each word begins and ends.
  Program("bin/args", "for a; do echo \"$a\"; done");
  Write("WORK/B.DIR", "");
  Write("WORK/a.dir", "");
  Write("WORK/c.txt", "");
  Write("dirs.DAT", "");
  // Matched by *.DIR below. Passed on bare, it would read as an option to the program, hence the
  // ./ in the expected output.
  Write("-rf.dir", "");

  const RunResult result = Doscmd(
      "ARGS C:\\WORK\\*.DIR *.DIR C:\\WORK\\*.ZZZ -x /V /host/path C:\\WORK\\C.TXT DIRS.DAT "
      "C:\\NEW.ZIP plain");

  const std::string root = Host("");
  // A pattern without a match stays DOS text, but C:\NEW.ZIP is translated although no such file
  // exists, so that a program can create it. DIRS.DAT becomes a full host path because a file
  // matches it; "plain" matches none and stays as typed.
  EXPECT_EQ(result.out, root + "WORK/B.DIR\n" + root + "WORK/a.dir\n" +  // sorted matches
                            "./-rf.dir\n" +                              // never an option
                            "C:\\WORK\\*.ZZZ\n-x\n/V\n/host/path\n" +    // passed unchanged
                            root + "WORK/c.txt\n" + root + "dirs.DAT\n" + root +
                            "NEW.ZIP\nplain\n");
}

// A word in double quotes keeps its blanks and loses its quotes; a quote opens and closes
// anywhere in a word, and quoting makes no second command either.
TEST_F(DoscmdTest, QuotedWordsKeepTheirBlanks) {
  // The brackets make blanks at the edges visible and would show an empty argument as [].
  Program("bin/args", "for a; do echo \"[$a]\"; done");
  Write("MY BBS/DATA/GAMES.DIR", "");
  Write("MY BBS/DATA/GAMES.EXT", "");
  Write("MY BBS/DATA/DIRS.DAT", "");
  const std::string root = Host("");

  // Unlike in a Unix shell, the wildcard still expands inside quotes. The empty pair "" yields no
  // argument, and the unclosed quote runs to the end of the line.
  const RunResult result = Doscmd(
      "ARGS \"C:\\MY BBS\\DATA\\GAMES.*\" C:\\\"MY BBS\"\\DATA\\DIRS.DAT \"two  words\" "
      "\"a;b & c\" \"\" \"unended and more");
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, "[" + root + "MY BBS/DATA/GAMES.DIR]\n[" + root +
                            "MY BBS/DATA/GAMES.EXT]\n[" + root + "MY BBS/DATA/DIRS.DAT]\n" +
                            "[two  words]\n[a;b & c]\n[unended and more]\n");

  // COPY is handled by doscmd itself, so its quoted words are checked apart from those handed to a
  // program.
  const RunResult copy = Doscmd("COPY \"C:\\MY BBS\\DATA\\*.DIR\" \"C:\\MY BBS\" /V");
  EXPECT_EQ(copy.exitCode, 0) << copy.err;
  EXPECT_TRUE(Exists("MY BBS/GAMES.DIR"));
}

}  // namespace
