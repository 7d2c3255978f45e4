/*
 * Frames pass through a ring indexed by two counters that only grow: offer() fills the slot at
 * head, then advances it; peek() reads the slot at tail, and release() advances it. Release stores
 * paired with acquire loads make a slot's contents visible across threads. The eventfd only wakes
 * the consumer, which then checks peek() again.
 */
#include "share/frame_handover.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

FrameHandover::FrameHandover(size_t depth)
    : slots_(std::max<size_t>(depth, 1)), wakeFd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FrameHandover::~FrameHandover() {
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool FrameHandover::offer(const Surface& frame, int64_t timeNs) {
  // Numbered before the full check, so a dropped frame leaves a gap in the sequence the consumer
  // sees.
  const uint64_t sequence = offered_.fetch_add(1, std::memory_order_relaxed);
  const uint64_t head = head_.load(std::memory_order_relaxed);
  // With three slots, head 5 and tail 2 drop the frame; once tail is 3, it goes into slot 2.
  if (head - tail_.load(std::memory_order_acquire) >= slots_.size()) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  HandedFrame& slot = slots_[head % slots_.size()];
  slot.width = frame.width();
  slot.height = frame.height();
  slot.layout = frame.layout();
  slot.sequence = sequence;
  slot.timeNs = timeNs;
  const size_t rowPixels = static_cast<size_t>(std::max(frame.width(), 0));
  slot.pixels.resize(rowPixels * static_cast<size_t>(std::max(frame.height(), 0)));
  if (frame.pitch() == static_cast<int>(rowPixels * 2)) {
    if (!slot.pixels.empty()) std::memcpy(slot.pixels.data(), frame.row(0), slot.pixels.size() * 2);
  } else {
    for (int y = 0; y < frame.height(); ++y)
      std::memcpy(slot.pixels.data() + static_cast<size_t>(y) * rowPixels, frame.row(y), rowPixels * 2);
  }
  head_.store(head + 1, std::memory_order_release);
  wake();
  return true;
}

const HandedFrame* FrameHandover::peek() const {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (head_.load(std::memory_order_acquire) == tail) return nullptr;
  return &slots_[tail % slots_.size()];
}

void FrameHandover::release() {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (head_.load(std::memory_order_acquire) == tail) return;
  tail_.store(tail + 1, std::memory_order_release);
}

bool FrameHandover::waitForFrame(std::chrono::milliseconds limit) {
  // Looked at before closed(), so frames still held can be taken after close().
  if (peek()) return true;
  if (closed()) return false;
  pollfd p{wakeFd_, POLLIN, 0};
  ::poll(&p, 1, static_cast<int>(std::clamp<int64_t>(limit.count(), 0, 60'000)));
  drainWake();
  return peek() != nullptr;
}

void FrameHandover::drainWake() {
  uint64_t n;
  // One read resets the counter to zero; the next fails at once, as the descriptor is
  // non-blocking, and ends the loop.
  while (wakeFd_ >= 0 && ::read(wakeFd_, &n, sizeof n) == static_cast<ssize_t>(sizeof n)) {
  }
}

void FrameHandover::close() {
  closed_.store(true, std::memory_order_release);
  wake();
}

void FrameHandover::wake() {
  // A counter that cannot fill in any run: the write never blocks.
  const uint64_t one = 1;
  if (wakeFd_ >= 0 && ::write(wakeFd_, &one, sizeof one) < 0) {
  }
}
