// Date stamps: the present moment and WWIV's date text of a stamp in the local time zone.
#include <ctime>

#include "log_fixture.h"

namespace {

class DatesTest : public LoggedTest {};

struct DateCase {
  const char* tz;
  std::int64_t stamp;
  const char* text;
};
void PrintTo(const DateCase& c, std::ostream* os) {
  *os << c.stamp << " in " << c.tz << " is " << c.text;
}

class DateText : public DatesTest, public ::testing::WithParamInterface<DateCase> {};

TEST_P(DateText, IsTheLocalDateWithATwoDigitYear) {
  SetEnv("TZ", GetParam().tz);
  EXPECT_STREQ(daten_to_date(GetParam().stamp), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Dates, DateText,
    ::testing::Values(DateCase{"EST5EDT", 826209000, "03/07/96"},  // 09:30 EST, 7 March 1996
                      DateCase{"UTC", -2177323200, "01/02/01"},    // 2 January 1901
                      DateCase{"UTC", 978436800, "01/02/01"},      // 2 January 2001
                      DateCase{"UTC", 4134110400, "01/02/01"},     // 2 January 2101
                      DateCase{"UTC", 2147483648, "01/19/38"},     // past the 32-bit signed end
                      // Local midnight of 1 January 2000 in New York, and the second before.
                      DateCase{"EST5EDT", 946702800 - 1, "12/31/99"},
                      DateCase{"EST5EDT", 946702800, "01/01/00"},
                      DateCase{"JST-9", 946702800 - 14 * 3600 - 1, "12/31/99"},
                      DateCase{"JST-9", 946702800 - 14 * 3600, "01/01/00"}));

TEST_F(DatesTest, ThePresentMomentIsTheClocksAndReadsAsTodaysDate) {
  SetEnv("TZ", "EST5EDT");
  const std::time_t before = std::time(nullptr);
  const std::int64_t now = date_to_daten();
  const std::time_t after = std::time(nullptr);
  EXPECT_GE(now, before);
  EXPECT_LE(now, after);
  std::tm local{};
  const std::time_t stamp = static_cast<std::time_t>(now);
  localtime_r(&stamp, &local);
  char expected[16];
  std::strftime(expected, sizeof expected, "%m/%d/%y", &local);
  EXPECT_STREQ(daten_to_date(now), expected);
}

}  // namespace
