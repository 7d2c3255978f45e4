#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>

// What the clips tell the program's loop about time: when their next picture
// is due, how many pictures were not ready in time, and a way to wake the loop
// from any thread when a picture becomes ready early.

// A clip's next picture time (clock milliseconds) when it has none coming.
inline constexpr uint32_t kNoPictureDue = std::numeric_limits<uint32_t>::max();

// Pictures that were due and not shown in time. Any thread may count.
std::atomic<uint64_t>& lateFrameCount();
inline void countLateFrames(uint64_t n = 1) { lateFrameCount().fetch_add(n, std::memory_order_relaxed); }

// The loop installs a waker that any thread may call; without one, waking does
// nothing (a run that ticks on its own schedule needs none).
void setLoopWaker(std::function<void()> waker);
void wakeLoop();
