#pragma once
#include <bitset>
#include <optional>

// The keys that are down now, as scan codes, as the window system knows them.
// None where it cannot be asked (the offscreen platform, Wayland): there the
// key events are all there is.
std::optional<std::bitset<256>> keysDownNow();
