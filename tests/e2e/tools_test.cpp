// The companion tools as a sysop meets them: the sample tree mkbbs writes is one WWIV reads, and
// every program explains itself and leaves everything alone when it is given what it does not know.
#include <ctime>
#include <set>
#include <string>

#include "tree.h"

namespace {

using testsupport::RunOptions;
using testsupport::RunResult;

class ToolsTest : public testsupport::BbsTest {};

// The names a .EXT file holds descriptions for.
std::set<std::string> ExtendedNames(const std::string& ext) {
  std::set<std::string> names;
  for (std::size_t at = 0; at + bbsgen::kExtHeaderSize <= ext.size();) {
    names.insert(ext.substr(at, ext.find('\0', at) - at));
    const auto low = static_cast<unsigned char>(ext[at + 13]);
    const auto high = static_cast<unsigned char>(ext[at + 14]);
    at += bbsgen::kExtHeaderSize + (low | high << 8);
  }
  return names;
}

TEST_F(ToolsTest, MkbbsRecordsCarryTheirDateTextAndTheExtendedDescriptionBit) {
  // Every stamp is at 20:00 UTC, which is already the next day in Tokyo (nine hours ahead, no
  // daylight saving): the date text must be the local one.
  RunOptions options;
  options.env["TZ"] = "JST-9";
  const RunResult made = testsupport::Run(
      "mkbbs", {Root(), "--dirs", "2", "--files", "9", "--now", "1800043200"}, options);
  ASSERT_EQ(made.exitCode, 0) << made.err;

  for (const char* dir : {"GAMES", "UTILS"}) {
    SCOPED_TRACE(dir);
    const auto listing = bbsgen::ParseListing(Read(Data() + "/" + dir + ".DIR"), 146);
    const auto extended = ExtendedNames(Read(Data() + "/" + dir + ".EXT"));
    ASSERT_EQ(listing.records.size(), 9u);
    ASSERT_FALSE(extended.empty());
    for (const bbsgen::ListedUpload& upload : listing.records) {
      SCOPED_TRACE(upload.stored);
      const std::time_t local = static_cast<std::time_t>(upload.daten) + 9 * 3600;
      std::tm date{};
      gmtime_r(&local, &date);
      char expected[16];
      std::strftime(expected, sizeof expected, "%m/%d/%y", &date);
      EXPECT_EQ(upload.date, expected);
      EXPECT_EQ(upload.mask, extended.contains(upload.stored) ? bbsgen::kMaskExtended : 0);
    }
  }
}

}  // namespace
