#pragma once
// Watching code that must never wait: a guard that frees it when it got stuck
// (so a fault shows as a failed check, not a test that never ends), and FIFOs
// to get stuck on.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

// After a grace period, calls `rescue` every few milliseconds until the guard
// goes; `rescue` returns true when it found someone waiting (a reader blocked
// on a FIFO, a connection to a silent server). rescued() tells whether that
// ever happened.
class HangGuard {
 public:
  explicit HangGuard(std::function<bool()> rescue, int graceMs = 1500);
  ~HangGuard();
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;
  bool rescued() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// A FIFO at path (whatever was there goes), and the rescue that opens it for
// writing and closes it again, which wakes a reader waiting in open() or read().
void makeFifo(const std::string& path);
std::function<bool()> fifoRescue(const std::string& path);
