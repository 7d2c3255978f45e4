/*
 * Splits a range of rows into contiguous bands, runs the first on the calling thread and the rest
 * on helper threads, and returns once they have finished. runBands publishes a split under mutex_
 * and raises generation_; helperLoop wakes on that change, runs its band and lowers pending_, the
 * last one waking the caller. runMutex_ admits one split or resize at a time and is taken before
 * mutex_, so a band must not start another split itself.
 */
#include "compositor/row_bands.h"

#include <sched.h>

#include <algorithm>

namespace {

int coresOfProcess() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  // hardware_concurrency may report 0, hence the floor of 1.
  return n > 0 ? n : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

RowBands& RowBands::instance() {
  static RowBands bands;
  return bands;
}

RowBands::RowBands() : wanted_(std::clamp(coresOfProcess() - 1, 0, kMaxHelpers)) {}

RowBands::~RowBands() { stopHelpers(); }

void RowBands::setHelpers(int n) {
  std::lock_guard<std::mutex> run(runMutex_);
  stopHelpers();
  std::lock_guard<std::mutex> l(mutex_);
  wanted_ = std::clamp(n, 0, kMaxHelpers);
}

int RowBands::helpers() const {
  std::lock_guard<std::mutex> l(mutex_);
  return wanted_;
}

// Joining happens outside mutex_, which helpers need in order to see quit_. Clearing quit_
// afterwards lets a later split start new threads.
void RowBands::stopHelpers() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::lock_guard<std::mutex> l(mutex_);
  quit_ = false;
}

void RowBands::runBands(int rows, size_t pixels, Trampoline call, const void* band) {
  if (rows <= 0) return;
  std::lock_guard<std::mutex> run(runMutex_);
  int helpers = 0;
  {
    std::lock_guard<std::mutex> l(mutex_);
    helpers = pixels < kSplitPixels ? 0 : std::min(wanted_, rows - 1);
  }
  if (helpers <= 0) {
    call(band, 0, rows);
    return;
  }
  if (static_cast<int>(threads_.size()) < helpers) {
    unsigned long long now = 0;
    {
      std::lock_guard<std::mutex> l(mutex_);
      now = generation_;
    }
    // A helper starts from the split before this one, so it takes this one
    // however late it gets to run.
    for (int i = static_cast<int>(threads_.size()); i < helpers; ++i)
      threads_.emplace_back([this, i, now] { helperLoop(i, now); });
  }
  const int bands = helpers + 1;
  {
    std::lock_guard<std::mutex> l(mutex_);
    call_ = call;
    band_ = band;
    rows_ = rows;
    bands_ = bands;
    pending_ = helpers;
    ++generation_;
  }
  work_.notify_all();
  call(band, 0, rows / bands);
  std::unique_lock<std::mutex> l(mutex_);
  // Helpers use the caller's band object, so it must outlive this wait.
  done_.wait(l, [this] { return pending_ == 0; });
  call_ = nullptr;
  band_ = nullptr;
}

void RowBands::helperLoop(int index, unsigned long long seen) {
  for (;;) {
    Trampoline call = nullptr;
    const void* band = nullptr;
    int begin = 0, end = 0;
    {
      std::unique_lock<std::mutex> l(mutex_);
      work_.wait(l, [&] { return quit_ || generation_ != seen; });
      if (quit_) return;
      seen = generation_;
      // A split with fewer bands than helpers leaves the later ones out.
      if (index + 1 >= bands_) continue;
      call = call_;
      band = band_;
      // Neighbouring bands share the same rounded bound, leaving no gap: 10 rows in 4 bands give
      // 0..2, 2..5, 5..7 and 7..10, ends excluded.
      begin = rows_ * (index + 1) / bands_;
      end = rows_ * (index + 2) / bands_;
    }
    call(band, begin, end);
    std::lock_guard<std::mutex> l(mutex_);
    if (--pending_ == 0) done_.notify_all();
  }
}
