#include "window/keyboard_state.h"

// Built without X11: no window system to ask.
std::optional<std::bitset<256>> keysDownNow() { return std::nullopt; }
