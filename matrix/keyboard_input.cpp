/*
 * Keeps key changes in arrival order in a fixed array whose first count_ slots are live. Both push
 * paths end in take, reads remove from the front, and losing the foreground filters out the
 * keyboard's entries. Each public method locks, and between calls taken_ equals gone_ plus count_.
 */
#include "matrix/keyboard_input.h"

#include <algorithm>

// The caller must already hold lock_, which is not recursive. A refused change leaves taken_
// alone.
bool KeyboardInput::take(Held held) {
  if (count_ == kBufferSize) {
    overflowed_ = true;
    return false;
  }
  buffer_[static_cast<size_t>(count_++)] = held;
  ++taken_;
  return true;
}

bool KeyboardInput::push(KeyEvent event) {
  std::lock_guard guard(lock_);
  if (!acquired_) return false;
  return take({event, false});
}

bool KeyboardInput::pushFromController(KeyEvent event) {
  std::lock_guard guard(lock_);
  return take({event, true});
}

void KeyboardInput::setForeground(bool foreground) {
  std::lock_guard guard(lock_);
  foreground_ = foreground;
  if (!foreground) {
    acquired_ = false;
    // The device forgets what it held; the controllers' changes stay.
    const auto end = std::remove_if(buffer_.begin(), buffer_.begin() + count_,
                                    [](const Held& h) { return !h.fromController; });
    // remove_if keeps the survivors in order: of 5 held with 2 from a controller, kept is 2 and
    // gone_ rises by 3.
    const int kept = static_cast<int>(end - buffer_.begin());
    gone_ += static_cast<uint64_t>(count_ - kept);
    count_ = kept;
  }
}

bool KeyboardInput::acquire() {
  std::lock_guard guard(lock_);
  acquired_ = foreground_;
  return acquired_;
}

int KeyboardInput::readEvents(KeyEvent* events, int max) {
  std::lock_guard guard(lock_);
  if (!acquired_) {
    // One acquisition attempt per failed read; it succeeds only in the
    // foreground. While unacquired the buffer holds only controllers' changes
    // (the keyboard's are dropped at the push), and those are delivered.
    acquired_ = foreground_;
  }
  // A negative max reads nothing, and a large one stops at the live slots.
  const int n = std::clamp(max, 0, count_);
  for (int i = 0; i < n; ++i) events[i] = buffer_[static_cast<size_t>(i)].event;
  // Moves the unread rest to the front: with 5 held and 3 read, slots 3 and 4 become 0 and 1.
  std::copy(buffer_.begin() + n, buffer_.begin() + count_, buffer_.begin());
  count_ -= n;
  gone_ += static_cast<uint64_t>(n);
  overflowed_ = false;
  return n;
}

bool KeyboardInput::acquired() const {
  std::lock_guard guard(lock_);
  return acquired_;
}

bool KeyboardInput::overflowed() const {
  std::lock_guard guard(lock_);
  return overflowed_;
}

int KeyboardInput::pending() const {
  std::lock_guard guard(lock_);
  return count_;
}

bool KeyboardInput::wantsRead() const {
  std::lock_guard guard(lock_);
  return count_ > 0 || (!acquired_ && foreground_);
}

uint64_t KeyboardInput::takenCount() const {
  std::lock_guard guard(lock_);
  return taken_;
}

uint64_t KeyboardInput::goneCount() const {
  std::lock_guard guard(lock_);
  return gone_;
}
