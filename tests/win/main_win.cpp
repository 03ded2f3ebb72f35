// The main of the Windows test programs: GoogleTest's, less the tests that need what only a POSIX
// host has. Each is named here with its reason, which every run prints, so that none is left out
// silently.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

struct LeftOut {
  const char* pattern;
  const char* reason;
};

constexpr LeftOut kLeftOut[] = {
    {"ShutdownTest.*:InclusionTest.UnreadableDuringThePassEndsTheRun:"
     "InclusionTest.LineWithoutStarIsNamed:InclusionTest.MissingFileFailsValidation:"
     "InclusionTest.CreationFailures:InclusionSwitchTest.AAloneWritesTheFileAndEndsWith255:"
     "SwitchesTest.*:Switches/*",
     "an exit is watched in a death test, which on Windows is a fresh start of the test program "
     "(there is no fork): it makes a temporary folder of its own and sees none of the files the "
     "test made"},
    {"CommandsTest.*:Commands/ProcessorFailure.*",
     "the stand-in command processors are /bin/sh scripts"},
    {"Dates/DateText.IsTheLocalDateWithATwoDigitYear/1",
     "the C runtime of Windows reads TZ=EST5EDT with the United States' daylight rules of "
     "before 2007; a Windows host keeps its time zone in the system, not in TZ"},
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string filter = GTEST_FLAG_GET(filter);
  if (filter.find('-') == std::string::npos) filter += '-';
  for (const LeftOut& leftOut : kLeftOut) {
    filter += std::string(filter.back() == '-' ? "" : ":") + leftOut.pattern;
    if (!GTEST_FLAG_GET(list_tests)) {
      std::printf("Left out on Windows: %s\n  because %s\n", leftOut.pattern, leftOut.reason);
    }
  }
  GTEST_FLAG_SET(filter, filter);
  return RUN_ALL_TESTS();
}
