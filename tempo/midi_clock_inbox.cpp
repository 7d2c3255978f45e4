/*
 * A queue behind one mutex: push appends until it is full, take empties it and lowers the wake
 * flag under the same lock.
 */
#include "tempo/midi_clock_inbox.h"

#include "tempo/midi_clock.h"

void MidiClockInbox::push(uint8_t status, int64_t atUs) {
  bool wake = false;
  {
    std::lock_guard guard(lock_);
    if (bytes_.size() >= kCapacity) return;
    bytes_.push_back({status, atUs});
    // Counts only the clocks that were queued: the 24th, the 48th and so on wake.
    wake = status != MidiClockFollower::kClock || ++clocks_ % 24 == 0;
    if (wake) wanted_.store(true, std::memory_order_relaxed);
  }
  if (wake && wake_) wake_();
}

void MidiClockInbox::take(std::vector<Byte>& out) {
  std::lock_guard guard(lock_);
  out.insert(out.end(), bytes_.begin(), bytes_.end());
  bytes_.clear();
  wanted_.store(false, std::memory_order_relaxed);
}
