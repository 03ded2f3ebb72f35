// The age and download test that decides whether a listed file goes.
#include <gtest/gtest.h>

#include <cstdint>

#include "culler.h"

namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kNow = 1'700'000'000;        // November 2023
constexpr std::int64_t kAfter2038 = 2'200'000'000;  // September 2039: past the signed 32-bit range

struct AgeCase {
  const char* what;
  std::int32_t daysOld;
  std::uint8_t downLoads;
  std::int64_t now;
  std::int64_t fileAge;
  std::uint16_t numdloads;
  bool goes;
};
void PrintTo(const AgeCase& c, std::ostream* os) { *os << c.what; }

class FileGoesTest : public ::testing::TestWithParam<AgeCase> {};

TEST_P(FileGoesTest, Decides) {
  const AgeCase& c = GetParam();
  DaysOld = c.daysOld;
  DownLoads = c.downLoads;
  EXPECT_EQ(FileGoes(c.now, c.fileAge, c.numdloads), c.goes) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Boundaries, FileGoesTest,
    ::testing::Values(
        AgeCase{"a second past the limit, 11 d/l", 178, 12, kNow, kNow - 178 * kDay - 1, 11, true},
        AgeCase{"exactly at the limit", 178, 12, kNow, kNow - 178 * kDay, 11, false},
        AgeCase{"old but downloaded 12 times", 178, 12, kNow, kNow - 900 * kDay, 12, false},
        AgeCase{"stamped in the future", 178, 12, kNow, kNow + kDay, 0, false},
        AgeCase{"threshold 0: nothing is below it", 178, 0, kNow, 0, 0, false},
        AgeCase{"/D0: a second old goes", 0, 12, kNow, kNow - 1, 0, true},
        AgeCase{"/D0: stamped now stays", 0, 12, kNow, kNow, 0, false},
        // 30000 days are 2.6e9 seconds: past the signed 32-bit range, so a 32-bit product would
        // turn the limit into the future and remove everything.
        AgeCase{"a limit of 30000 days keeps a year-old file", 30000, 12, kNow, kNow - 365 * kDay,
                0, false},
        AgeCase{"a limit of 30000 days removes a file older still", 30000, 12,
                kAfter2038 + 30000 * kDay, kAfter2038 - 1, 0, true},
        AgeCase{"after 2038: a young file stays", 178, 12, kAfter2038, kAfter2038 - kDay, 0, false},
        AgeCase{"after 2038: an old file goes", 178, 12, kAfter2038, kAfter2038 - 200 * kDay, 0,
                true},
        AgeCase{"a stamp past 2038 seen before it is in the future", 178, 12, kNow,
                std::int64_t{0xF0000000}, 0, false}));

}  // namespace
