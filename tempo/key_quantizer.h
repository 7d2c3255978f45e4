#pragma once
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tempo/tempo_line.h"

enum class QuantizeMode : uint8_t { Off, Beat, Bar };
std::optional<QuantizeMode> quantizeModeNamed(std::string_view name);
std::string_view quantizeModeName(QuantizeMode mode);

// A key change put off to a beat (or bar) boundary.
struct HeldKey {
  uint8_t scan = 0;
  bool down = false;
  double beat = 0.0;  // the boundary it takes effect at
};

// The clip keys' presses and releases while quantize is on: each waits for the
// next boundary of its unit (1 beat or a bar of 4) at or after the moment it
// was read, and is let go by the first tick at or past that boundary, in the
// order the changes came. Boundaries are beat positions, so a tempo that
// changes meanwhile moves them with it.
//
// Design note: a release takes effect no sooner than one unit after its own
// press did, so a key tapped between two beats plays for one beat instead of
// starting and stopping in the same tick. At most kMaxHeld changes wait; one
// more takes effect at once rather than being lost (a lost release would
// leave a clip playing).
class KeyQuantizer {
 public:
  static constexpr size_t kMaxHeld = 256;
  static constexpr uint32_t kNoneDue = UINT32_MAX;

  KeyQuantizer();

  // Puts the change off; false when it is to take effect now instead (mode
  // Off, or no room).
  bool hold(uint8_t scan, bool down, QuantizeMode mode, double beatNow);
  // Moves the changes due at beatNow (its boundary reached) to out, oldest
  // first, and keeps the rest in order.
  void takeDue(double beatNow, std::vector<HeldKey>& out);
  // Every change, in order (quantize turned off).
  void takeAll(std::vector<HeldKey>& out);
  // After the tempo jumped (a new phase): no change waits longer than the
  // next boundary, a release one unit after its press.
  void retarget(QuantizeMode mode, double beatNow);
  // The whole millisecond of the earliest boundary a change waits for on
  // line; kNoneDue with none waiting.
  uint32_t nextDueMs(const TempoLine& line) const;
  size_t held() const { return held_.size(); }

  static double unitOf(QuantizeMode mode) { return mode == QuantizeMode::Bar ? kQuantum : 1.0; }
  // The first boundary of unit at or after beat.
  static double boundaryAtOrAfter(double beat, double unit);

 private:
  std::vector<HeldKey> held_;
  // The boundary of the latest press of each key, for its release.
  double pressAt_[256];
};
