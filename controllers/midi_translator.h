#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "controllers/controller_action.h"
#include "controllers/midi_map.h"

// The MIDI map in use, and learning: while learning is on, a key pressed on
// the computer keyboard waits for the next note or control change, which is
// then bound to it (replacing what that message did) instead of being played.
//
// Thread: translate runs on the MIDI system's thread, keyPressed and the rest
// on the window's; one lock guards the map and the learning state.
class MidiTranslator {
 public:
  explicit MidiTranslator(MidiMap map = defaultMidiMap()) : map_(std::move(map)) {}

  // What the message does; none when it does nothing or learning took it.
  std::optional<ControllerAction> translate(const uint8_t* bytes, size_t size);
  // Everything the message does, in order: translate's action, kept track of
  // as a key the message's channel holds or lets go; for All Sound Off and All
  // Notes Off (CC 120 and 123, any value) first the release of every key the
  // channel holds.
  std::vector<ControllerAction> translateAll(const uint8_t* bytes, size_t size);

  void setLearning(bool on);
  bool learning() const;
  // A key went down on the computer keyboard; while learning, the next note
  // or control change is bound to it. F1 .. F12 bind their bank.
  void keyPressed(int scan);
  // The key waiting for a message, or 0.
  int armedKey() const;
  // Bindings learned since the start.
  int learnedCount() const;

  MidiMap map() const;
  void setMap(MidiMap map);

 private:
  mutable std::mutex lock_;
  MidiMap map_;
  bool learning_ = false;
  int armed_ = 0;
  int learned_ = 0;
  // Per MIDI channel, the keys its messages pressed and did not let go.
  std::array<std::bitset<256>, 16> held_{};
};
