#pragma once
#include <memory>
#include <string>

#include "app/command_line.h"
#include "controllers/controller_input.h"
#include "controllers/midi_input.h"
#include "controllers/midi_translator.h"
#include "controllers/osc_feedback.h"
#include "controllers/osc_input.h"
#include "tempo/midi_clock_inbox.h"

class ClipMatrix;

// The controllers a run asks for on its command line: the MIDI map, MIDI
// input, OSC input and OSC feedback, all feeding one ControllerInput. The
// sources stop (their threads joined) before the input and the map go.
class ControllerSet {
 public:
  ControllerSet() = default;
  ~ControllerSet();
  ControllerSet(const ControllerSet&) = delete;
  ControllerSet& operator=(const ControllerSet&) = delete;

  // The map file of --midi-map, if any; false with the file's error.
  bool loadMap(const CommandLine& line, std::string& error);
  // The map, then OSC, its feedback and MIDI as the line asks. False with
  // error for what ends the program: a bad map file, an OSC port that cannot
  // be bound, a feedback target that cannot be resolved. MIDI that cannot be
  // opened is no error: note then says why, in one line.
  bool open(const CommandLine& line, ControllerLog* log, std::string& error, std::string& note);

  // Stops the sources: after it no message arrives.
  void stop();
  // After each tick: the feedback of what changed.
  void ticked(const ClipMatrix& matrix);
  // After each tick: the beat's feedback when a new beat began.
  void beatReached(int64_t beat);
  // Whether MIDI was asked for (the window then offers learning).
  bool midiAsked() const { return midiAsked_; }

  ControllerInput input;
  // The MIDI clock's bytes, timed on arrival, for the tempo.
  MidiClockInbox clock;
  MidiTranslator translator;
  std::unique_ptr<OscFeedback> feedback;
  std::unique_ptr<OscInput> osc;
  std::unique_ptr<MidiInput> midi;

 private:
  bool midiAsked_ = false;
};
