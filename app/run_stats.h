#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

class ShareSet;

// The figures a performer reads at the end of a run (--stats) or every second
// (--stats=live): ticks run, ticks that put a picture on the screen, pictures
// not ready in time, the tick's own work time (percentiles and maximum, no
// waiting counted), and the process's processor and wall time. One thread, the
// loop's, records; nothing allocates while a run records.
class RunStats {
 public:
  using Clock = std::chrono::steady_clock;

  RunStats();

  // One tick's own work, and whether it presented anything.
  void tickDone(Clock::duration work, bool presented);
  // A picture the loop saw shown late (pictures counted by the clips'
  // lateFrameCount are added on their own).
  void countLate(uint64_t n = 1) { late_ += n; }

  // Key press to present: a key change arrives from the window, the tick that
  // reads it marks it applied, and the window's next paint ends it. Only the
  // first change of a batch is timed.
  void keyArrived(Clock::time_point at);
  void keysApplied();
  void shown(Clock::time_point at);
  const std::vector<int64_t>& pressToShownNs() const { return pressNs_; }

  uint64_t ticks() const { return ticks_; }
  uint64_t presented() const { return presented_; }
  uint64_t late() const;
  uint64_t skipped() const;
  // The smallest work time that at least the fraction q of the ticks stayed
  // within, at the histogram's 10 µs resolution; 0 before the first tick.
  double tickPercentileMs(double q) const;
  double tickMaxMs() const { return static_cast<double>(maxNs_) / 1e6; }

  // A live recording's pictures so far: encoded, and dropped (not taken by
  // the encoder); shown in the line once a recording ran.
  void setRecorded(uint64_t encoded, uint64_t dropped) {
    recorded_ = encoded;
    recordDropped_ = dropped;
    recordedAny_ = true;
  }

  // The outlets whose frames the line counts too.
  void watchShares(const ShareSet* shares) { shares_ = shares; }

  // "stats: ticks 1234, presented 1200, late 0, skipped 0, tick p50 0.8 ms,
  // p99 3.1 ms, max 9.0 ms, cpu 12.3 s, wall 20.1 s" (no line break), and
  // after a live recording ", recorded 1200, dropped 0", then for each
  // outlet of the picture that was on ", pipewire sent 1200, dropped 0".
  std::string line() const;

 private:
  static constexpr int64_t kBucketNs = 10'000;
  static constexpr size_t kBuckets = 20'000;  // 200 ms; longer ticks share the last
  static constexpr size_t kMaxPresses = 1 << 16;

  Clock::time_point startedAt_;
  uint64_t lateAtStart_;
  uint64_t skippedAtStart_;
  uint64_t ticks_ = 0;
  uint64_t presented_ = 0;
  uint64_t late_ = 0;
  int64_t maxNs_ = 0;
  std::vector<uint32_t> buckets_;
  std::vector<int64_t> pressNs_;
  bool pressWaiting_ = false;  // a change arrived and no tick has read it
  bool pressApplied_ = false;  // a tick read it; the next paint shows it
  Clock::time_point pressAt_{};
  uint64_t recorded_ = 0;
  uint64_t recordDropped_ = 0;
  bool recordedAny_ = false;
  const ShareSet* shares_ = nullptr;
};

// The process's processor time (user and system) so far, in seconds.
double processCpuSeconds();
