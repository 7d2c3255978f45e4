#pragma once
#include <cstdint>

// One key change: the key's scan code, and whether it went down or up.
struct KeyEvent {
  uint8_t scan = 0;
  bool down = false;
  bool operator==(const KeyEvent&) const = default;
};
