#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "headless/script_event.h"

// What a scripted run does at each moment of its virtual clock, apart from
// the program it drives.
struct RunHooks {
  // The virtual clock moves to now, before the events due by then.
  std::function<void(uint32_t now)> setClock;
  // One event that is not a dump; true when it ends the run (the exit command).
  std::function<bool(const ScriptEvent& event)> handle;
  std::function<void(uint32_t now)> tick;
  std::function<void(const ScriptEvent& dump)> dump;
  // True when a tick now would change nothing (optional).
  std::function<bool()> idle;
  // Asked before each tick's events: true ends the run there as the exit
  // command would (optional; a stop signal).
  std::function<bool()> stop;
  // The time of tick `index` (optional; else index * tickMs). A render's
  // ticks are its output frames, so none of them is passed over as idle.
  std::function<uint64_t(uint64_t index)> tickTime;
};

enum class RunEnd { Finished, Exited };

// Ticks every tickMs from 0. Before the tick at T every event with t <= T not
// yet handled is handled in file order; the dumps among them are written after
// that tick.
//
// Design note: "one more tick" after the last event is the tick after the one
// at which the last event was handled (or its dump written), so that a change
// made last is applied and shown once more before the shutdown. An event that
// ends the run (the exit command) stops everything at once, as closing the
// window does: no later event, tick or dump, not even a dump listed before it
// at the same time, since dumps follow their tick.
RunEnd runSchedule(const std::vector<ScriptEvent>& events, uint32_t tickMs, const RunHooks& hooks);
