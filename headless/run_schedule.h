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
};

enum class RunEnd { Finished, Exited };

// Ticks every tickMs from 0. Before the tick at T every event with t <= T not
// yet handled is handled in file order; the dumps among them are written after
// that tick. Once every event has been handled, one more tick runs. An event
// that ends the run stops everything at once: no later event, tick or dump.
RunEnd runSchedule(const std::vector<ScriptEvent>& events, uint32_t tickMs, const RunHooks& hooks);
