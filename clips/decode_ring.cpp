#include "clips/decode_ring.h"

#include "clips/clock.h"
#include "clips/frame_pacing.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

// The program's one count of late pictures, which its figures report.
uint64_t lateFrames() { return lateFrameCount().load(std::memory_order_relaxed); }
uint64_t skippedFrames() { return skippedFrameCount().load(std::memory_order_relaxed); }

int copyPicture(const PixelFrame& src, PixelFrame& dst) {
  SurfaceLock l;
  if (!dst.lock(l)) return 0;
  const int w = src.width(), h = src.height();
  if (l.width < w || l.height < h || l.pitch < w * 2) {
    dst.unlock();
    return 0;
  }
  const size_t rowBytes = static_cast<size_t>(w) * sizeof(uint16_t);
  if (static_cast<size_t>(l.pitch) == rowBytes && static_cast<size_t>(src.pitch()) == rowBytes) {
    std::memcpy(l.pixels, src.row(0), rowBytes * static_cast<size_t>(h));
  } else {
    for (int y = 0; y < h; ++y)
      std::memcpy(reinterpret_cast<uint8_t*>(l.pixels) + static_cast<size_t>(y) * l.pitch, src.row(y), rowBytes);
  }
  dst.unlock();
  return 1;
}

// The cores this process may run on (as the window system's ideal thread
// count reads them), else the cores the machine has.
int defaultDecodeThreads() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
  if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
  return std::clamp(n, 1, 64);
}

DecodeRing::DecodeRing(RingSource& source) : source_(source), size_(canvasSize()) {
  // kAhead in the ring and one being made; the shown one joins on the first take.
  free_.resize(kAhead + 1);
  free_.reserve(kAhead + 2);
  ring_.reserve(kAhead + 2);
}

DecodeRing::~DecodeRing() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    stopping_ = true;
  }
  DecodeWorkers::instance().cancel(this);
  std::unique_lock<std::mutex> l(mutex_);
  idle_.wait(l, [this] { return !busy_; });
}

bool DecodeRing::containsKey(const Entry& e, double key, PixelLayout layout) const {
  if (e.made.picture && (!e.frame || e.frame->layout() != layout)) return false;
  return e.made.lo <= key && key < e.made.hi;
}

bool DecodeRing::shownAnswers(double key) const {
  return shownPicture_ && shown_.made.lo <= key && key < shown_.made.hi;
}

bool DecodeRing::moreWork() const {
  return !stopping_ && (wantPending_ || (hasCursor_ && static_cast<int>(ring_.size()) < kAhead));
}

bool DecodeRing::claim(double& target, int& direction, PixelLayout& layout, Entry& into) {
  if (stopping_ || busy_ || free_.empty()) return false;
  // A key the tick asked for may be answered by a step that finished since.
  if (wantPending_ && std::any_of(ring_.begin(), ring_.end(),
                                  [this](const Entry& e) { return containsKey(e, wantKey_, layout_); }))
    wantPending_ = false;
  if (wantPending_) {
    target = wantKey_;
    wantPending_ = false;
    wantInFlight_ = true;
  } else if (hasCursor_ && static_cast<int>(ring_.size()) < kAhead) {
    target = cursor_;
  } else {
    return false;
  }
  direction = direction_;
  layout = layout_;
  into = std::move(free_.back());
  free_.pop_back();
  busy_ = true;
  return true;
}

void DecodeRing::make(double target, int direction, PixelLayout layout, Entry& into) {
  // A buffer is made once, by whichever side runs the first step that needs it.
  if (!into.frame || into.frame->layout() != layout)
    into.frame = std::make_unique<PixelFrame>(size_.width, size_.height, layout);
  into.made = source_.produce(target, direction, *into.frame);
}

void DecodeRing::finish(double target, Entry&& made) {
  busy_ = false;
  wantInFlight_ = false;
  // The entry answers at least the key it was made for, so a tick that waits
  // for that key always finds it after the step.
  made.made.lo = std::min(made.made.lo, target);
  made.made.hi = std::max(made.made.hi, std::nextafter(target, std::numeric_limits<double>::infinity()));
  hasCursor_ = made.made.hasNext;
  cursor_ = made.made.next;
  ring_.push_back(std::move(made));
  idle_.notify_all();
}

bool DecodeRing::runStep(std::unique_lock<std::mutex>& l, bool* wanted) {
  double target = 0;
  int direction = 1;
  PixelLayout layout = PixelLayout::Rgb565;
  Entry into;
  if (!claim(target, direction, layout, into)) return false;
  l.unlock();
  make(target, direction, layout, into);
  l.lock();
  if (wanted) *wanted = wantInFlight_;
  finish(target, std::move(into));
  return true;
}

bool DecodeRing::step() {
  std::unique_lock<std::mutex> l(mutex_);
  bool wanted = false;
  if (!runStep(l, &wanted)) return false;
  const bool more = moreWork();
  l.unlock();
  // A tick showed the last picture in place of this one: the loop looks again
  // now rather than at its next due time.
  if (wanted) wakeLoop();
  return more;
}

bool DecodeRing::prefetch(double key, int direction, PixelLayout layout, PixelFrame& copy, Produced& made) {
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    auto hit = std::find_if(ring_.begin(), ring_.end(),
                            [&](const Entry& e) { return containsKey(e, key, layout); });
    if (hit != ring_.end()) {
      made = hit->made;
      return made.picture && copyPicture(*hit->frame, copy) == 1;
    }
    wantPending_ = true;
    wantKey_ = key;
    direction_ = direction;
    layout_ = layout;
    if (runStep(l)) continue;
    if (stopping_) return false;
    idle_.wait(l);
  }
}

void DecodeRing::seed(const PixelFrame& picture, const Produced& made) {
  std::unique_lock<std::mutex> l(mutex_);
  if (free_.empty()) return;
  Entry e = std::move(free_.back());
  free_.pop_back();
  l.unlock();
  if (!e.frame || e.frame->layout() != picture.layout())
    e.frame = std::make_unique<PixelFrame>(size_.width, size_.height, picture.layout());
  copyPicture(picture, *e.frame);
  e.made = made;
  l.lock();
  hasCursor_ = made.hasNext;
  cursor_ = made.next;
  layout_ = picture.layout();
  ring_.insert(ring_.begin(), std::move(e));
}

DecodeRing::Due DecodeRing::take(double key, int direction, PixelLayout layout, bool wait, bool waitFirst) {
  // The keys' pace, from this take and the last, for the skipped figure.
  const uint32_t nowMs = appClock().milliseconds();
  if (askedBefore_ && askedDirection_ == direction && nowMs != askedMs_ && (key - askedKey_) * direction > 0)
    keysPerMs_ = (key - askedKey_) * direction / static_cast<double>(nowMs - askedMs_);
  askedBefore_ = true;
  askedKey_ = key;
  askedMs_ = nowMs;
  askedDirection_ = direction;
  // What the last take answered with answers again while the key stays in
  // its range; a picture shown before a blank is not taken up again, as the
  // decoder said there was none since.
  if (shownPicture_ && !lastBlank_ && containsKey(shown_, key, layout)) return Due::Picture;
  if (blankValid_ && lastBlank_ && blank_.lo <= key && key < blank_.hi) return Due::NoPicture;
  DecodeWorkers& workers = DecodeWorkers::instance();
  // Without workers the tick makes every picture itself.
  if (workers.threadCount() == 0) wait = true;
  // Design note: a playing clip's first picture is not waited for either:
  // prepared ahead of the press it is there at once, and one not made yet (a
  // clip just loaded, a large source) leaves the channel empty, the layer
  // below showing, until it comes. A thumbnail or a probe waits for it.
  if (waitFirst && !shownPicture_ && !blankValid_) wait = true;
  // Design note: a tick that does not wait does not queue behind the
  // decoding side's lock either: held for a moment by a worker that the
  // machine preempted, it could stay held for milliseconds. The tick then
  // shows the last picture, as for any frame not there in time.
  std::unique_lock<std::mutex> l(mutex_, std::defer_lock);
  if (wait) {
    l.lock();
  } else if (!l.try_lock()) {
    noteMiss(key, direction, nowMs);
    return Due::Late;
  }
  for (;;) {
    auto hit = std::find_if(ring_.begin(), ring_.end(),
                            [&](const Entry& e) { return containsKey(e, key, layout); });
    if (hit != ring_.end()) {
      // Everything made before it has been passed.
      for (auto it = ring_.begin(); it != hit; ++it) free_.push_back(std::move(*it));
      // Found: a key asked for before is of no more use.
      wantPending_ = false;
      Entry e = std::move(*hit);
      ring_.erase(ring_.begin(), hit + 1);
      direction_ = direction;
      layout_ = layout;
      Due due;
      if (e.made.picture) {
        notePicture(e.made, key, direction, nowMs);
        if (shownPicture_) free_.push_back(std::move(shown_));
        shown_ = std::move(e);
        shownPicture_ = true;
        lastBlank_ = false;
        due = Due::Picture;
      } else {
        blank_ = e.made;
        blankValid_ = true;
        lastBlank_ = true;
        free_.push_back(std::move(e));
        due = Due::NoPicture;
      }
      const bool more = moreWork();
      l.unlock();
      if (more) workers.schedule(this);
      return due;
    }
    const bool wanted = (wantPending_ || wantInFlight_) && wantKey_ == key;
    if (!wanted || direction_ != direction || layout_ != layout) {
      // A jump, a turn or a decoder that fell behind: what lies ahead is of no
      // use, and the key due now is made next.
      for (Entry& e : ring_) free_.push_back(std::move(e));
      ring_.clear();
      wantPending_ = true;
      wantKey_ = key;
      direction_ = direction;
      layout_ = layout;
    }
    if (!wait) {
      l.unlock();
      workers.schedule(this);
      noteMiss(key, direction, nowMs);
      return Due::Late;
    }
    // The same step a worker runs, on this thread; or the one in flight is
    // waited for, and the key looked up again.
    if (!runStep(l)) idle_.wait(l);
  }
}

void DecodeRing::noteMiss(double key, int direction, uint32_t nowMs) {
  if (missing_ && missDirection_ == direction && (key - missKey_) * direction >= 0) return;
  missing_ = true;
  missKey_ = key;
  missMs_ = nowMs;
  missDirection_ = direction;
}

// Design note: a picture is late when it is shown a display frame or more
// after it was due, and a tick that found nothing new is no late picture by
// itself. The picture was due when the clock's key reached its edge (its
// first key going forwards, its last going backwards). Between the first
// take that missed and this one the key moves with the clock, so that moment
// follows from the two takes; a picture already due at the first miss (the
// first picture after a press or a jump) is reckoned due then. A picture is
// skipped when a tick looked for a picture in vain and the one shown next
// lies more than one picture on from the one shown before: each picture
// passed over that lasted at least three quarters of a display frame at the
// clip's pace counts. Pictures passed with none missed are passed by design:
// double speed over a 60-a-second movie, or a blend that shows the channels
// in turn.
void DecodeRing::notePicture(const Produced& made, double key, int direction, uint32_t nowMs) {
  const bool missed = missing_ && missDirection_ == direction && (key - missKey_) * direction >= 0;
  if (missed) {
    const double edge = direction > 0 ? made.lo : made.hi;
    double share = 1;
    if (std::isfinite(edge) && key != missKey_)
      share = std::clamp((key - edge) * direction / ((key - missKey_) * direction), 0.0, 1.0);
    if (static_cast<double>(nowMs - missMs_) * share >= kDisplayFrameMs - 0.5) countLateFrames();
  }
  missing_ = false;
  if (missed && hasPrevious_ && previousDirection_ == direction && keysPerMs_ > 0) {
    // A picture lasts until the next one going forwards; its keys' range
    // stands for that otherwise (a movie's last one decoded so far answers
    // only the key it was made for).
    double span = direction > 0 && previous_.hasNext ? previous_.next - previous_.t : 0;
    if (!std::isfinite(span) || span <= 1e-6) span = previous_.hi - previous_.lo;
    const double apart = (made.t - previous_.t) * direction;
    if (std::isfinite(span) && span > 1e-6 && apart > 0 && span / keysPerMs_ >= 0.75 * kDisplayFrameMs) {
      const double passed = std::round(apart / span) - 1;
      // A jump of more than a few seconds is a new place, not pictures passed.
      if (passed >= 1 && passed * span / keysPerMs_ < 2000) countSkippedFrames(static_cast<uint64_t>(passed));
    }
  }
  hasPrevious_ = true;
  previous_ = made;
  previousDirection_ = direction;
}

DecodeWorkers::DecodeWorkers() {
  queue_.reserve(64);
  inHand_.reserve(64);
}

DecodeWorkers& DecodeWorkers::instance() {
  static DecodeWorkers workers;
  return workers;
}

DecodeWorkers::~DecodeWorkers() { stopThreads(); }

void DecodeWorkers::setThreadCount(int n) {
  stopThreads();
  count_.store(std::max(0, n));
}

int DecodeWorkers::threadCount() const {
  const int n = count_.load();
  return n < 0 ? defaultDecodeThreads() : n;
}

void DecodeWorkers::stopThreads() {
  std::vector<std::thread> threads;
  {
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = true;
    threads.swap(threads_);
  }
  wake_.notify_all();
  for (std::thread& t : threads) t.join();
  std::lock_guard<std::mutex> l(mutex_);
  quit_ = false;
}

void DecodeWorkers::schedule(DecodeRing* ring) {
  const int count = threadCount();
  if (count == 0) return;
  // Called by the tick: a lock a worker holds is not waited for; the next
  // take queues the clip again.
  std::unique_lock<std::mutex> l(mutex_, std::try_to_lock);
  if (!l.owns_lock()) return;
  // Threads start with the first clip that needs them.
  while (static_cast<int>(threads_.size()) < count) threads_.emplace_back([this] { run(); });
  if (ring->cancelled_) return;
  if (ring->scheduled_) {
    ring->again_ = true;
    return;
  }
  ring->scheduled_ = true;
  ring->again_ = false;
  queue_.push_back(ring);
  wake_.notify_one();
}

void DecodeWorkers::cancel(DecodeRing* ring) {
  std::unique_lock<std::mutex> l(mutex_);
  // A worker holding it now must not queue it again when its step ends.
  ring->cancelled_ = true;
  released_.wait(l, [&] { return std::find(inHand_.begin(), inHand_.end(), ring) == inHand_.end(); });
  queue_.erase(std::remove(queue_.begin(), queue_.end(), ring), queue_.end());
  ring->scheduled_ = false;
  ring->again_ = false;
}

void lowerToDecodePriority() {
  // Design note: decoding runs below the tick. As a batch thread a worker
  // woken by the tick never preempts it (the tick that queued it finishes
  // first), and at nice 5 it has a third of the tick's share when both want
  // a core, so on a machine short of cores the tick runs when it is due and
  // the decoders fill the rest. Threads a decoder starts inherit both.
  sched_param param{};
  pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
  setpriority(PRIO_PROCESS, 0, std::max(getpriority(PRIO_PROCESS, 0), 5));
}

bool DecodeWorkers::holds(const void* ring) const {
  std::lock_guard<std::mutex> l(mutex_);
  auto same = [ring](const DecodeRing* r) { return static_cast<const void*>(r) == ring; };
  return std::any_of(queue_.begin(), queue_.end(), same) || std::any_of(inHand_.begin(), inHand_.end(), same);
}

void DecodeWorkers::run() {
  lowerToDecodePriority();
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    wake_.wait(l, [this] { return quit_ || !queue_.empty(); });
    if (quit_) return;
    DecodeRing* ring = queue_.front();
    queue_.erase(queue_.begin());
    inHand_.push_back(ring);
    ring->again_ = false;
    l.unlock();
    const bool more = ring->step();
    l.lock();
    inHand_.erase(std::find(inHand_.begin(), inHand_.end(), ring));
    if (!ring->cancelled_ && (more || ring->again_)) {
      ring->again_ = false;
      queue_.push_back(ring);
      wake_.notify_one();
    } else {
      ring->scheduled_ = false;
    }
    released_.notify_all();
  }
}
