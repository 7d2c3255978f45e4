/*
 * Gathers a run's tick times, picture counts and key-to-picture delays and formats the counts and
 * tick times as one line. Tick times go into a fixed histogram, so percentiles need no list of
 * single times. A key press moves through keyArrived, keysApplied and shown, and a call out of
 * that order changes nothing. The late and skipped counters live outside the object, so the
 * constructor notes their values and later reads subtract them.
 */
#include "app/run_stats.h"

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/share_set.h"
#include "clips/frame_pacing.h"

double processCpuSeconds() {
  rusage u{};
  if (getrusage(RUSAGE_SELF, &u) != 0) return 0;
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(u.ru_utime) + seconds(u.ru_stime);
}

RunStats::RunStats()
    : startedAt_(Clock::now()), lateAtStart_(lateFrameCount().load()),
      skippedAtStart_(skippedFrameCount().load()), buckets_(kBuckets, 0) {
  // Reserved up front so that shown never allocates.
  pressNs_.reserve(kMaxPresses);
}

void RunStats::tickDone(Clock::duration work, bool presented) {
  const int64_t ns = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(work).count());
  ++ticks_;
  if (presented) ++presented_;
  maxNs_ = std::max(maxNs_, ns);
  // 25,000 ns falls in bucket 2; 300 ms would be bucket 30,000 and is held to the last, 19,999.
  ++buckets_[std::min(static_cast<size_t>(ns / kBucketNs), kBuckets - 1)];
}

void RunStats::keyArrived(Clock::time_point at) {
  // Until the timed press has been shown, further changes are ignored, so pressAt_ keeps the first
  // one's time.
  if (pressWaiting_ || pressApplied_) return;
  pressWaiting_ = true;
  pressAt_ = at;
}

void RunStats::keysApplied() {
  if (!pressWaiting_) return;
  pressWaiting_ = false;
  pressApplied_ = true;
}

void RunStats::shown(Clock::time_point at) {
  if (!pressApplied_) return;
  pressApplied_ = false;
  // Once the list is full, later delays are discarded, but the flags still clear for the next
  // press.
  if (pressNs_.size() < kMaxPresses)
    pressNs_.push_back(std::chrono::duration_cast<std::chrono::nanoseconds>(at - pressAt_).count());
}

uint64_t RunStats::late() const { return late_ + (lateFrameCount().load() - lateAtStart_); }
uint64_t RunStats::skipped() const { return skippedFrameCount().load() - skippedAtStart_; }

double RunStats::tickPercentileMs(double q) const {
  if (ticks_ == 0) return 0;
  // The rank counts from 1: q 0.5 of 5 ticks gives 3, and q 0 still gives 1.
  const auto rank = static_cast<uint64_t>(std::max(1.0, std::ceil(q * static_cast<double>(ticks_))));
  uint64_t seen = 0;
  for (size_t b = 0; b < kBuckets; ++b) {
    seen += buckets_[b];
    if (seen >= rank) {
      // The last bucket has no upper edge, so the measured maximum stands in for it.
      if (b == kBuckets - 1) return tickMaxMs();
      // The bucket's upper edge, but never above what was measured.
      const int64_t edge = static_cast<int64_t>(b + 1) * kBucketNs;
      return static_cast<double>(std::min(edge, maxNs_)) / 1e6;
    }
  }
  return tickMaxMs();
}

std::string RunStats::line() const {
  const double wall = std::chrono::duration<double>(Clock::now() - startedAt_).count();
  char text[256];
  std::snprintf(text, sizeof text,
                "stats: ticks %llu, presented %llu, late %llu, skipped %llu, tick p50 %.1f ms, p99 %.1f ms, max %.1f ms, "
                "cpu %.1f s, wall %.1f s",
                static_cast<unsigned long long>(ticks_), static_cast<unsigned long long>(presented_),
                static_cast<unsigned long long>(late()), static_cast<unsigned long long>(skipped()), tickPercentileMs(0.5), tickPercentileMs(0.99),
                tickMaxMs(), processCpuSeconds(), wall);
  // The later parts are appended to a string, outside the fixed buffer's limit.
  std::string out = text;
  if (recordedAny_)
    out += ", recorded " + std::to_string(recorded_) + ", dropped " + std::to_string(recordDropped_);
  if (shares_) out += shares_->statsText();
  return out;
}
