// The records the pass took off a listing, packed in blocks and counted by their bytes.
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "culler.h"

namespace {

constexpr std::size_t kRecordSize = sizeof(UploadsRec);
constexpr unsigned kBlockBits = 16;
constexpr std::size_t kBlock = std::size_t{1} << kBlockBits;
// A record packs into at most this: a zero byte alone takes two.
constexpr std::size_t kMostPacked = kRecordSize / 2 * 3 + 2;
constexpr std::uint32_t kEmpty = UINT32_MAX;
static_assert(kRecordSize < 256, "a run of zeros is counted in one byte");

// Every byte as it is, but a run of zero bytes, which is a zero and the run's length. Each record
// has one packed form, so two records are equal exactly when their packed forms are.
std::size_t Pack(const UploadsRec& record, char* packed) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  std::size_t length = 0;
  for (std::size_t i = 0; i < kRecordSize;) {
    if (bytes[i] != 0) {
      packed[length++] = static_cast<char>(bytes[i++]);
      continue;
    }
    std::size_t run = 0;
    while (i < kRecordSize && bytes[i] == 0) ++run, ++i;
    packed[length++] = '\0';
    packed[length++] = static_cast<char>(run);
  }
  return length;
}

// Unpacks the record at `packed` into `record` (when given); the bytes its packed form takes.
std::size_t Unpack(const char* packed, UploadsRec* record) {
  auto* bytes = reinterpret_cast<unsigned char*>(record);
  std::size_t at = 0;
  std::size_t length = 0;
  while (at < kRecordSize) {
    if (packed[length] != '\0') {
      if (bytes != nullptr) bytes[at] = static_cast<unsigned char>(packed[length]);
      ++at, ++length;
      continue;
    }
    const auto run = static_cast<unsigned char>(packed[length + 1]);
    if (bytes != nullptr) std::memset(bytes + at, 0, run);
    at += run;
    length += 2;
  }
  return length;
}

}  // namespace

std::uint32_t TakenRecords::Add(const UploadsRec& Record) {
  char packed[kMostPacked];
  const std::size_t length = Pack(Record, packed);
  // An offset is below kBlock, so that the next block's first handle is not one of this block's.
  if (blocks_.empty() || blocks_.back().size() + length >= kBlock) {
    if (blocks_.size() > (kEmpty >> kBlockBits) - 1) throw std::bad_alloc();
    blocks_.emplace_back().reserve(kBlock);
  }
  std::string& block = blocks_.back();
  const auto handle = static_cast<std::uint32_t>((blocks_.size() - 1) << kBlockBits | block.size());
  block.append(packed, length);
  ++count_;
  if (!slots_.empty()) {
    if ((distinct_ + 1) * 2 > slots_.size()) Rehash(slots_.size() * 2);
    Count(handle);
  }
  return handle;
}

UploadsRec TakenRecords::At(std::uint32_t Handle) const {
  UploadsRec record;
  Unpack(PackedAt(Handle).data(), &record);
  return record;
}

std::string_view TakenRecords::PackedAt(std::uint32_t Handle) const {
  const char* packed = blocks_[Handle >> kBlockBits].data() + (Handle & (kBlock - 1));
  return {packed, Unpack(packed, nullptr)};
}

std::uint32_t TakenRecords::After(std::uint32_t Handle) const {
  const std::size_t block = Handle >> kBlockBits;
  const std::size_t next = (Handle & (kBlock - 1)) + PackedAt(Handle).size();
  if (next == blocks_[block].size() && block + 1 < blocks_.size()) {
    return static_cast<std::uint32_t>((block + 1) << kBlockBits);
  }
  return static_cast<std::uint32_t>(block << kBlockBits | next);
}

std::uint32_t TakenRecords::End() const {
  if (blocks_.empty()) return 0;
  return static_cast<std::uint32_t>((blocks_.size() - 1) << kBlockBits | blocks_.back().size());
}

std::size_t TakenRecords::SlotOf(std::string_view Packed) const {
  const std::size_t mask = slots_.size() - 1;
  std::size_t slot = std::hash<std::string_view>{}(Packed)&mask;
  while (slots_[slot] != kEmpty && PackedAt(slots_[slot]) != Packed) slot = (slot + 1) & mask;
  return slot;
}

// At most half full. Built once, when first asked; a record taken after that is counted in it
// as it comes.
void TakenRecords::Index() {
  if (!slots_.empty()) return;
  std::size_t capacity = 16;
  while (capacity < count_ * 2) capacity *= 2;
  Rehash(capacity);
  for (std::uint32_t handle = Begin(); handle != End(); handle = After(handle)) Count(handle);
}

void TakenRecords::Count(std::uint32_t Handle) {
  const std::size_t slot = SlotOf(PackedAt(Handle));
  if (slots_[slot] == kEmpty) {
    slots_[slot] = Handle;
    ++distinct_;
  }
  ++taken_[slot];
}

// The table at `Capacity` slots, each record with its counts.
void TakenRecords::Rehash(std::size_t Capacity) {
  const std::vector<std::uint32_t> slots = std::exchange(slots_, {});
  const std::vector<std::uint32_t> taken = std::exchange(taken_, {});
  const std::vector<std::uint32_t> unmet = std::exchange(unmet_, {});
  const std::vector<std::uint32_t> missed = std::exchange(missed_, {});
  slots_.assign(Capacity, kEmpty);
  taken_.assign(Capacity, 0);
  if (!unmet.empty()) unmet_.assign(Capacity, 0);
  if (!missed.empty()) missed_.assign(Capacity, 0);
  for (std::size_t old = 0; old < slots.size(); ++old) {
    if (slots[old] == kEmpty) continue;
    const std::size_t slot = SlotOf(PackedAt(slots[old]));
    slots_[slot] = slots[old];
    taken_[slot] = taken[old];
    if (!unmet.empty()) unmet_[slot] = unmet[old];
    if (!missed.empty()) missed_[slot] = missed[old];
  }
}

void TakenRecords::PutBack(std::uint32_t Handle) {
  Index();
  std::uint32_t& taken = taken_[SlotOf(PackedAt(Handle))];
  if (taken > 0) --taken;
}

void TakenRecords::StartMatching() {
  Index();
  unmet_ = taken_;
}

bool TakenRecords::Match(const UploadsRec& Record) {
  if (unmet_.empty()) return false;
  char packed[kMostPacked];
  const std::size_t slot = SlotOf({packed, Pack(Record, packed)});
  if (slots_[slot] == kEmpty || unmet_[slot] == 0) return false;
  --unmet_[slot];
  return true;
}

void TakenRecords::EndMatching() { missed_ = std::move(unmet_); }

bool TakenRecords::TakeMissed(std::uint32_t Handle) {
  if (missed_.empty()) return false;
  std::uint32_t& missed = missed_[SlotOf(PackedAt(Handle))];
  if (missed == 0) return false;
  --missed;
  return true;
}
