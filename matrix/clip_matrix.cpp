/*
 * Places the fixed keys' slots in the banks, passes keyboard events on to the key rules and
 * empties channels. pollKeyboard offers each event to the key gate first, then to keyDown or
 * keyUp, which look up the slots placed by registration. The slots are owned by slots or retired_,
 * while channelClip holds bare pointers to them, so a channel must be emptied before its clip is
 * destroyed.
 */
#include "matrix/clip_matrix.h"

#include <algorithm>

#include "matrix/matrix_host.h"

ClipMatrix::ClipMatrix(MatrixHost* host, SlotHost* slotHost, LoaderHost* loaderHost)
    : host_(host), slotHost_(slotHost), loaderHost_(loaderHost) {}

ClipMatrix::~ClipMatrix() {
  // Channels only borrow slots; forget them before the slots go.
  channelClip = {};
  retired_.clear();
  for (auto& bank : slots)
    for (auto& slot : bank) slot.reset();
  keyboard.reset();
}

int ClipMatrix::registerModifier(int scan, int32_t value) {
  for (auto& bank : slots) {
    auto slot = newSlot();
    slot->setModifier(value);
    // The assignment destroys any slot the key held. The fixed keys' scan codes lie outside the
    // four rows, so startKey puts none of their slots on a channel.
    bank[static_cast<size_t>(scan & 255)] = std::move(slot);
  }
  return 1;
}

int ClipMatrix::registerControl(int scan) {
  for (auto& bank : slots) {
    auto slot = newSlot();
    slot->setControl();
    // With loops set, keyUp flips latched instead of calling stopKey: the first press and release
    // latch Caps Lock, the second unlatch it.
    if (scan == dik::Capital) slot->loops = true;
    bank[static_cast<size_t>(scan & 255)] = std::move(slot);
  }
  return 1;
}

void ClipMatrix::registerFixedKeys() {
  registerModifier(dik::LControl, static_cast<int32_t>(EffectCode::Invert));
  registerModifier(dik::RControl, static_cast<int32_t>(EffectCode::Invert));
  registerModifier(dik::Space, static_cast<int32_t>(EffectCode::Quad));
  registerModifier(dik::Tab, static_cast<int32_t>(BlendMode::Difference));
  registerModifier(dik::LShift, static_cast<int32_t>(BlendMode::Alternate));
  registerModifier(dik::RShift, static_cast<int32_t>(BlendMode::Alternate));
  registerModifier(dik::Return, static_cast<int32_t>(BlendMode::CrossFade));
  registerModifier(dik::Back, static_cast<int32_t>(EffectCode::Echo));
  for (int scan = dik::F1; scan <= dik::F10; ++scan) registerControl(scan);
  registerControl(dik::F11);
  registerControl(dik::F12);
  registerControl(dik::Left);
  registerControl(dik::Right);
  registerControl(dik::Up);
  registerControl(dik::Down);
  registerControl(dik::Capital);
}

int ClipMatrix::createKeyboard(std::unique_ptr<KeyboardInput> source) {
  keyboard = std::move(source);
  if (keyboard) keyboard->init();  // a source that failed to open simply delivers nothing
  return 1;
}

int ClipMatrix::pollKeyboard(int max) {
  if (!keyboard) return 0;
  std::array<KeyEvent, KeyboardInput::kBufferSize> events;
  const int n = keyboard->readEvents(events.data(), std::clamp(max, 0, KeyboardInput::kBufferSize));
  for (int i = 0; i < n; ++i) {
    if (keyGate && keyGate->takes(events[static_cast<size_t>(i)])) continue;
    if (events[static_cast<size_t>(i)].down) {
      keyDown(events[static_cast<size_t>(i)].scan);
    } else {
      keyUp(events[static_cast<size_t>(i)].scan);
    }
  }
  // Events the gate took count too: five read with two taken gives 5.
  return n;
}

bool ClipMatrix::isOnChannel(const ClipSlot* slot) const {
  for (const ClipSlot* c : channelClip)
    if (c && c == slot) return true;
  return false;
}

void ClipMatrix::highlight(int keyIndex, bool on) {
  if (host_ && keyIndex >= 0) host_->highlightKey(static_cast<unsigned>(keyIndex), on);
}

// The tag is read before it is zeroed, as it names the key to unlight: 0x21000 is bank 2, scan 16,
// key index 10. The channel is emptied before releaseIfRetired, which may destroy the slot.
void ClipMatrix::takeOffChannel(int channel) {
  ClipSlot* o = channelClip[static_cast<size_t>(channel)];
  if (!o) return;
  highlight(keyIndexOfScan(scanOfTag(o->keyTag)), false);
  o->playState = PlayState::Stopped;
  o->applyState();
  o->keyTag = 0;
  channelClip[static_cast<size_t>(channel)] = nullptr;
  releaseIfRetired(o);
}
