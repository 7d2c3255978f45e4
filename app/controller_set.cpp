/*
 * Starts the controllers a command line asks for and hands the show's ticks and beats to the OSC
 * feedback. open reads the map first, then creates feedback, OSC input and MIDI input in that
 * order, returning at the first error. Whatever was opened before an error stays in its member
 * until stop or the destructor.
 */
#include "app/controller_set.h"

#include "clips/clock.h"
#include "controllers/midi_map.h"

#include <algorithm>

ControllerSet::~ControllerSet() { stop(); }

void ControllerSet::stop() {
  // Resetting an empty pointer does nothing, so stop can run again from the destructor after an
  // explicit call.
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
    // A filter that names no port now is a mistyped option (or a file taken
    // for a port name): the run ends with the ports there are.
    if (!line.midi->empty() && !line.midiSaved) {
      // A saved filter skips this check, and so does a machine without a MIDI system; both go on
      // to MidiInput::open. The match is a case-sensitive substring: "key" finds "USB keys 1",
      // "Key" does not.
      const MidiSystem system = findMidiSystem();
      std::string listNote;
      const std::vector<std::string> ports = listMidiPorts(system, listNote);
      if (system != MidiSystem::None &&
          std::none_of(ports.begin(), ports.end(), [&](const std::string& p) { return p.find(*line.midi) != std::string::npos; })) {
        error = "--midi " + *line.midi + ": no MIDI port matches; ";
        if (ports.empty()) {
          error += "there are no MIDI ports";
        } else {
          error += "the ports are:";
          for (const std::string& p : ports) error += "\n  " + p;
        }
        return false;
      }
    }
    // Set before opening, so it stays true when midi ends up null.
    midiAsked_ = true;
    MidiInput::Options options;
    options.filter = *line.midi;
    // The callback keeps this, so midi must be gone before clock is.
    options.realtime = [this](uint8_t status) { clock.push(status, appClock().microseconds()); };
    midi = MidiInput::open(findMidiSystem(), options, translator, input, log, note);
  }
  return true;
}

void ControllerSet::ticked(const ClipMatrix& matrix) {
  if (feedback) feedback->observe(matrix);
}

void ControllerSet::beatReached(int64_t beat) {
  if (feedback) feedback->beat(beat);
}
