#pragma once
#include <array>
#include <cstddef>

#include "matrix/key_event.h"

// The source of key changes that the matrix polls once per tick. Whatever
// feeds it (the window's keyboard, a script, a test) pushes changes in the
// order they happened; it holds at most 20 between two reads and loses the
// surplus, and delivers nothing of what happened while it was not acquired.
class KeyboardInput {
 public:
  static constexpr int kBufferSize = 20;

  virtual ~KeyboardInput() = default;

  // Opens the source; true when it delivers events.
  virtual bool init() { return true; }

  // A change of a key, as the device reports it. Dropped while the source is
  // not acquired and once the buffer holds 20 changes (the oldest are kept).
  void push(KeyEvent event);
  // The window became active or inactive. Losing the foreground unacquires the
  // source at once; getting it back lets the next read acquire it.
  void setForeground(bool foreground);

  // Fills up to max events, oldest first, and removes them from the buffer.
  // A read while unacquired tries to acquire and delivers nothing.
  int readEvents(KeyEvent* events, int max);

  bool acquired() const { return acquired_; }
  bool overflowed() const { return overflowed_; }

 private:
  std::array<KeyEvent, kBufferSize> buffer_{};
  int count_ = 0;
  bool acquired_ = true;
  bool foreground_ = true;
  bool overflowed_ = false;
};
