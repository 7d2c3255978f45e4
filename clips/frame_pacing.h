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

// A display frame at 60 a second, in milliseconds: a picture shown this long
// or longer after it was due is late.
inline constexpr double kDisplayFrameMs = 1000.0 / 60.0;

// Pictures shown a display frame or more after they were due. Any thread may
// count.
std::atomic<uint64_t>& lateFrameCount();
inline void countLateFrames(uint64_t n = 1) { lateFrameCount().fetch_add(n, std::memory_order_relaxed); }
// Pictures that were due for a display frame or more and never shown.
std::atomic<uint64_t>& skippedFrameCount();
inline void countSkippedFrames(uint64_t n = 1) { skippedFrameCount().fetch_add(n, std::memory_order_relaxed); }

// The loop installs a waker that any thread may call; without one, waking does
// nothing (a run that ticks on its own schedule needs none).
void setLoopWaker(std::function<void()> waker);
void wakeLoop();
