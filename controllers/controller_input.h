#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "controllers/controller_action.h"

class KeyboardInput;

// A command waiting for the tick, with the keyboard source's count of changes
// taken in before it: the tick applies those first, so that keys and commands
// take effect in the order they came.
struct QueuedCommand {
  ControllerAction action;
  uint64_t keysBefore = 0;
};

// Where the controllers' messages are handed to the performance. Key changes
// go straight into the keyboard source, into its buffer of 20, as the
// keyboard's own do; the rest waits here for the tick, which takes it and
// calls the functions the keys and F-keys call. What finds the buffer or the
// command queue full waits here too, in order behind what came before it,
// and moves on after each tick's read (refill): a controller's release is
// never lost, however fast its messages come.
//
// Thread: deliver may be called from any thread (the MIDI system's, the OSC
// server's, the window's); attach and takeCommands on the tick's thread. The
// lock is held only to copy a few words; the wake hook is called after it is
// let go.
class ControllerInput {
 public:
  static constexpr int kCommandQueue = 64;

  // The keyboard source to feed; null while there is none (before the
  // application object is built and after it is gone).
  void attach(KeyboardInput* source);
  // Called after each delivery, so that a loop that sleeps can wake for the
  // next tick. Set before any source runs.
  void setWakeHook(std::function<void()> wake) { wake_ = std::move(wake); }

  // Actions waiting behind a full buffer or queue, at most; beyond, an action
  // is lost (a flood of a minute at 1,000 a second fits).
  static constexpr size_t kBacklog = 1 << 16;

  // True when the action was taken in: a key change by the keyboard source,
  // anything else by the queue (64 between two ticks), or either by the
  // backlog behind them; false with no source or the backlog full.
  bool deliver(const ControllerAction& action);
  // The actions without a key, oldest first; removes them.
  int takeCommands(std::span<QueuedCommand> out);
  // After the tick has read the source: the backlog, oldest first, into the
  // room the read made, up to the first that still finds no room.
  void refill();
  // True when commands or a backlog wait for the tick.
  bool hasCommands();

  uint64_t keysDelivered() const { return keysDelivered_.load(std::memory_order_relaxed); }
  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  // Into the source or the queue now; false when it has no room. Under lock_.
  bool takeNow(const ControllerAction& action);

  std::mutex lock_;
  KeyboardInput* source_ = nullptr;
  std::array<QueuedCommand, kCommandQueue> queue_{};
  int count_ = 0;
  std::deque<ControllerAction> backlog_;
  std::function<void()> wake_;
  std::atomic<uint64_t> keysDelivered_{0};
  std::atomic<uint64_t> dropped_{0};
};

// Where the controllers' raw messages are told once they reached the
// performance, so that it can be recorded. Called from the sources' threads.
class ControllerLog {
 public:
  virtual ~ControllerLog() = default;
  virtual void midiMessage(std::span<const uint8_t> bytes) = 0;
  virtual void oscMessage(const std::string& address, std::span<const int> args) = 0;
};
