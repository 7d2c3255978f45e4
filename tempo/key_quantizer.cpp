/*
 * Delays key changes to beat or bar boundaries. hold() gives a change its boundary and queues it,
 * takeDue() hands over the ones reached, and nextDueMs() tells when the earliest falls. pressAt_
 * ties a release to its press: hold() and retarget() record the press boundary there, and hold()
 * reads it for the release.
 */
#include "tempo/key_quantizer.h"

#include <algorithm>
#include <cmath>

namespace {

// Beat positions come from sums of doubles: a tick on a boundary may read a
// hair before it.
constexpr double kEpsilon = 1e-7;

}  // namespace

std::optional<QuantizeMode> quantizeModeNamed(std::string_view name) {
  if (name == "off") return QuantizeMode::Off;
  if (name == "beat") return QuantizeMode::Beat;
  if (name == "bar") return QuantizeMode::Bar;
  return std::nullopt;
}

std::string_view quantizeModeName(QuantizeMode mode) {
  switch (mode) {
    case QuantizeMode::Off: return "off";
    case QuantizeMode::Beat: return "beat";
    case QuantizeMode::Bar: return "bar";
  }
  return "off";
}

KeyQuantizer::KeyQuantizer() {
  held_.reserve(kMaxHeld);
  // Far below any real beat, so a release with no recorded press just takes the next boundary.
  std::fill(std::begin(pressAt_), std::end(pressAt_), -1e300);
}

double KeyQuantizer::boundaryAtOrAfter(double beat, double unit) {
  // With unit 4, beat 5 gives 8, while 4.0000001 still gives 4 because the epsilon absorbs the
  // excess.
  return std::ceil(beat / unit - kEpsilon) * unit;
}

bool KeyQuantizer::hold(uint8_t scan, bool down, QuantizeMode mode, double beatNow) {
  if (mode == QuantizeMode::Off || held_.size() >= kMaxHeld) return false;
  const double unit = unitOf(mode);
  double at = boundaryAtOrAfter(beatNow, unit);
  // In beat mode a press at 2.3 waits for 3; its release at 2.6 would also land on 3 and is pushed
  // to 4.
  if (down) pressAt_[scan] = at;
  else at = std::max(at, pressAt_[scan] + unit);
  held_.push_back({scan, down, at});
  return true;
}

void KeyQuantizer::takeDue(double beatNow, std::vector<HeldKey>& out) {
  // Compacts in place: kept never passes the element being read, so the waiting changes keep their
  // order.
  auto kept = held_.begin();
  for (const HeldKey& h : held_) {
    if (h.beat <= beatNow + kEpsilon) out.push_back(h);
    else *kept++ = h;
  }
  held_.erase(kept, held_.end());
}

void KeyQuantizer::takeAll(std::vector<HeldKey>& out) {
  out.insert(out.end(), held_.begin(), held_.end());
  held_.clear();
}

void KeyQuantizer::retarget(QuantizeMode mode, double beatNow) {
  const double unit = unitOf(mode);
  const double next = boundaryAtOrAfter(beatNow, unit);
  for (size_t i = 0; i < held_.size(); ++i) {
    HeldKey& h = held_[i];
    const bool pressBefore = !h.down && std::any_of(held_.begin(), held_.begin() + static_cast<long>(i),
                                                    [&](const HeldKey& p) { return p.down && p.scan == h.scan; });
    const double latest = next + (pressBefore ? unit : 0.0);
    // Changes only move earlier, never later. A release whose press is still queued ahead of it is
    // allowed one more unit, so the two do not fall together.
    if (h.beat > latest + kEpsilon) h.beat = latest;
    if (h.down) pressAt_[h.scan] = h.beat;
  }
}

uint32_t KeyQuantizer::nextDueMs(const TempoLine& line) const {
  if (held_.empty()) return kNoneDue;
  double earliest = held_.front().beat;
  for (const HeldKey& h : held_) earliest = std::min(earliest, h.beat);
  // Rounded up so that a tick at that millisecond is not short of the boundary.
  const double ms = std::ceil(line.msOfBeat(earliest) - kEpsilon);
  if (ms <= 0) return 0;
  // One below kNoneDue, so a very distant boundary is not read as nothing waiting.
  if (ms >= static_cast<double>(kNoneDue)) return kNoneDue - 1;
  return static_cast<uint32_t>(ms);
}
