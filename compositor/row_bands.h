#pragma once
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

// Splits the rows of a large frame operation over a few helper threads, the
// calling thread taking the first band: one code path with helpers and
// without (then the caller runs every row). Bands are whole rows, and every
// operation split so is per pixel, so the result is the same bit for bit.
//
// Design note: a frame of fewer than kSplitPixels runs on the caller alone:
// at 320 x 240 a whole tick takes some 30 us, less than waking a thread. A
// 3840 x 2160 tick takes 11 .. 13 ms on one core here, most of a 60 Hz
// frame, so large canvases share it; the helpers start at the first split,
// never on a small canvas.
class RowBands {
 public:
  static constexpr size_t kSplitPixels = size_t{1280} * 720;
  static constexpr int kMaxHelpers = 3;

  static RowBands& instance();
  ~RowBands();
  RowBands(const RowBands&) = delete;
  RowBands& operator=(const RowBands&) = delete;

  // Helper threads beside the caller, 0 .. kMaxHelpers; by default one per
  // further core the process may use, at most kMaxHelpers.
  void setHelpers(int n);
  int helpers() const;

  // Runs band(begin, end) over rows [0, rows) of a frame of `pixels` pixels,
  // returning when every band is done. band is called at most once per
  // thread and must not call run again. Allocates nothing once the helpers
  // run.
  template <class Band>
  void run(int rows, size_t pixels, const Band& band) {
    runBands(rows, pixels, [](const void* f, int b, int e) { (*static_cast<const Band*>(f))(b, e); }, &band);
  }

 private:
  using Trampoline = void (*)(const void*, int, int);
  RowBands();
  void runBands(int rows, size_t pixels, Trampoline call, const void* band);
  void helperLoop(int index, unsigned long long seen);
  void stopHelpers();

  std::mutex runMutex_;  // one split at a time
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<std::thread> threads_;
  int wanted_ = 0;
  unsigned long long generation_ = 0;
  int pending_ = 0;
  bool quit_ = false;
  // The split in hand, guarded by mutex_.
  Trampoline call_ = nullptr;
  const void* band_ = nullptr;
  int rows_ = 0;
  int bands_ = 0;
};
