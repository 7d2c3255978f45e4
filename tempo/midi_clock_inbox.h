#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

// MIDI clock bytes with their arrival times, handed from the MIDI system's
// thread to the tick, which fits the tempo from them. At most kCapacity wait
// (more than 2 s of clock at 999 BPM); the surplus is lost.
//
// Thread: push from any thread, take on the tick's; the wake hook is called
// outside the lock.
class MidiClockInbox {
 public:
  static constexpr size_t kCapacity = 2048;
  struct Byte {
    uint8_t status = 0;
    int64_t atUs = 0;
  };

  // Called for Start, Stop, Continue and every 24th clock, so that a loop
  // that sleeps ticks to take them; set before any source runs.
  void setWakeHook(std::function<void()> wake) { wake_ = std::move(wake); }
  void push(uint8_t status, int64_t atUs);
  // Every byte waiting, oldest first, appended to out.
  void take(std::vector<Byte>& out);
  // True from a wake until the next take: the tick has work then.
  bool wantsTake() const { return wanted_.load(std::memory_order_relaxed); }

 private:
  std::mutex lock_;
  std::vector<Byte> bytes_;
  uint64_t clocks_ = 0;
  std::function<void()> wake_;
  std::atomic<bool> wanted_{false};
};
