// The run's progress on the status screen, and its totals when it ends: for a person at a
// terminal. Off one (cron, a pipe) neither is written; the log has everything.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "culler.h"
#include "dos.h"

namespace {

using Clock = std::chrono::steady_clock;

// The banner takes lines 1 to 4 of the status screen; the progress stands below, a line apart.
constexpr unsigned char kProgressLine = 6;
constexpr unsigned char kYellow = 14;
// The progress line is drawn again at most this often while entries are judged.
constexpr auto kRedrawEvery = std::chrono::milliseconds(250);

struct Progress {
  bool begun = false;  // a real run's pass has begun
  long directories = 0;
  long directory = 0;  // the directory being worked on, from 1
  std::uint64_t entries = 0;
  std::uint64_t judged = 0;
  Clock::time_point start;
  Clock::time_point drawn;
};
Progress progress;

struct Summary {
  long deleted = 0;
  long moved = 0;
  long delisted = 0;
  std::uint64_t deletedBytes = 0;
  std::uint64_t movedBytes = 0;
  long done = 0;
};
Summary summary;

bool Watched() { return progress.begun && !Quiet && con::IsTerminal(); }

// "2 h 05 min", "1 min 02 s", "45 s".
std::string Duration(std::chrono::seconds taken) {
  const long long seconds = taken.count();
  char text[32];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%lld h %02lld min", seconds / 3600, seconds % 3600 / 60);
  } else if (seconds >= 60) {
    std::snprintf(text, sizeof text, "%lld min %02lld s", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%lld s", seconds);
  }
  return text;
}

std::chrono::seconds Elapsed() {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - progress.start);
}

// The share of the entries judged, and the time left at the pace so far; a second of work
// comes before any guess of what is left.
void DrawProgress() {
  progress.drawn = Clock::now();
  const std::uint64_t all = progress.entries > 0 ? progress.entries : 1;
  const std::uint64_t judged = progress.judged < all ? progress.judged : all;
  const unsigned percent = static_cast<unsigned>(judged * 100 / all);
  const auto elapsed = Clock::now() - progress.start;
  std::string left = "time left: estimating";
  if (judged > 0 && elapsed >= std::chrono::seconds(1)) {
    const auto remaining =
        elapsed * static_cast<double>(all - judged) / static_cast<double>(judged);
    left =
        "about " + Duration(std::chrono::duration_cast<std::chrono::seconds>(remaining)) + " left";
  }
  char line[81];
  std::snprintf(line, sizeof line, "Directory %ld of %ld, %u%% done, %s", progress.directory,
                progress.directories, percent, left.c_str());
  dcrlt(DIRECT, kYellow, 1, kProgressLine, "%-79s", line);
  con::Flush();
}

std::string Bytes(std::uint64_t bytes) {
  char text[48];
  if (bytes >= 10ull * 1024 * 1024) {
    std::snprintf(text, sizeof text, "%llu MB", static_cast<unsigned long long>(bytes >> 20));
  } else if (bytes >= 10ull * 1024) {
    std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes >> 10));
  } else {
    std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
  }
  return text;
}

}  // namespace

void ProgressBegin(long Directories, std::uint64_t Entries) {
  progress = Progress{true, Directories, 0, Entries, 0, Clock::now(), {}};
  summary = Summary{};
}

void ProgressDirectory() {
  ++progress.directory;
  if (Watched()) DrawProgress();
}

void ProgressEntry() {
  ++progress.judged;
  if (Watched() && Clock::now() - progress.drawn >= kRedrawEvery) DrawProgress();
}

void CountDeleted(std::uint64_t Bytes) {
  ++summary.deleted;
  summary.deletedBytes += Bytes;
}

void CountMoved(std::uint64_t Bytes) {
  ++summary.moved;
  summary.movedBytes += Bytes;
}

void CountDelisted(long Entries) { summary.delisted += Entries; }

void CountDirectoryDone() { ++summary.done; }

void ShowRunSummary() {
  if (!Watched()) return;
  std::printf("Files deleted: %ld (%s freed)\n", summary.deleted,
              Bytes(summary.deletedBytes).c_str());
  std::printf("Files moved: %ld (%s)\n", summary.moved, Bytes(summary.movedBytes).c_str());
  std::printf("Entries taken off the listings only: %ld\n", summary.delisted);
  const long notDone = progress.directory - summary.done;
  const long notReached = progress.directories - progress.directory;
  std::printf("Directories done: %ld, left alone: %ld", summary.done, notDone);
  if (notReached > 0) std::printf(", not reached: %ld", notReached);
  std::printf("\nTime taken: %s\n", Duration(Elapsed()).c_str());
}
