// The numbers a sysop types for /D and /N mean what they say: any count of days, downloads up to
// what a record can store, and a refusal before anything is changed for a value out of range.
// A start without switches asks about exactly the rule it then applies.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "pass_fixture.h"

namespace passtest {
namespace {

using testsupport::RunResult;

class NumbersTest : public PassTest {
 protected:
  void SetUp() override {
    PassTest::SetUp();
    // Ages in days and download counts placed on both sides of every limit the cases try.
    files_ = {
        File("OLD0.ZIP", 400 * kDay, 0),
        File("OLD11.ZIP", 400 * kDay, 11),
        File("OLD300.ZIP", 400 * kDay, 300),
        File("DL65534.ZIP", 400 * kDay, 65534),
        File("DL65535.ZIP", 400 * kDay, 65535),
        File("YOUNG.ZIP", 10 * kDay, 0),
        File("HOUR.ZIP", 3600, 0),
        // The earliest stamp there is: 1 January 1970.
        File("EPOCH.ZIP", now_, 0),
    };
    epochDays_ = now_ / kDay;
    AddDirectory("GAMES").files = files_;
    WriteTree();
    listing_ = Listing("GAMES");
  }

  // The names of the tree's files still on disk.
  std::set<std::string> OnDiskNow() const {
    std::set<std::string> names;
    for (const auto& f : files_) {
      const std::string name = bbsgen::DiskName(f.stored);
      if (Exists(OnDisk("GAMES", name))) names.insert(name);
    }
    return names;
  }

  std::vector<bbsgen::Upload> Except(const std::set<std::string>& gone) const {
    std::vector<bbsgen::Upload> kept;
    for (const auto& f : files_) {
      if (!gone.contains(bbsgen::DiskName(f.stored))) kept.push_back(f);
    }
    return kept;
  }

  std::vector<bbsgen::Upload> files_;
  std::int64_t epochDays_ = 0;
  std::string listing_;
};

struct NumberCase {
  std::vector<std::string> args;
  // For a run: the files that go, and the days and downloads the run says it uses.
  std::set<std::string> gone;
  std::string parameters;
  // For a refusal: the argument named (the message says the range).
  std::string refused = "";
};

TEST_F(NumbersTest, DaysAndDownloadsMeanWhatTheySay) {
  const std::set<std::string> defaults{"OLD0.ZIP", "OLD11.ZIP", "EPOCH.ZIP"};
  // A cut-off a day before 1970 takes nothing; one a day later takes the file of 1970.
  const std::string beforeEpoch = std::to_string(epochDays_ + 1);
  const std::string epochDays = std::to_string(epochDays_);
  const std::string days = "Not a number of days (0 or more): ";
  const std::string downloads = "Not a number of downloads (0 to 65535): ";
  const NumberCase cases[] = {
      // Days: any size the digits give; a cut-off before the earliest stamp takes nothing.
      {{"/D2147483648"}, {}, "no file is old enough, 12 times"},
      {{"/D4294967295"}, {}, "no file is old enough, 12 times"},
      {{"/D99999999999999999999"}, {}, "no file is old enough, 12 times"},
      {{"/D" + beforeEpoch}, {}, "no file is old enough, 12 times"},
      {{"/D" + epochDays}, {"EPOCH.ZIP"}, epochDays + " days old and older, 12 times"},
      {{"/D0"},
       {"OLD0.ZIP", "OLD11.ZIP", "YOUNG.ZIP", "HOUR.ZIP", "EPOCH.ZIP"},
       "0 days old and older, 12 times"},
      {{"/D+30"}, defaults, "30 days old and older, 12 times"},
      {{"/D"}, defaults, "178 days old and older, 12 times"},
      {{"/D-5"}, {}, "", days + "/D-5"},
      {{"/D-1"}, {}, "", days + "/D-1"},
      {{"/D-0"}, {}, "", days + "/D-0"},
      // Downloads: 0 to 65535, the range of the record's count, and that number.
      {{"/N1000"},
       {"OLD0.ZIP", "OLD11.ZIP", "OLD300.ZIP", "EPOCH.ZIP"},
       "178 days old and older, 1000 times"},
      {{"/N256"}, defaults, "178 days old and older, 256 times"},
      {{"/N301"},
       {"OLD0.ZIP", "OLD11.ZIP", "OLD300.ZIP", "EPOCH.ZIP"},
       "178 days old and older, 301 times"},
      {{"/N0"}, {}, "178 days old and older, 0 times"},
      {{"/N65535"},
       {"OLD0.ZIP", "OLD11.ZIP", "OLD300.ZIP", "DL65534.ZIP", "EPOCH.ZIP"},
       "178 days old and older, 65535 times"},
      {{"/N"}, defaults, "178 days old and older, 12 times"},
      {{"/N-1"}, {}, "", downloads + "/N-1"},
      {{"/N65536"}, {}, "", downloads + "/N65536"},
      {{"/N4294967308"}, {}, "", downloads + "/N4294967308"},
      // A refusal comes before any switch has done its work, wherever the bad value stands.
      {{"/Z", "/N20", "/D-5"}, {}, "", days + "/D-5"},
  };
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::filesystem::remove(Main() + "/CULLER.LOG");
    WriteTree();
    listing_ = Listing("GAMES");
    const std::int64_t before = std::time(nullptr);
    const RunResult run = Cull(c.args);
    const std::int64_t after = std::time(nullptr);

    if (!c.refused.empty()) {
      EXPECT_EQ(run.exitCode, 31);
      // The refusal once, in the line every failed end writes for cron.
      EXPECT_EQ(run.err,
                "culler: " + c.refused + " (exit code 31; log " + Main() + "/CULLER.LOG)\n");
      EXPECT_TRUE(Logged("    Reason: " + c.refused));
      EXPECT_EQ(Listing("GAMES"), listing_);
      EXPECT_EQ(OnDiskNow().size(), files_.size());
      EXPECT_FALSE(Exists(Main() + "/CULLER.BUP"));
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.err << LogText();
    EXPECT_TRUE(Logged(">>> Using these parameters: " + c.parameters + " d/l'ed"));
    std::set<std::string> expectedOnDisk;
    for (const auto& f : Except(c.gone)) expectedOnDisk.insert(bbsgen::DiskName(f.stored));
    EXPECT_EQ(OnDiskNow(), expectedOnDisk);
    ExpectRebuilt(Listing("GAMES"), Except(c.gone), before, after);
  }
}

// A start without switches asks about the rule it applies, and applies the rule it asked about.
TEST_F(NumbersTest, ThePlainRunDoesWhatItsQuestionSaid) {
  const std::string question =
      "that are 178 days old and older and with fewer than 12 downloads will be";
  const std::string consent =
      "User has consented to DELETE files 178 days old and older, with fewer than 12 downloads";
  const struct {
    const char* key;
    int code;
    std::set<std::string> gone;
  } cases[] = {{"y", 0, {"OLD0.ZIP", "OLD11.ZIP", "EPOCH.ZIP"}}, {"n", 30, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::filesystem::remove(Main() + "/CULLER.LOG");
    WriteTree();
    const std::string listing = Listing("GAMES");
    ASSERT_EQ(RunIn({}, "", "arcbuild").exitCode, 0);
    const RunResult run = testsupport::Run("culler", {}, Options(c.key));

    EXPECT_EQ(run.exitCode, c.code) << LogText();
    EXPECT_NE(run.out.find(question), std::string::npos) << run.out;
    EXPECT_EQ(Logged(consent), c.code == 0);
    std::set<std::string> expectedOnDisk;
    for (const auto& f : Except(c.gone)) expectedOnDisk.insert(bbsgen::DiskName(f.stored));
    EXPECT_EQ(OnDiskNow(), expectedOnDisk);
    if (c.code != 0) {
      EXPECT_EQ(Listing("GAMES"), listing);
    }
  }
}

}  // namespace
}  // namespace passtest
