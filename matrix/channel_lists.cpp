// What the compositor reads of the matrix each tick: the playing channels by
// layer position and the codes of the held effect keys.
#include "matrix/clip_matrix.h"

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
