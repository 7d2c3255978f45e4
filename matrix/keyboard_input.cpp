#include "matrix/keyboard_input.h"

#include <algorithm>

void KeyboardInput::push(KeyEvent event) {
  if (!acquired_) return;
  if (count_ == kBufferSize) {
    overflowed_ = true;
    return;
  }
  buffer_[static_cast<size_t>(count_++)] = event;
}

void KeyboardInput::setForeground(bool foreground) {
  foreground_ = foreground;
  if (!foreground) {
    acquired_ = false;
    count_ = 0;
  }
}

int KeyboardInput::readEvents(KeyEvent* events, int max) {
  if (!acquired_) {
    // One acquisition attempt per failed read; it succeeds only in the foreground.
    acquired_ = foreground_;
    return 0;
  }
  const int n = std::clamp(max, 0, count_);
  std::copy_n(buffer_.begin(), n, events);
  std::copy(buffer_.begin() + n, buffer_.begin() + count_, buffer_.begin());
  count_ -= n;
  overflowed_ = false;
  return n;
}
