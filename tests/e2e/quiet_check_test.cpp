// On a terminal, the backup check's extract says nothing of its progress over the screen; its
// errors still show. The extract is held, once it has run, until the test has read the screen.
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "terminal.h"
#include "tree.h"

namespace {

using testsupport::Eventually;
using testsupport::Terminal;

class QuietCheckTest : public testsupport::BbsTest {};

TEST_F(QuietCheckTest, TheChecksExtractIsQuietOnATerminalButItsErrorsShow) {
  ASSERT_FALSE(testsupport::FindTmux().empty()) << "tmux is needed: scripts/setup installs it";
  bbsgen::WriteTree(bbsgen::SampleTree(Root(), 3, 6, 146, std::time(nullptr)));
  // The check's extract: the real unzip with its progress lines, a line on the standard error,
  // then a wait for the test. The check runs it inside its scratch directory, so it is found on
  // PATH.
  const std::string bin = Root() + "/bin";
  std::filesystem::create_directories(bin);
  const std::string held = Root() + "/EXTRACTED";
  const std::string go = Root() + "/GO";
  bbsgen::WriteFile(bin + "/unzipw",
                    "#!/bin/sh\nunzip \"$@\" || exit\n"
                    "echo 'unzipw: a warning of its own' >&2\n"
                    ": >'" +
                        held +
                        "'\n"
                        "while [ ! -e '" +
                        go + "' ]; do sleep 0.02; done\n");
  ASSERT_EQ(chmod((bin + "/unzipw").c_str(), 0755), 0);
  bbsgen::WriteFile(Main() + "/CLFILES.DAT",
                    testsupport::ArchiverTableHeader("1") +
                        testsupport::ArchiverRecord("ZIP", "unzipw", "-o", "zip", "-j"));

  // PATH is set on the command line itself: the pane's shell would set its own.
  const std::string path = "PATH=" + bin + ":" + std::getenv("PATH");
  Terminal terminal(Root(), Main(), Options().env,
                    {"/usr/bin/env", path, testsupport::Built("culler"), "/D100"});
  ASSERT_TRUE(terminal.started());
  ASSERT_TRUE(Eventually([&] { return Exists(held); })) << terminal.Screen() << LogText();

  const std::string screen = terminal.Screen();
  EXPECT_EQ(screen.find("inflating"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Archive:"), std::string::npos) << screen;
  EXPECT_NE(screen.find("unzipw: a warning of its own"), std::string::npos) << screen;

  bbsgen::WriteFile(go, "");
  EXPECT_EQ(terminal.ExitCode(), 0) << terminal.Screen() << LogText();
  EXPECT_TRUE(Logged("Verified CLR-BU.zip: it restores all 7 backed-up files byte for byte."))
      << LogText();
}

}  // namespace
