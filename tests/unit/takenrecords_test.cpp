// The records taken off a listing: kept byte for byte across their blocks, and counted by their
// bytes when a listing the BBS changed is rebuilt without them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "culler.h"

namespace {

// A record of runs of zero bytes between others, different for each `seed`; an odd seed's has
// no zero but the one that ends its name.
UploadsRec RecordOf(unsigned seed) {
  UploadsRec record{};
  auto* bytes = reinterpret_cast<unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i) {
    const unsigned char byte = static_cast<unsigned char>((seed * 31 + i * 7) % 251 + 1);
    bytes[i] = seed % 2 == 1 || i % 5 == 0 ? byte : 0;
  }
  std::snprintf(record.filename, sizeof record.filename, "F%07u.ZIP", seed);
  return record;
}

bool Same(const UploadsRec& a, const UploadsRec& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(TakenRecordsTest, EveryRecordComesBackWholeInTheOrderTakenAcrossBlocks) {
  TakenRecords taken;
  std::vector<std::uint32_t> handles;
  // Enough to fill several blocks of 64 KiB; the all-zero record packs to two bytes.
  handles.push_back(taken.Add(UploadsRec{}));
  for (unsigned seed = 0; seed < 3000; ++seed) handles.push_back(taken.Add(RecordOf(seed)));
  ASSERT_EQ(taken.size(), handles.size());
  std::size_t k = 0;
  for (std::uint32_t at = taken.Begin(); at != taken.End(); at = taken.After(at), ++k) {
    ASSERT_LT(k, handles.size());
    EXPECT_EQ(at, handles[k]);
    EXPECT_TRUE(Same(taken.At(at), k == 0 ? UploadsRec{} : RecordOf(static_cast<unsigned>(k - 1))))
        << k;
  }
  EXPECT_EQ(k, handles.size());
}

TEST(TakenRecordsTest, ARebuildLeavesOutEachTakenRecordAsOftenAsItWasTaken) {
  TakenRecords taken;
  const std::uint32_t first = taken.Add(RecordOf(1));
  const std::uint32_t second = taken.Add(RecordOf(1));
  const std::uint32_t other = taken.Add(RecordOf(2));
  const std::uint32_t backAgain = taken.Add(RecordOf(4));
  taken.PutBack(backAgain);

  taken.StartMatching();
  EXPECT_TRUE(taken.Match(RecordOf(1)));
  EXPECT_FALSE(taken.Match(RecordOf(3)));  // never taken
  EXPECT_FALSE(taken.Match(RecordOf(4)));  // put back
  UploadsRec changed = RecordOf(2);
  ++changed.numdloads;
  EXPECT_FALSE(taken.Match(changed));
  taken.EndMatching();

  // Missed: one of the two identical records, and the one whose entry the BBS changed.
  EXPECT_TRUE(taken.TakeMissed(first));
  EXPECT_FALSE(taken.TakeMissed(second));
  EXPECT_TRUE(taken.TakeMissed(other));
  EXPECT_FALSE(taken.TakeMissed(other));
  EXPECT_FALSE(taken.TakeMissed(backAgain));

  // The next rebuild starts from the records taken, not from what the last one met.
  taken.StartMatching();
  EXPECT_TRUE(taken.Match(RecordOf(1)));
  EXPECT_TRUE(taken.Match(RecordOf(1)));
  EXPECT_FALSE(taken.Match(RecordOf(1)));
}

TEST(TakenRecordsTest, NothingIsMissedBeforeARebuildEnds) {
  TakenRecords taken;
  const std::uint32_t handle = taken.Add(RecordOf(7));
  EXPECT_FALSE(taken.TakeMissed(handle));
  taken.StartMatching();  // a rebuild that was not made whole misses nothing
  EXPECT_FALSE(taken.TakeMissed(handle));
  // Records taken once the table is built are counted in it.
  for (unsigned seed = 10; seed < 100; ++seed) taken.Add(RecordOf(seed));
  taken.StartMatching();
  EXPECT_TRUE(taken.Match(RecordOf(50)));
  EXPECT_TRUE(taken.Match(RecordOf(7)));
  taken.EndMatching();
  EXPECT_FALSE(taken.TakeMissed(handle));
}

}  // namespace
