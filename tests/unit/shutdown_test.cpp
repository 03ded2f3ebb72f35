// bye: the shutdown report, the copy-back of a run in progress, the screen line, the exit code.
#include <regex>

#include "log_fixture.h"

namespace {

class ShutdownTest : public LoggedTest {
 protected:
  void SetUp() override {
    LoggedTest::SetUp();
    // A started COPY that succeeds: the copy-back itself is tested elsewhere.
    SetEnv("COMSPEC", "/bin/true");
  }

  // Ends the program through bye in a child and returns the lines it added to the log, after
  // checking the first one, the shutdown line.
  // `before` runs in the child first: what it sets stays out of the other tests.
  std::vector<std::string> Bye(
      unsigned char code, const std::string& reason, int exitCode = -1,
      const std::function<void()>& before = [] {}) {
    ExpectExitCode(
        [&] {
          before();
          bye(code, "%s", reason.c_str());
        },
        exitCode < 0 ? code : exitCode);
    auto log = LogLines();
    if (!log.empty() && log[0].starts_with(">>>")) {
      EXPECT_TRUE(std::regex_match(
          log[0],
          std::regex(">>> Shutting down Culler v1\\.30 at [0-2][0-9]:[0-5][0-9]\\.[0-6][0-9]")))
          << log[0];
      log.erase(log.begin());
    }
    return log;
  }
  std::string Screen() const { return Read("SCREEN.TXT"); }
};

TEST_F(ShutdownTest, ANormalEndCopiesBackAndReportsTheTotals) {
  Write(kCrashMarker);
  Write("GAMES.DIR");
  WorkFileMade("GAMES", "GAMES.DIR");
  Write("MINE.DIR");
  TotalFiles = 3;
  TotalBytes = 1536 + 2048 + 511;
  TotalRemaining = 2;
  TotalRbytes = 2048;
  EXPECT_EQ(Bye(0, "Normal exit -- no error.", 0, CrashMarkerWritten),
            (std::vector<std::string>{"    Reason: Normal exit -- no error.",
                                      "\xAF\xAF\xAF Total number of files removed 3 (3k).",
                                      "    Total number of remaining files 2 (2k)"}));
  EXPECT_FALSE(Exists(kCrashMarker));
  EXPECT_FALSE(Exists("GAMES.DIR"));
  EXPECT_TRUE(Exists("MINE.DIR"));  // not this run's
  EXPECT_EQ(Screen(), "Culler v1.30 finished run.\n");
}

// The byte totals of a large file area do not wrap at 4 GiB.
TEST_F(ShutdownTest, TotalsPastFourGigabytes) {
  Write(kCrashMarker);
  TotalFiles = 2;
  TotalBytes = 5ull << 30;
  TotalRemaining = 1;
  TotalRbytes = 0xFFFFFFFFull + 1025;
  EXPECT_EQ(Bye(0, "Normal exit -- no error.", 0, CrashMarkerWritten),
            (std::vector<std::string>{"    Reason: Normal exit -- no error.",
                                      "\xAF\xAF\xAF Total number of files removed 2 (5242880k).",
                                      "    Total number of remaining files 1 (4194305k)"}));
}

TEST_F(ShutdownTest, AnEndWithoutAMarkerGivesTheCodeAndNoTotals) {
  EXPECT_EQ(Bye(24, "Normal exit - no error."),
            (std::vector<std::string>{"    Reason: Normal exit - no error.", "    Code: 24"}));
  EXPECT_EQ(Screen(), "Culler v1.30 finished run -- check CULLER.LOG for further information!\n");
}

// A marker this start did not write is left, with every file, for the recovery to act on.
TEST_F(ShutdownTest, AnEndBeforeTheRecoveryLeavesAStaleMarkerAndTheWorkFiles) {
  Write(kCrashMarker, "ZIP\n");
  Write("GAMES.DIR");
  Write("GAMES.EXT");
  EXPECT_EQ(
      Bye(30, "User has decided to abort process!"),
      (std::vector<std::string>{"    Reason: User has decided to abort process!", "    Code: 30"}));
  EXPECT_EQ(Read(kCrashMarker), "ZIP\n");
  EXPECT_TRUE(Exists("GAMES.DIR"));
  EXPECT_TRUE(Exists("GAMES.EXT"));
}

// A complete run whose new listings did not all reach the data directory says so in its code.
TEST_F(ShutdownTest, ListingsNotInPlaceEndAsCompletedWithErrors) {
  Write(kCrashMarker);
  const auto runDroppedTwo = [] {
    CrashMarkerWritten();
    ListingDropped("GAMES");
    ListingDropped("APPS");
  };
  EXPECT_EQ(Bye(0, "Normal exit -- no error.", 32, runDroppedTwo),
            (std::vector<std::string>{
                "    Reason: Completed with errors -- new listings not in place: GAMES APPS",
                "    Code: 32", "\xAF\xAF\xAF Total number of files removed 0 (0k).",
                "    Total number of remaining files 0 (0k)"}));
  EXPECT_FALSE(Exists(kCrashMarker));
  EXPECT_EQ(Screen(), "Culler v1.30 finished run -- check CULLER.LOG for further information!\n");
}

TEST_F(ShutdownTest, ARecoveryEndReportsZeroTotals) {
  Write(kCrashMarker);
  EXPECT_EQ(
      Bye(26, "Backup archive extraction successful!", 26, CrashMarkerRecovering),
      (std::vector<std::string>{"    Reason: Backup archive extraction successful!", "    Code: 26",
                                "\xAF\xAF\xAF Total number of files removed 0 (0k).",
                                "    Total number of remaining files 0 (0k)"}));
  EXPECT_FALSE(Exists(kCrashMarker));
}

TEST_F(ShutdownTest, WithLOnlyTheMemoryTraceIsWritten) {
  Write(kDebugMarker);
  OkLogEntry = 0;
  const auto log = Bye(255, "Normal exit -- no error.");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      log[0], std::regex("DEBUG: Memory left @ end: [0-9]+k \\(FCL\\) [0-9]+k \\(CL\\)")))
      << log[0];
}

TEST_F(ShutdownTest, ALongReasonIsCut) {
  const std::string name(200, 'N');
  const auto log = Bye(3, "Could not find " + name + "!");
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], ("    Reason: Could not find " + name).substr(0, 160));
}

}  // namespace
