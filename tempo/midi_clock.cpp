#include "tempo/midi_clock.h"

#include <algorithm>
#include <cmath>

namespace {

// A whole millisecond of a time in microseconds, at or before it.
uint32_t msAtOrBefore(int64_t us) { return static_cast<uint32_t>(us / 1000); }

}  // namespace

void MidiClockFollower::restart() {
  count_ = 0;
  fitting_ = false;
}

std::optional<TempoLine> MidiClockFollower::receive(uint8_t status, int64_t atUs, const TempoLine& current) {
  switch (status) {
    case kStart:
      restart();
      baseBeat_ = 0.0;
      started_ = true;
      stopped_ = false;
      return std::nullopt;
    case kContinue:
      stopped_ = false;
      // The clocks before the pause stay counted, but not timed: the gap
      // would read as a slow clock.
      if (count_ > 0) {
        baseBeat_ += static_cast<double>(count_) / 24.0;
        count_ = 0;
      }
      started_ = true;
      return std::nullopt;
    case kStop:
      stopped_ = true;
      return std::nullopt;
    case kClock: break;
    default: return std::nullopt;
  }
  if (stopped_) return std::nullopt;
  // Design note: a clock less than a millisecond after the one before is
  // the same clock heard through a second port (a program connected to the
  // virtual port is listed among the ports as well, and JACK hands the two
  // copies over up to half a millisecond apart) and is dropped; the fastest
  // clock, at 999 BPM, comes every 2.5 ms.
  if (count_ > 0 && atUs - lastUs_ < kEchoUs) return std::nullopt;
  if (count_ > 0 && atUs - lastUs_ > kLostUs) restart();
  lastUs_ = atUs;
  if (count_ == 0 && !started_) baseBeat_ = std::round(current.beatAt(static_cast<double>(atUs) / 1000.0));
  times_[static_cast<size_t>(count_ % kRing)] = atUs;
  const int64_t index = count_++;
  if (index == 0) {
    const bool fresh = started_;
    started_ = false;
    if (fresh) {
      // The first clock after a Start is beat 0 of a run that starts anew;
      // after a Continue it is where the count left off.
      TempoLine line = current.at(msAtOrBefore(atUs));
      line.beat = baseBeat_ + (static_cast<double>(line.anchorMs) * 1000.0 - static_cast<double>(atUs)) *
                                  line.bpm / 60e6;
      return line;
    }
    return std::nullopt;
  }
  if (index == 1) runStartUs_ = times_[0];
  // Design note: the first fit waits for a second of clocks (two beats at
  // the least), the clock's own tempo shown only once jitter can no longer
  // throw it far; then a fit once a beat.
  if (!fitting_ && index + 1 >= kMinFit && atUs - runStartUs_ >= kFirstFitUs) {
    fitting_ = true;
    return fitted(atUs);
  }
  if (fitting_ && index % 24 == 0) return fitted(atUs);
  return std::nullopt;
}

TempoLine MidiClockFollower::fitted(int64_t atUs) const {
  int64_t first = count_ - 1;
  const int64_t oldest = std::max<int64_t>(0, count_ - kRing);
  while (first > oldest && (atUs - times_[static_cast<size_t>((first - 1) % kRing)] <= kFitUs || count_ - first < kMinFit))
    --first;
  const int64_t n = count_ - first;
  // Least squares of time on clock number, relative to the latest clock so
  // that the sums stay small.
  double si = 0, st = 0, sii = 0, sit = 0;
  for (int64_t k = first; k < count_; ++k) {
    const double i = static_cast<double>(k - (count_ - 1));
    const double t = static_cast<double>(times_[static_cast<size_t>(k % kRing)] - atUs);
    si += i;
    st += t;
    sii += i * i;
    sit += i * t;
  }
  const double dn = static_cast<double>(n);
  const double slope = (dn * sit - si * st) / (dn * sii - si * si);  // microseconds a clock
  const double intercept = (st - slope * si) / dn;                     // the latest clock's fitted time
  const double bpm = clampBpm(60e6 / (24.0 * slope));
  const double latestBeat = baseBeat_ + static_cast<double>(count_ - 1) / 24.0;
  const double fittedUs = static_cast<double>(atUs) + intercept;
  const uint32_t anchor = msAtOrBefore(atUs);
  return TempoLine{anchor, latestBeat + (static_cast<double>(anchor) * 1000.0 - fittedUs) * bpm / 60e6, bpm};
}

bool MidiClockFollower::checkLost(int64_t nowUs) {
  if (count_ == 0 || nowUs - lastUs_ <= kLostUs) return false;
  restart();
  return true;
}
