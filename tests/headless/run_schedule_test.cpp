#include <gtest/gtest.h>

#include <functional>

#include "headless/run_schedule.h"

namespace {

// One event per text: "k" a key change, "x" the exit command (menu 105),
// "s" a state dump, each at the time given.
std::vector<ScriptEvent> script(const std::vector<std::pair<uint32_t, char>>& lines) {
  std::vector<ScriptEvent> events;
  for (const auto& [t, what] : lines) {
    ScriptEvent e;
    e.t = t;
    e.kind = what == 's' ? ScriptEvent::Kind::State : what == 'x' ? ScriptEvent::Kind::Menu : ScriptEvent::Kind::Key;
    if (what == 'x') e.menu = 105;
    events.push_back(e);
  }
  return events;
}

// The run as a trace: "@T" the clock set, "hN" event N handled, "T" a tick,
// "dN" dump N written.
struct Trace {
  std::string text;
  bool idle = false;
  int stopAfterTicks = -1;  // a stop signal once this many ticks ran
  std::function<uint64_t(uint64_t)> tickTime;
  RunEnd end = RunEnd::Finished;
  int ticks() const {
    int n = 0;
    for (size_t at = text.find("T "); at != std::string::npos; at = text.find("T ", at + 1)) ++n;
    return n;
  }

  void run(const std::vector<ScriptEvent>& events, uint32_t tickMs) {
    auto index = [&events](const ScriptEvent& e) { return std::to_string(&e - events.data()); };
    RunHooks hooks;
    hooks.setClock = [this](uint32_t now) { text += "@" + std::to_string(now) + " "; };
    hooks.handle = [this, index](const ScriptEvent& e) {
      text += "h" + index(e) + " ";
      return e.kind == ScriptEvent::Kind::Menu && e.menu == 105;
    };
    hooks.tick = [this](uint32_t) { text += "T "; };
    hooks.dump = [this, index](const ScriptEvent& e) { text += "d" + index(e) + " "; };
    hooks.idle = [this] { return idle; };
    if (stopAfterTicks >= 0) hooks.stop = [this] { return ticks() >= stopAfterTicks; };
    hooks.tickTime = tickTime;
    end = runSchedule(events, tickMs, hooks);
    if (!text.empty()) text.pop_back();
  }
};

}  // namespace

TEST(RunSchedule, EventsBeforeTheirTickDumpsAfterItThenOneMoreTick) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, char>> lines;
    uint32_t tickMs;
    const char* trace;
    RunEnd end;
  };
  const Case cases[] = {
      {"no events: the first tick and one more", {}, 10, "@0 T @10 T", RunEnd::Finished},
      {"a dump between changes at one time sees both", {{0, 'k'}, {0, 's'}, {0, 'k'}}, 10, "@0 h0 h2 T d1 @10 T",
       RunEnd::Finished},
      {"times between ticks wait for the next tick",
       {{3, 'k'}, {10, 'k'}, {11, 's'}, {25, 'k'}},
       10,
       "@0 T @10 h0 h1 T @20 T d2 @30 h3 T @40 T",
       RunEnd::Finished},
      {"another tick length", {{0, 'k'}, {7, 's'}}, 7, "@0 h0 T @7 T d1 @14 T", RunEnd::Finished},
      {"the exit stops at once: no later event, tick or dump",
       {{0, 'k'}, {15, 's'}, {15, 'x'}, {15, 'k'}, {40, 's'}},
       10,
       "@0 h0 T @10 T @20 h2",
       RunEnd::Exited},
      {"the exit as the first event", {{0, 'x'}, {0, 's'}}, 10, "@0 h0", RunEnd::Exited},
  };
  for (const Case& c : cases) {
    Trace trace;
    trace.run(script(c.lines), c.tickMs);
    EXPECT_EQ(trace.text, c.trace) << c.what;
    EXPECT_EQ(trace.end, c.end) << c.what;
  }
}

TEST(RunSchedule, IdleTicksUpToTheNextEventArePassedOver) {
  const auto events = script({{0, 'k'}, {1005, 's'}, {1005, 'k'}});
  Trace busy;
  busy.run(events, 10);
  // 0, 10, ..., 1010 and the one more at 1020.
  EXPECT_EQ(std::count(busy.text.begin(), busy.text.end(), 'T'), 103);
  EXPECT_NE(busy.text.find("@1010 h2 T d1 @1020 T"), std::string::npos);

  Trace idle;
  idle.idle = true;
  idle.run(events, 10);
  EXPECT_EQ(idle.text, "@0 h0 T @1010 h2 T d1 @1020 T");
}

TEST(RunSchedule, TheLatestTimeStaysOnTheClock) {
  const auto events = script({{2147483647u, 's'}});
  Trace trace;
  trace.idle = true;
  trace.run(events, 60000);
  // The first tick at or after 2^31 - 1 is 35792 * 60000; one more follows.
  EXPECT_EQ(trace.text, "@0 T @2147520000 T d0 @2147580000 T");
}

// A stop signal ends the run where it is seen, as the exit command does: no
// later event, tick or dump.
TEST(RunSchedule, AStopEndsTheRunBeforeTheNextTicksEvents) {
  const auto events = script({{0, 'k'}, {10, 's'}, {20, 'k'}, {30, 's'}});
  Trace trace;
  trace.stopAfterTicks = 2;
  trace.run(events, 10);
  EXPECT_EQ(trace.text, "@0 h0 T @10 T d1");
  EXPECT_EQ(trace.end, RunEnd::Exited);
}

// A render's ticks are its frames: each at the time its index gives, none
// passed over while idle, and the events due by each handled before it.
TEST(RunSchedule, TickTimesFromTheFrameIndexAreNeverSkipped) {
  Trace trace;
  trace.idle = true;
  trace.tickTime = [](uint64_t i) { return i * 1001 / 60; };  // 59.94 fps
  trace.run(script({{0, 'k'}, {40, 's'}, {50, 'k'}}), 10);
  EXPECT_EQ(trace.text, "@0 h0 T @16 T @33 T @50 h2 T d1 @66 T");
  EXPECT_EQ(trace.end, RunEnd::Finished);
}
