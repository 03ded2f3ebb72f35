// The log, its gate /L, and the trace lines that DEBUG.XXX turns on.
#include <cerrno>
#include <cstdio>
#include <functional>
#include <regex>

#include "log_fixture.h"

namespace {

// Log entries and debug traces share LogFile but have separate switches: OkLogEntry admits
// entries, and the marker file admits traces. The marker's presence is settled at the first Debug
// after LookForDebugMarker and then kept until the next such call. The fixture makes that call
// during set-up, so a test that writes the marker before its first trace needs no further call.
// Other tests cover line lengths, opening, and a log that is absent.
class LogTest : public LoggedTest {};

struct GateCase {
  bool debugMarker;
  // Non-zero lets entries through, the reverse of the /L switch: PrintTo shows 1 as /L off.
  unsigned char okLogEntry;
  std::vector<std::string> log;
};
void PrintTo(const GateCase& c, std::ostream* os) {
  *os << (c.debugMarker ? "marker" : "no marker") << ", /L " << (c.okLogEntry != 0 ? "off" : "on");
}

class LogGate : public LogTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(LogGate, LogObeysLAndDebugObeysTheMarker) {
  if (GetParam().debugMarker) Write(kDebugMarker);
  OkLogEntry = GetParam().okLogEntry;
  Log("entry %d", 1);
  Debug("trace %s", "two");
  EXPECT_EQ(LogLines(), GetParam().log);
  // A trace gets through while entries are off, yet must leave the setting alone, or later entries
  // would appear too.
  EXPECT_EQ(OkLogEntry, GetParam().okLogEntry);
}

INSTANTIATE_TEST_SUITE_P(Gate, LogGate,
                         ::testing::Values(GateCase{false, 1, {"entry 1"}},
                                           GateCase{true, 1, {"entry 1", "DEBUG: trace two"}},
                                           GateCase{false, 0, {}},
                                           GateCase{true, 0, {"DEBUG: trace two"}}));

TEST_F(LogTest, TheMarkerIsLookedForAgainAtEachDirectory) {
  // Each step changes the current directory, then begins a new directory of the pass (or not),
  // and traces.
  struct Step {
    std::function<void()> change;
    // True calls LookForDebugMarker between the change and the trace.
    bool newDirectory;
    const char* trace;
  };
  // The first trace matters: it fixes the answer as "no marker", so the marker created next has no
  // effect until step three looks again. Removal is likewise noticed one look later.
  const Step steps[] = {
      {[] {}, false, "before"},
      {[&] { Write(kDebugMarker); }, false, "created within a directory"},
      {[] {}, true, "at the next directory"},
      {[] { std::remove(kDebugMarker); }, false, "removed within a directory"},
      {[] {}, true, "gone at the next"},
      {[&] { Write("debug.xxx"); }, true, "in lower case"},  // a DOS name in any case
      {[&] { Write("OTHER.TXT"); }, true, "still"},
      {[] { std::remove("debug.xxx"); }, true, "gone"},
  };
  for (const Step& step : steps) {
    step.change();
    if (step.newDirectory) LookForDebugMarker();
    Debug("%s", step.trace);
  }
  EXPECT_EQ(LogLines(), (std::vector<std::string>{"DEBUG: at the next directory",
                                                  "DEBUG: removed within a directory",
                                                  "DEBUG: in lower case", "DEBUG: still"}));
}

// Callers trace a failure before they report its error number.
TEST_F(LogTest, TracingLeavesTheCallersErrorNumber) {
  // The marker is absent and this is the first trace since set-up, so the failed lookup itself
  // must not disturb errno.
  errno = EACCES;
  Debug("no marker");
  EXPECT_EQ(errno, EACCES);
}

// The prefix "DEBUG: " takes 7 characters, so 153 of trace text fill the same 160 as an entry.
// Text of exactly the limit and text three longer give the same line.
TEST_F(LogTest, EntriesAreCutAt160AndTracesAt153) {
  Write(kDebugMarker);
  const std::string entry(160, 'e');
  const std::string trace(153, 't');
  Log("%s", entry.c_str());
  Log("%sXYZ", entry.c_str());
  Debug("%s", trace.c_str());
  Debug("%sXYZ", trace.c_str());
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{entry, entry, "DEBUG: " + trace, "DEBUG: " + trace}));
}

TEST_F(LogTest, WithoutALogNothingIsWritten) {
  CloseLog();
  Log("nowhere");
  Debug("nowhere");
  // Set-up has already opened the log, so an empty file may exist; just content would be wrong.
  EXPECT_FALSE(Exists("CULLER.LOG") && !Read("CULLER.LOG").empty());
}

TEST_F(LogTest, OpenLogAppendsDosTextLines) {
  CloseLog();
  Write("CULLER.LOG", "earlier run\r\n");
  OpenLog();
  ASSERT_NE(LogFile, nullptr);
  Log("first");
  LogOpened();
  // Closing flushes the buffered lines before the file is read back.
  CloseLog();
  const std::string text = Read("CULLER.LOG");
  const std::regex expected(
      "earlier run\r\nfirst\r\n\r\n\\[Culler log file opened: "
      "(January|February|March|April|May|June|July|August|September|October|November|December) "
      "[0-3][0-9], 2[0-9]{3} at [0-2][0-9]:[0-5][0-9]\\.[0-6][0-9]\\]\r\n");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
}

TEST_F(LogTest, OpenLogWithoutAWritableLogLeavesItNull) {
  CloseLog();
  std::remove("CULLER.LOG");
  // A directory under the log's name makes opening for append fail even for the superuser, which a
  // read-only file would not.
  bbsgen::MakeDirs(Path("CULLER.LOG"));
  OpenLog();
  EXPECT_EQ(LogFile, nullptr);
  Log("nowhere");
}

TEST_F(LogTest, MemoryTraceGivesBothFigures) {
  Write(kDebugMarker);
  DebugMemory("start");
  const auto log = LogLines();
  ASSERT_EQ(log.size(), 1u);
  std::smatch figures;
  ASSERT_TRUE(std::regex_match(
      log[0], figures,
      std::regex("DEBUG: Memory left @ start: ([0-9]+)k \\(FCL\\) ([0-9]+)k \\(CL\\)")))
      << log[0];
  EXPECT_EQ(figures[1], figures[2]);
}

}  // namespace
