/*
 * Sorts actions from several threads, under one lock, into three places: key changes into the
 * attached source, other actions into a fixed queue, and what finds no room into a backlog. Once
 * the tick has made room, refill moves the backlog on from its front, and takeCommands empties the
 * queue.
 */
#include "controllers/controller_input.h"

#include <algorithm>

#include "matrix/keyboard_input.h"

void ControllerInput::attach(KeyboardInput* source) {
  std::lock_guard guard(lock_);
  source_ = source;
  if (!source) {
    count_ = 0;
    backlog_.clear();
  }
}

// Both callers have checked source_ for null before the call.
bool ControllerInput::takeNow(const ControllerAction& action) {
  if (action.kind == ControllerAction::Kind::Key) {
    // The source lives as long as it is attached; the lock keeps it from
    // being detached and destroyed during the push.
    if (!source_->pushFromController({static_cast<uint8_t>(action.value & 255), action.down})) return false;
    keysDelivered_.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  if (count_ == kCommandQueue) return false;
  queue_[static_cast<size_t>(count_++)] = {action, source_->takenCount()};
  return true;
}

bool ControllerInput::deliver(const ControllerAction& action) {
  bool taken = false;
  {
    std::lock_guard guard(lock_);
    if (source_) {
      // Behind a backlog an action waits its turn, so the order holds.
      taken = backlog_.empty() && takeNow(action);
      if (!taken && backlog_.size() < kBacklog) {
        backlog_.push_back(action);
        taken = true;
      }
    }
  }
  if (!taken) dropped_.fetch_add(1, std::memory_order_relaxed);
  // An action put in the backlog counts as taken and wakes the loop as well.
  if (taken && wake_) wake_();
  return taken;
}

void ControllerInput::refill() {
  std::lock_guard guard(lock_);
  if (!source_) return;
  while (!backlog_.empty() && takeNow(backlog_.front())) backlog_.pop_front();
}

bool ControllerInput::hasCommands() {
  std::lock_guard guard(lock_);
  return count_ > 0 || !backlog_.empty();
}

int ControllerInput::takeCommands(std::span<QueuedCommand> out) {
  std::lock_guard guard(lock_);
  const int n = std::min(count_, static_cast<int>(out.size()));
  std::copy_n(queue_.begin(), n, out.begin());
  // Closes the gap, so that index 0 stays the oldest: with 5 waiting and room for 3 in out,
  // entries 3 and 4 become 0 and 1.
  std::copy(queue_.begin() + n, queue_.begin() + count_, queue_.begin());
  count_ -= n;
  return n;
}
