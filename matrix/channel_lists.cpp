// What the compositor reads of the matrix each tick: the playing channels by
// layer position and the codes of the held effect keys.
#include "matrix/clip_matrix.h"

#include <algorithm>

#include "clips/frame_pacing.h"

int ClipMatrix::collectChannels(std::array<ClipSlot*, kChannels>& out) {
  int n = 0;
  layerPosition = {};
  for (int channel = kChannels - 1; channel >= 0; --channel) {
    ClipSlot* slot = channelClip[static_cast<size_t>(channel)];
    if (!slot) continue;
    // A movie without a picture is no layer, but its sound goes on.
    if (slot->movieClip && slot->movieClip->soundOnly) {
      slot->movieClip->service();
      continue;
    }
    out[static_cast<size_t>(n)] = slot;
    layerChannel[static_cast<size_t>(n)] = channel;
    layerPosition[static_cast<size_t>(channel)] = n + 1;
    ++n;
  }
  return n;
}

int ClipMatrix::collectEffects(std::array<int32_t, kEffectSlots>& out) const {
  int m = 0;
  for (int i = 0; i < effectCount; ++i) {
    const ClipSlot* slot = slotAt(currentBank, effectKeys[static_cast<size_t>(i)]);
    int32_t value = 0;
    if (slot && slot->getModifier(value)) out[static_cast<size_t>(m++)] = value;
  }
  return m;
}

uint32_t ClipMatrix::nextPictureDueMs(uint32_t nowMs) const {
  uint32_t due = kNoPictureDue;
  int layers = 0;
  for (const ClipSlot* slot : channelClip) {
    if (!slot) continue;
    if (!(slot->movieClip && slot->movieClip->soundOnly)) ++layers;
    due = std::min(due, slot->nextDueMs(nowMs));
  }
  if (layers == 0) return due;
  // Design note: Alternate shows another channel and the echo moves its
  // history on every tick, so their look is a matter of ticks, not of the
  // clock; while they act, every tick is due, as in the continuous loop.
  if (blendMode == static_cast<int32_t>(BlendMode::Alternate) && layers >= 2) return nowMs;
  std::array<int32_t, kEffectSlots> effects{};
  const int n = collectEffects(effects);
  if (std::find(effects.begin(), effects.begin() + n, static_cast<int32_t>(EffectCode::Echo)) != effects.begin() + n)
    return nowMs;
  return due;
}
