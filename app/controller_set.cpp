#include "app/controller_set.h"

#include "controllers/midi_map.h"

ControllerSet::~ControllerSet() { stop(); }

void ControllerSet::stop() {
  midi.reset();
  osc.reset();
  feedback.reset();
}

bool ControllerSet::loadMap(const CommandLine& line, std::string& error) {
  if (!line.midiMap) return true;
  MidiMapFile file = readMidiMapFile(*line.midiMap);
  if (!file.ok()) {
    error = file.error;
    return false;
  }
  translator.setMap(std::move(file.map));
  return true;
}

bool ControllerSet::open(const CommandLine& line, ControllerLog* log, std::string& error, std::string& note) {
  if (!loadMap(line, error)) return false;
  if (line.oscFeedback) {
    feedback = OscFeedback::open(*line.oscFeedback, error);
    if (!feedback) return false;
  }
  if (line.oscPort) {
    osc = OscInput::open(*line.oscPort, line.oscAny, input, log, error);
    if (!osc) return false;
  }
  if (line.midi) {
    midiAsked_ = true;
    MidiInput::Options options;
    options.filter = *line.midi;
    midi = MidiInput::open(findMidiSystem(), options, translator, input, log, note);
  }
  return true;
}

void ControllerSet::ticked(const ClipMatrix& matrix) {
  if (feedback) feedback->observe(matrix);
}
