#pragma once
#include <functional>

class RunStats;

struct LoopOptions {
  // The design's continuous loop: a tick whenever no event waits.
  bool busy = false;
  // Where the live line's figures come from; none: no live line.
  const RunStats* liveStats = nullptr;
  // Asked before each round: true to begin the normal shutdown (a stop signal).
  std::function<bool()> stopWanted;
  std::function<void()> stop;
};

// The program's loop: everything pending is processed without waiting; then a
// frame tick runs, in the continuous loop whenever nothing is left, otherwise
// only when the application has work due (AppState::nextTickDueMs), and until
// then the loop sleeps in the event dispatcher: any event, the timer of the
// next due picture or a wakeLoop() from another thread ends the sleep. A modal
// dialog, box or menu runs its own loop inside a handler; ModalTicks ticks
// through it the same way, so the show never stops. Ends once finished()
// says so.
void runMessageLoop(const std::function<bool()>& finished, const LoopOptions& options = {});

// Runs f on the window's thread, later, from its event loop or a modal one
// running inside it; safe from any thread.
void runLater(std::function<void()> f);
