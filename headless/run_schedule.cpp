#include "headless/run_schedule.h"

#include <algorithm>

namespace {

// The first tick time at or after t.
uint64_t tickAtOrAfter(uint64_t t, uint64_t tickMs) { return (t + tickMs - 1) / tickMs * tickMs; }

}  // namespace

RunEnd runSchedule(const std::vector<ScriptEvent>& events, uint32_t tickMs, const RunHooks& hooks) {
  const uint64_t step = tickMs > 0 ? tickMs : 1;
  // Times stay below 2^31 + 2 * 60000, well inside the clock's 32 bits.
  uint64_t now = 0;
  uint64_t index = 0;
  const auto timeOf = [&](uint64_t i) { return hooks.tickTime ? hooks.tickTime(i) : i * step; };
  size_t next = 0;
  std::vector<const ScriptEvent*> dumps;
  for (;;) {
    if (hooks.stop && hooks.stop()) return RunEnd::Exited;
    hooks.setClock(static_cast<uint32_t>(now));
    for (; next < events.size() && events[next].t <= now; ++next) {
      if (events[next].isDump()) {
        dumps.push_back(&events[next]);
      } else if (hooks.handle(events[next])) {
        return RunEnd::Exited;
      }
    }
    hooks.tick(static_cast<uint32_t>(now));
    for (const ScriptEvent* d : dumps) hooks.dump(*d);
    dumps.clear();
    if (next == events.size()) break;
    now = timeOf(++index);
    // Design note: a tick with no clip playing, no key change waiting and no
    // repaint due changes nothing, so a run of them up to the next event is
    // passed over. The result is the same as ticking through it; an events
    // file whose times lie days apart then takes no longer than a short one.
    if (!hooks.tickTime && hooks.idle && hooks.idle()) {
      now = std::max(now, tickAtOrAfter(events[next].t, step));
      index = now / step;
    }
  }
  now = timeOf(++index);
  hooks.setClock(static_cast<uint32_t>(now));
  hooks.tick(static_cast<uint32_t>(now));
  return RunEnd::Finished;
}
