#include "controllers/midi_translator.h"

#include "matrix/key_layout.h"

std::optional<ControllerAction> MidiTranslator::translate(const uint8_t* bytes, size_t size) {
  const std::optional<MidiMessage> m = decodeMidi(bytes, size);
  if (!m) return std::nullopt;
  std::lock_guard guard(lock_);
  // Only a press teaches: a note on or a control change at all, never the
  // note off that follows a learned press.
  if (learning_ && armed_ != 0 && m->source != MidiSource::Program && (m->source == MidiSource::Cc || m->noteOn())) {
    MidiBinding b;
    b.source = m->source;
    b.number = m->number;
    // Design note: a learned message is bound on any channel, as the default
    // map is, so a controller that changes channel keeps its pads. Bindings
    // of the same message on single channels would hide it, so they go too.
    map_.unbind(b.source, b.number);
    const int fkeyBank = bankOfFunctionKey(armed_);
    if (fkeyBank >= 0) {
      b.target = {MidiTarget::Kind::Bank, fkeyBank};
    } else if (m->source == MidiSource::Cc && (armed_ == dik::Up || armed_ == dik::Down)) {
      // Design note: a knob learned on the mix keys sets the mix level.
      b.target = {MidiTarget::Kind::Mix, 0};
    } else if (m->source == MidiSource::Cc && armed_ == kBlackoutKey) {
      // Design note: a knob learned on the blackout key sets the master level.
      b.target = {MidiTarget::Kind::Master, 0};
    } else {
      b.target = {MidiTarget::Kind::Key, armed_};
    }
    map_.bind(b);
    armed_ = 0;
    ++learned_;
    return std::nullopt;
  }
  return map_.translate(*m);
}

// Design note: the keys are told apart by the message's channel, not by the
// port it came through (every port's messages meet in one translator), so a
// panic on a channel lets go what that channel's notes and controls hold, on
// whichever port. A map line bound to CC 120 or 123 still acts after that.
std::vector<ControllerAction> MidiTranslator::translateAll(const uint8_t* bytes, size_t size) {
  constexpr int kAllSoundOff = 120;
  constexpr int kAllNotesOff = 123;
  std::vector<ControllerAction> out;
  const std::optional<MidiMessage> m = decodeMidi(bytes, size);
  if (!m) return out;
  const auto channel = static_cast<size_t>(m->channel & 15);
  if (m->source == MidiSource::Cc && (m->number == kAllSoundOff || m->number == kAllNotesOff)) {
    std::lock_guard guard(lock_);
    std::bitset<256>& held = held_[channel];
    for (int scan = 1; scan < 256; ++scan)
      if (held.test(static_cast<size_t>(scan))) out.push_back(ControllerAction::key(scan, false));
    held.reset();
  }
  const std::optional<ControllerAction> action = translate(bytes, size);
  if (!action) return out;
  if (action->kind == ControllerAction::Kind::Key) {
    std::lock_guard guard(lock_);
    held_[channel].set(static_cast<size_t>(action->value & 255), action->down);
  }
  out.push_back(*action);
  return out;
}

void MidiTranslator::setLearning(bool on) {
  std::lock_guard guard(lock_);
  learning_ = on;
  armed_ = 0;
}

bool MidiTranslator::learning() const {
  std::lock_guard guard(lock_);
  return learning_;
}

void MidiTranslator::keyPressed(int scan) {
  std::lock_guard guard(lock_);
  if (learning_ && scan > 0 && scan < kScanCodes) armed_ = scan;
}

int MidiTranslator::armedKey() const {
  std::lock_guard guard(lock_);
  return armed_;
}

int MidiTranslator::learnedCount() const {
  std::lock_guard guard(lock_);
  return learned_;
}

MidiMap MidiTranslator::map() const {
  std::lock_guard guard(lock_);
  return map_;
}

void MidiTranslator::setMap(MidiMap map) {
  std::lock_guard guard(lock_);
  map_ = std::move(map);
}
