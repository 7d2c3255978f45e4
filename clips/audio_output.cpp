/*
 * Holds one process-wide factory for audio outputs and falls back to a silent one.
 */
#include "clips/audio_output.h"

namespace {
AudioOutputFactory& installedFactory() {
  static AudioOutputFactory factory;
  return factory;
}
}  // namespace

void setAudioOutputFactory(AudioOutputFactory factory) { installedFactory() = std::move(factory); }

std::unique_ptr<AudioOutput> makeAudioOutput() {
  // Calling an empty std::function would throw, so it is tested first.
  if (const auto& factory = installedFactory()) {
    if (auto out = factory()) return out;
  }
  return std::make_unique<NullAudioOutput>();
}
