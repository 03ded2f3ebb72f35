// Child processes on Windows: CreateProcessW with every argument quoted so that the child's C
// runtime splits it back as it was, never cmd.exe; and doscmd, whose COPY and program start
// leave '&', '^' and '%' in names alone.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dos.h"
#include "run.h"
#include "win_fixture.h"
#include "winhost.h"

namespace {

using WinSystemTest = WinDosTest;

// Starts the argument echo program both directly through dos::Spawn and by way of doscmd, then
// compares what it recorded with what was sent. The child writes ARGS.TXT into its current
// directory, so each echo test first makes the fixture's folder current, by ChangeDir or by
// options.cwd. Its exit status is the number of arguments, a second check on the split.
std::string ArgEcho() { return testsupport::Built("tests/argecho.exe"); }

TEST_F(WinSystemTest, ArgumentsReachTheChildAsTheyWere) {
  // The hard cases for quoting: an empty argument vanishes unless quoted, and backslashes before a
  // quote, the closing one included, must be doubled.
  const std::vector<std::string> arguments = {
      "plain",           "two words", "",     "quote\"inside", "trailing\\",
      "back\\\\\"quote", "A&B.TXT",   "100%", "^caret",        "tab\there"};
  std::vector<const char*> argv = {"argecho"};
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);
  ASSERT_EQ(dos::ChangeDir(Win().c_str()), 0);
  const int status = dos::Spawn(ArgEcho().c_str(), argv.data(), true);
  // Ten arguments, the empty one counted, give status 10.
  EXPECT_EQ(status, int(arguments.size()));
  std::string expected;
  for (const std::string& argument : arguments) expected += "[" + argument + "]\n";
  EXPECT_EQ(ReadFile("ARGS.TXT"), expected);
}

// cmd.exe as COMSPEC gets its command line as it stands: a quoted path in it reaches the program
// as one argument, as doscmd's does.
TEST_F(WinSystemTest, AQuotedPathReachesTheProgramWholeThroughEitherCommandProcessor) {
  ASSERT_EQ(dos::ChangeDir(Win().c_str()), 0);
  std::filesystem::copy_file(ArgEcho(), Host("ARGECHO.EXE"));
  const std::string command = "ARGECHO \"C:\\MY BBS\\DATA\\DIRS.DAT\" plain";
  for (const std::string& processor :
       {std::string("C:\\windows\\system32\\cmd.exe"), testsupport::Built("doscmd.exe")}) {
    SCOPED_TRACE(processor);
    std::filesystem::remove(Host("ARGS.TXT"));
    const char* const argv[] = {processor.c_str(), "/c", command.c_str(), nullptr};
    EXPECT_EQ(dos::Spawn(processor.c_str(), argv, true), 2);
    EXPECT_EQ(ReadFile("ARGS.TXT"), "[C:\\MY BBS\\DATA\\DIRS.DAT]\n[plain]\n");
  }
}

TEST_F(WinSystemTest, ABatchFileIsRefusedAndAMissingProgramIsReported) {
  WriteFile("RUN.BAT", "@echo off\r\necho ran > RAN.TXT\r\n");
  const char* const argv[] = {"RUN.BAT", nullptr};
  EXPECT_EQ(dos::Spawn(Win("RUN.BAT").c_str(), argv), -1);
  EXPECT_EQ(errno, ENOEXEC);
  EXPECT_FALSE(std::filesystem::exists(Host("RAN.TXT")));
  EXPECT_EQ(dos::Spawn(Win("NONE.EXE").c_str(), argv), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(dos::ProgramExists(Win("NONE.EXE").c_str()));
  EXPECT_TRUE(dos::ProgramExists(ArgEcho().c_str()));
}

TEST_F(WinSystemTest, DoscmdCopiesNamesThatCmdWouldSplit) {
  MakeDir("OUT");
  WriteFile("A&B.TXT", "amp");
  WriteFile("100%.TXT", "pct");
  // Stale content under the same name shows that COPY overwrites: a skipped file would still read
  // "old".
  WriteFile("OUT/A&B.TXT", "old");
  testsupport::RunOptions options;
  options.cwd = Win();
  const auto copy = testsupport::Run("doscmd", {"/c", "COPY", "*.TXT", "OUT", "/V"}, options);
  EXPECT_EQ(copy.exitCode, 0) << copy.err;
  EXPECT_EQ(ReadFile("OUT/A&B.TXT"), "amp");
  EXPECT_EQ(ReadFile("OUT/100%.TXT"), "pct");
  // A program is started with its words as they were: nothing runs after the '&'.
  std::filesystem::copy_file(ArgEcho(), Host("ARGECHO.EXE"));
  const auto run =
      testsupport::Run("doscmd", {"/c", "ARGECHO", "-x", "A&B.TXT", "%PATH%"}, options);
  EXPECT_EQ(run.exitCode, 3) << run.err;
  std::string out = run.out;
  // The child's standard output is in text mode and ends lines with CR LF; ARGS.TXT is written in
  // binary and needs no such step.
  std::erase(out, '\r');
  // The file name arrives as its full host path, while the switch and %PATH% arrive unchanged, the
  // latter not expanded.
  EXPECT_EQ(out, "[-x]\n[" + Win("A&B.TXT") + "]\n[%PATH%]\n");
  EXPECT_EQ(ReadFile("ARGS.TXT"), "[-x]\n[" + Win("A&B.TXT") + "]\n[%PATH%]\n");
  const auto missing = testsupport::Run("doscmd", {"/c", "NOSUCH", "X"}, options);
  EXPECT_NE(missing.exitCode, 0);
  EXPECT_NE(missing.err.find("Bad command or file name"), std::string::npos);
}

}  // namespace

namespace {

// Ctrl-C is noted and the program goes on, to stop at its next safe point; so are a close, a
// log-off and a shutdown, after which Windows ends the process as soon as the handler returns:
// the handler holds there, for the run to end itself first. (Wine sends no close event for a
// hung-up terminal: its console ends the program at once, so the handler is asked here.)
TEST(WinStopTest, AStopIsNotedAndAClosingConsoleIsHeldForTheRunToEnd) {
  dos::CatchStopRequests();
  ASSERT_NE(dos::detail::StopEvent(), nullptr);
  EXPECT_EQ(dos::StopRequested(), nullptr);
  EXPECT_EQ(dos::detail::StopHandler(CTRL_C_EVENT), TRUE);
  EXPECT_STREQ(dos::StopRequested(), "Ctrl-C, an interrupt");
  EXPECT_EQ(WaitForSingleObject(dos::detail::StopEvent(), 0), WAIT_OBJECT_0);

  // The handler's thread is still held when the process ends with the test.
  static std::atomic<bool> returned{false};
  const HANDLE entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread([entered] {
    SetEvent(entered);
    dos::detail::StopHandler(CTRL_CLOSE_EVENT);
    returned = true;
  }).detach();
  ASSERT_EQ(WaitForSingleObject(entered, 10000), WAIT_OBJECT_0);
  Sleep(500);
  EXPECT_FALSE(returned);
  EXPECT_STREQ(dos::StopRequested(), "Ctrl-C, an interrupt");  // the first request is the one told
  CloseHandle(entered);
}

}  // namespace
