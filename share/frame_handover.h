#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixels/surface.h"

// One frame as the producer handed it over: the canvas's 16-bit pixels in
// packed rows, its layout, its place in the producer's sequence and its time.
struct HandedFrame {
  int width = 0;
  int height = 0;
  PixelLayout layout = PixelLayout::Rgb565;
  uint64_t sequence = 0;  // 0 for the first frame offered, counting the dropped ones
  int64_t timeNs = 0;     // the producer's clock when it was offered
  std::vector<uint16_t> pixels;
};

// The bounded hand-over of presented frames from the tick to one consumer
// thread. The tick copies its frame into a free slot and goes on; it never
// waits: when the consumer still holds every slot, the frame is dropped and
// counted. The consumer takes the frames in order, one at a time, and gives
// each back when done. Single producer, single consumer; nothing is locked.
// A slot keeps its memory, so once the size stays an offer allocates nothing.
class FrameHandover {
 public:
  explicit FrameHandover(size_t depth = 3);
  ~FrameHandover();
  FrameHandover(const FrameHandover&) = delete;
  FrameHandover& operator=(const FrameHandover&) = delete;

  // Producer. Copies the frame; false (and counted) when no slot is free.
  bool offer(const Surface& frame, int64_t timeNs);

  // Consumer. The oldest frame not yet given back, or null when there is none.
  const HandedFrame* peek() const;
  // Gives back the frame peek returned; its slot is free for the producer.
  void release();
  // Waits up to the limit for a frame (or for close()); true when one is there.
  bool waitForFrame(std::chrono::milliseconds limit);
  // The descriptor that becomes readable when a frame is handed over or the
  // hand-over is closed, for a consumer that waits in its own poll loop; it
  // reads the descriptor empty with drainWake().
  int wakeFd() const { return wakeFd_; }
  void drainWake();
  // Makes the descriptor readable, as a frame would: for whoever must see
  // the consumer run again (from any thread).
  void nudge() { wake(); }

  // Either side: wakes a waiting consumer for good, so that it can end.
  void close();
  bool closed() const { return closed_.load(std::memory_order_acquire); }

  size_t depth() const { return slots_.size(); }
  uint64_t offered() const { return offered_.load(std::memory_order_relaxed); }
  // Frames the producer could not hand over: every slot was still held.
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void wake();

  std::vector<HandedFrame> slots_;
  // Frames handed over (head) and given back (tail); head - tail are held.
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<uint64_t> offered_{0};
  std::atomic<uint64_t> dropped_{0};
  std::atomic<bool> closed_{false};
  int wakeFd_ = -1;
};
