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
    const int fkeyBank = armed_ >= dik::F1 && armed_ < dik::F10 ? armed_ - dik::F1 : -1;
    if (fkeyBank >= 0) {
      b.target = {MidiTarget::Kind::Bank, fkeyBank};
    } else if (m->source == MidiSource::Cc && (armed_ == dik::Up || armed_ == dik::Down)) {
      // Design note: a knob learned on the mix keys sets the mix level.
      b.target = {MidiTarget::Kind::Mix, 0};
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
