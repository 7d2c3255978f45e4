#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pixels/surface.h"

// What one decoding step made for a target key: the picture (or none, when
// the decoder delivered none), the keys [lo, hi) it answers, and the key that
// follows in the direction of play.
struct Produced {
  bool picture = false;
  double lo = 0;
  double hi = 0;
  bool hasNext = false;
  double next = 0;
  // The picture's own key (a movie's time, an AVI frame's number), and for
  // movies whether no picture follows it.
  double t = 0;
  bool last = false;
};

// Copies the picture into dst, row by row at dst's pitch. 0 (dst untouched)
// when dst cannot be locked or is smaller.
int copyPicture(const PixelFrame& src, PixelFrame& dst);

// The decoding side of one clip. Only ever called by one thread at a time: a
// decode worker, or the tick itself when it waits for its due picture.
class RingSource {
 public:
  virtual ~RingSource() = default;
  // Makes the picture that answers target into out (at the canvas size in
  // out's layout). direction is +1 forwards, -1 backwards.
  virtual Produced produce(double target, int direction, PixelFrame& out) = 0;
};

// The frames one playing clip has decoded ahead, converted to the display's
// layout at the canvas size. The tick asks for the picture answering a key (the
// AVI frame number, the movie's position); the decoding side fills the ring
// from the last key asked for onwards in the direction of play.
//
// Design note: the frames live in a fixed set of buffers made once per clip
// (kAhead in the ring, one shown, one being made). A buffer belongs to one
// side at a time: the decoding side writes only a free one and then hands it
// to the ring; the tick takes the picture it shows out of the ring and gives
// the one it showed before back to the free list. Only the tick removes
// entries, so the pixels of the shown picture are read without the lock.
class DecodeRing {
 public:
  static constexpr int kAhead = 6;

  explicit DecodeRing(RingSource& source);
  // Stops: no new step starts, and one in flight is waited for.
  ~DecodeRing();
  DecodeRing(const DecodeRing&) = delete;
  DecodeRing& operator=(const DecodeRing&) = delete;

  enum class Due { Picture, NoPicture, Late };
  // Tick side. The picture answering key into shown() (Picture), the
  // decoder's word that there is none (NoPicture), or Late: not made yet,
  // and the decoding side is told to make it next (the picture is counted
  // late only if it is shown a display frame or more after it was due). With wait the tick does
  // not return Late: it makes the picture itself, or waits for the step in
  // flight, until the picture for key is there.
  // waitFirst: the first picture is waited for (a thumbnail, a probe); a
  // playing channel does not, and shows nothing until it is there.
  Due take(double key, int direction, PixelLayout layout, bool wait, bool waitFirst = true);
  // The picture the last take answered with; null before the first.
  const PixelFrame* shown() const { return shownPicture_ ? shown_.frame.get() : nullptr; }
  const Produced& shownMade() const { return shown_.made; }
  // Tick side: whether the shown picture answers key.
  bool shownAnswers(double key) const;

  // Before the clip plays, on the thread that prepares it: makes the picture
  // answering key (the step runs on this thread) and leaves it in the ring
  // for the first take; copies it into copy. False when there is none.
  bool prefetch(double key, int direction, PixelLayout layout, PixelFrame& copy, Produced& made);
  // Also before the clip plays: fills the ring ahead of what is in it, on
  // this thread.
  void fillAhead() {
    while (step()) {
    }
  }
  // Tick side, at the start: hands the ring a picture made before (the
  // clip's prepared first picture) as the answer for its keys.
  void seed(const PixelFrame& picture, const Produced& made);

  // Decoding side (a worker): one step if there is work; true when more is
  // left.
  bool step();
  // Runs fn with no step in flight and none starting until it returns.
  template <class F>
  auto withSourceIdle(F&& fn) {
    std::unique_lock<std::mutex> l(mutex_);
    idle_.wait(l, [this] { return !busy_; });
    busy_ = true;
    l.unlock();
    struct Release {
      DecodeRing* r;
      ~Release() {
        std::lock_guard<std::mutex> g(r->mutex_);
        r->busy_ = false;
        r->idle_.notify_all();
      }
    } release{this};
    return fn();
  }

 private:
  struct Entry {
    std::unique_ptr<PixelFrame> frame;
    Produced made;
  };
  // Picks the next target and takes a free buffer; false when there is no
  // work. Caller holds the lock.
  bool claim(double& target, int& direction, PixelLayout& layout, Entry& into);
  // Makes the claimed entry, outside the lock.
  void make(double target, int direction, PixelLayout layout, Entry& into);
  // Hands the made entry to the ring. Caller holds the lock.
  void finish(double target, Entry&& made);
  // One whole step, claim to finish, with the lock released while the entry is
  // made; false when there was nothing to claim. `wanted` tells whether a tick
  // was waiting for this entry. Caller holds the lock through `l`.
  bool runStep(std::unique_lock<std::mutex>& l, bool* wanted = nullptr);
  bool moreWork() const;
  bool containsKey(const Entry& e, double key, PixelLayout layout) const;

  RingSource& source_;
  const CanvasSize size_;  // the run's canvas when the ring was made
  // Every field below is guarded by mutex_, except shown_, which only the
  // tick touches.
  std::mutex mutex_;
  std::condition_variable idle_;  // a step finished
  std::vector<Entry> ring_;       // made ahead, in the order made; never past its capacity
  std::vector<Entry> free_;       // buffers no one holds
  bool busy_ = false;             // a step is in flight (a worker or the tick)
  bool stopping_ = false;
  bool wantPending_ = false;      // the tick missed: make wantKey_ next
  bool wantInFlight_ = false;     // the step in flight makes wantKey_
  double wantKey_ = 0;
  int direction_ = 1;
  PixelLayout layout_ = PixelLayout::Rgb565;
  bool hasCursor_ = false;        // the next key to make ahead
  double cursor_ = 0;
  // Guarded by the workers' mutex: in their queue or in a worker's hands, and
  // asked for again while in a worker's hands.
  bool scheduled_ = false;
  bool again_ = false;
  bool cancelled_ = false;  // going: never queued again
  // Tick only: the picture shown last, and the keys the decoder last had no
  // picture for.
  Entry shown_;
  bool shownPicture_ = false;
  Produced blank_;
  bool blankValid_ = false;
  bool lastBlank_ = false;  // the last take answered with the blank
  // Tick only: what the late and skipped figures are reckoned from (see
  // notePicture).
  void noteMiss(double key, int direction, uint32_t nowMs);
  void notePicture(const Produced& made, double key, int direction, uint32_t nowMs);
  bool missing_ = false;  // takes missed since the last new picture
  double missKey_ = 0;    // the first of them
  uint32_t missMs_ = 0;
  int missDirection_ = 0;
  bool askedBefore_ = false;  // the last take's key and clock, for the keys' pace
  double askedKey_ = 0;
  uint32_t askedMs_ = 0;
  int askedDirection_ = 0;
  double keysPerMs_ = 0;  // the keys' pace as the takes saw it; 0 until known
  bool hasPrevious_ = false;  // the picture shown before the current one
  Produced previous_;
  int previousDirection_ = 0;

  friend class DecodeWorkers;
};

// The threads that decode ahead for every playing clip. A clip with work is
// queued; a worker takes it, runs one step and queues it again while it has
// more, so the clips share the workers in turn.
class DecodeWorkers {
 public:
  static DecodeWorkers& instance();
  // 0: no workers; every picture is made by the tick that wants it.
  void setThreadCount(int n);
  int threadCount() const;
  void schedule(DecodeRing* ring);
  // Takes the ring out of the queue and waits until no worker holds it.
  void cancel(DecodeRing* ring);
  // Whether a ring at this address is queued or in a worker's hands (the
  // address is only compared, never followed).
  bool holds(const void* ring) const;
  ~DecodeWorkers();

 private:
  DecodeWorkers();
  void run();
  void stopThreads();

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable released_;
  // First in, first out; both keep their capacity, so a tick that queues a
  // clip allocates nothing once as many clips have been queued before.
  std::vector<DecodeRing*> queue_;
  std::vector<DecodeRing*> inHand_;
  std::vector<std::thread> threads_;
  bool quit_ = false;
  // Read without the lock; -1: one thread per core.
  std::atomic<int> count_{-1};
};

// Lowers the calling thread to the priority decoding runs at.
void lowerToDecodePriority();

// The thread count a run starts with: one per core the process may use.
int defaultDecodeThreads();

// Pictures shown a display frame or more after they were due, and pictures
// due for a display frame or more that were never shown, over the whole run.
uint64_t lateFrames();
uint64_t skippedFrames();
