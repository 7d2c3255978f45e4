#pragma once
#include <cstdint>

// The play state shared by slots and clip readers, with the numbers the key
// rules use. There is no state 2.
enum class PlayState : int32_t { Stopped = 0, Playing = 1, Reverse = 3, Fast = 4 };
