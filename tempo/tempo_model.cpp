/*
 * Maps tempo sources to names and back through one table, and stores a new tempo line only after
 * making its numbers finite.
 */
#include "tempo/tempo_model.h"

#include <array>
#include <cstdio>
#include <string>

namespace {

// In the order of TempoSource, whose values index it.
constexpr std::array<std::string_view, 6> kNames = {"start", "bpm", "tap", "midi", "link", "osc"};

}  // namespace

std::string_view tempoSourceName(TempoSource source) { return kNames[static_cast<size_t>(source)]; }

std::optional<TempoSource> tempoSourceNamed(std::string_view name) {
  for (size_t i = 0; i < kNames.size(); ++i)
    if (kNames[i] == name) return static_cast<TempoSource>(i);
  return std::nullopt;
}

void Tempo::set(TempoLine line, TempoSource source) {
  // A BPM that is not finite becomes 20.
  line.bpm = clampBpm(line.bpm);
  if (!std::isfinite(line.beat)) line.beat = 0.0;
  line_ = line;
  source_ = source;
  ++changes_;
}

std::string tempoTitle(double bpm) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f BPM", bpm);
  return text;
}
