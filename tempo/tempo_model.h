#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

#include "tempo/tempo_line.h"

// Where the tempo in force came from. The last source to set it wins.
enum class TempoSource : uint8_t { Start, Bpm, Tap, Midi, Link, Osc };

std::string_view tempoSourceName(TempoSource source);
std::optional<TempoSource> tempoSourceNamed(std::string_view name);

// The run's one tempo. Design note: a run always has one, 120 BPM with beat 0
// at the run's start until a source sets another, so that quantized presses
// and fitted clips work from the first press.
//
// Thread: the tick's only.
class Tempo {
 public:
  const TempoLine& line() const { return line_; }
  TempoSource source() const { return source_; }
  double bpm() const { return line_.bpm; }
  double beatAt(double ms) const { return line_.beatAt(ms); }
  // Counts every set, so that a watcher sees a change it did not make.
  uint64_t changes() const { return changes_; }

  // Takes line (its BPM held within 20 .. 999) from source.
  void set(TempoLine line, TempoSource source);

 private:
  TempoLine line_{};
  TempoSource source_ = TempoSource::Start;
  uint64_t changes_ = 0;
};

// The title's text of a tempo: "120.0 BPM".
std::string tempoTitle(double bpm);
