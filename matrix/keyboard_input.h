#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "matrix/key_event.h"

// The source of key changes that the matrix polls once per tick. Whatever
// feeds it (the window's keyboard, a controller, a script, a test) pushes
// changes in the order they happened; it holds at most 20 between two reads
// and loses the surplus. What the keyboard changes while the source is not
// acquired is never delivered; a controller's changes are, since a controller
// plays while the window is in the background.
//
// Thread: push, pushFromController, setForeground and readEvents may be called
// from any thread; a small lock keeps the buffer whole and in order. The
// matrix reads it on the tick's thread.
class KeyboardInput {
 public:
  static constexpr int kBufferSize = 20;

  virtual ~KeyboardInput() = default;

  // Opens the source; true when it delivers events.
  virtual bool init() { return true; }

  // A change of a key, as the device reports it. Dropped while the source is
  // not acquired and once the buffer holds 20 changes (the oldest are kept).
  // True when the source took it in.
  bool push(KeyEvent event);
  // A change from a controller: the same buffer and bound, whatever the
  // foreground. True when the source took it in.
  bool pushFromController(KeyEvent event);
  // The window became active or inactive. Losing the foreground unacquires the
  // source at once and forgets the keyboard's changes not yet read; getting it
  // back lets the next read acquire it.
  void setForeground(bool foreground);
  // One acquisition attempt, as a failed read makes it: it succeeds only in
  // the foreground. True when the source is acquired afterwards.
  bool acquire();

  // Fills up to max events, oldest first, and removes them from the buffer.
  // A read while unacquired tries to acquire and delivers only the
  // controllers' changes.
  int readEvents(KeyEvent* events, int max);

  bool acquired() const;
  bool overflowed() const;
  // Changes held and not yet read.
  int pending() const;
  // True when the next read has work: changes to deliver, or an acquisition
  // to make now that the window is in the foreground again.
  bool wantsRead() const;
  // Changes taken in since the start, and those gone since (read, or
  // forgotten with the foreground): a change numbered n by the first count is
  // still held while the second is at most n.
  uint64_t takenCount() const;
  uint64_t goneCount() const;

 private:
  struct Held {
    KeyEvent event;
    bool fromController = false;
  };
  bool take(Held held);

  mutable std::mutex lock_;
  std::array<Held, kBufferSize> buffer_{};
  int count_ = 0;
  uint64_t taken_ = 0;
  uint64_t gone_ = 0;
  bool acquired_ = true;
  bool foreground_ = true;
  bool overflowed_ = false;
};
