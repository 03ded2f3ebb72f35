// Outside commands through COMSPEC, their exit status, and the error messages.
#include <sys/stat.h>

#include <cerrno>

#include "log_fixture.h"

namespace {

// The tests point COMSPEC at a processor of their choosing, call SystemExecute and compare its
// return value, SystemStatus and the log. A return of 1 means the processor was started, whatever
// its exit status; 0 means it was not, and the status is then -1. RecordingProcessor writes a
// script whose ARGS.TXT shows what arrived, while the ProcessorFailure cases make the start fail
// in different ways and expect one log line each. COMSPEC has to be set before the call.
class CommandsTest : public LoggedTest {
 protected:
  // A command processor that records the arguments it was given, one a line, and exits with
  // `status`.
  std::string RecordingProcessor(int status) {
    const std::string path = Path("recorder");
    // The quoted "$@" keeps each argument whole and printf repeats its format for each one, so a
    // command line split at its spaces would show up as extra lines.
    Write("recorder", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + Path("ARGS.TXT") + "\"\nexit " +
                          std::to_string(status) + "\n");
    chmod(path.c_str(), 0700);
    return path;
  }
};

const std::string kArgList =
    std::string("ERR: Culler system error (ARGLIST). Please notify ") + CULLER_MAINTAINER + "!";

TEST_F(CommandsTest, TheCommandLineReachesTheProcessorAsOneArgument) {
  SetEnv("COMSPEC", RecordingProcessor(0).c_str());
  // With this marker present the command line is logged; the next test writes none and expects an
  // empty log.
  Write(kDebugMarker);
  EXPECT_EQ(SystemExecute("COPY %s %s /V", "A;rm -rf x", "$(B)"), 1);
  EXPECT_EQ(SystemStatus(), 0);
  EXPECT_EQ(Read("ARGS.TXT"), "/c\nCOPY A;rm -rf x $(B) /V\n");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"DEBUG: CommandLine: COPY A;rm -rf x $(B) /V"});
}

TEST_F(CommandsTest, KeepsTheStatusOfACommandThatFails) {
  SetEnv("COMSPEC", RecordingProcessor(3).c_str());
  EXPECT_EQ(SystemExecute("ARCBUILD.EXE"), 1);
  EXPECT_EQ(SystemStatus(), 3);
  EXPECT_EQ(Read("ARGS.TXT"), "/c\nARCBUILD.EXE\n");
  EXPECT_TRUE(LogLines().empty());
}

TEST_F(CommandsTest, StartsUpTo123Characters) {
  SetEnv("COMSPEC", "/bin/true");
  EXPECT_EQ(SystemExecute("%s", std::string(123, 'c').c_str()), 1);
  EXPECT_TRUE(LogLines().empty());
  // /bin/true ignores its arguments, so the 0 here comes from the length alone.
  EXPECT_EQ(SystemExecute("%s", std::string(124, 'c').c_str()), 0);
  EXPECT_EQ(SystemExecute("%s", std::string(300, 'c').c_str()), 0);
  EXPECT_EQ(SystemStatus(), -1);
  EXPECT_EQ(LogLines(), (std::vector<std::string>{kArgList, kArgList}));
}

struct StartFailure {
  const char* name;
  std::function<void(CommandsTest&)> setUp;  // prepares COMSPEC
  std::string log;
};
void PrintTo(const StartFailure& f, std::ostream* os) { *os << f.name; }

class ProcessorFailure : public CommandsTest, public ::testing::WithParamInterface<StartFailure> {};

TEST_P(ProcessorFailure, LogsWhyTheProcessorDidNotStart) {
  GetParam().setUp(*this);
  EXPECT_EQ(SystemExecute("COPY CLR-BU.%s %s /V", "ZIP", "C:\\WWIV\\DATA"), 0);
  EXPECT_EQ(SystemStatus(), -1);
  EXPECT_EQ(LogLines(), std::vector<std::string>{GetParam().log});
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProcessorFailure,
    ::testing::Values(
        StartFailure{"Missing", [](CommandsTest& t) { t.SetEnv("COMSPEC", "/nonexistent/doscmd"); },
                     "ERR: Culler could not locate COPY CLR-BU.ZIP C:\\WWIV\\DATA /V!"},
        StartFailure{"Unset", [](CommandsTest& t) { t.SetEnv("COMSPEC", nullptr); },
                     "ERR: Culler could not locate COPY CLR-BU.ZIP C:\\WWIV\\DATA /V!"},
        StartFailure{"NotExecutable",
                     [](CommandsTest& t) {
                       t.Write("PROC");
                       t.SetEnv("COMSPEC", t.Path("PROC").c_str());
                     },
                     "ERR: Permission to access COPY CLR-BU.ZIP C:\\WWIV\\DATA /V denied!"},
        StartFailure{"BadFormat",
                     [](CommandsTest& t) {
                       // The literal is split because a hex escape takes in every hex digit after
                       // it, and E is one. The length is 12: the \x7f and 11 characters of text.
                       t.Write("PROC", std::string("\x7f"
                                                   "ELF garbage",
                                                   12));
                       chmod(t.Path("PROC").c_str(), 0700);
                       t.SetEnv("COMSPEC", t.Path("PROC").c_str());
                     },
                     std::string("ERR: Culler system error (NOEXEC). Please notify ") +
                         CULLER_MAINTAINER + "!"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandsTest, AnErrorOutsideTheTableWritesNothing) {
  // EBADF has no message, so the one line expected below comes from the ENOMEM call.
  SystemError(EBADF, "X");
  SystemError(ENOMEM, "ARJ.EXE");
  EXPECT_EQ(LogLines(), std::vector<std::string>{"ERR: ARJ.EXE requires more memory free to run!"});
}

}  // namespace
