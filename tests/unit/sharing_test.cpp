// The file-sharing check: the DOS version test and SHARE's answer.
#include "log_fixture.h"

namespace {

// Each case passes share_installed a DOS major version and a SHARE reply, then checks both the
// returned value and the single line logged. The version is judged before the reply: DOS 2 is
// refused even with 0xFF, the reply that succeeds under DOS 3 and 5.
struct ShareCase {
  int major;
  int reply;
  int result;
  std::string line;
};
void PrintTo(const ShareCase& c, std::ostream* os) {
  *os << "DOS " << c.major << ", SHARE reply " << c.reply;
}

class SharingCheck : public LoggedTest, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(SharingCheck, LogsTheOutcome) {
  EXPECT_EQ(share_installed(GetParam().major, GetParam().reply), GetParam().result);
  // Comparing the whole log also proves that no second message was written.
  EXPECT_EQ(LogLines(), std::vector<std::string>{GetParam().line});
}

INSTANTIATE_TEST_SUITE_P(
    Sharing, SharingCheck,
    ::testing::Values(ShareCase{5, 0xFF, 1, "   File sharing has been successfully implemented."},
                      ShareCase{3, 0xFF, 1, "   File sharing has been successfully implemented."},
                      ShareCase{5, 0x00, 0, "  SHARE not loaded, cannot use file sharing!"},
                      ShareCase{5, 0x01, 0, "  File sharing cannot be implemented."},
                      ShareCase{5, 0x80, 0, "  Unknown file sharing error."},
                      ShareCase{2, 0xFF, 0, "   You need DOS 4.0 or later to use file sharing!"}));

}  // namespace
