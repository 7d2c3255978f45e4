#include "app/frame_tick.h"

#include "matrix/clip_matrix.h"

#include <memory>
#include <vector>

#include "clips/clip_preparer.h"

uint32_t FrameTick::alternateTick = 0;

int FrameTick::poll(int max) {
  if (matrix) matrix->pollKeyboard(max);
  focusPreparation();
  return 1;
}

void FrameTick::focusPreparation() {
  if (!matrix) return;
  ClipPreparer& preparer = ClipPreparer::instance();
  const uint64_t generation = preparer.generation();
  if (matrix->currentBank == focusedBank_ && generation == focusedGeneration_) return;
  focusedBank_ = matrix->currentBank;
  focusedGeneration_ = generation;
  std::vector<std::shared_ptr<PreparedClip>> bank;
  for (int scan = 0; scan < 256; ++scan)
    if (const ClipSlot* slot = matrix->slotAt(focusedBank_, scan); slot && slot->prepared())
      bank.push_back(slot->prepared());
  preparer.focus(std::move(bank));
}

namespace {

// Pulls the slot's current picture into frame; false when the slot has no
// clip, or a clip with no picture yet (its first still being decoded), so the
// layer below shows in its place. A clip whose picture failed this once keeps
// what its layer showed.
bool pull(ClipSlot& slot, PixelFrame& frame) {
  if (slot.aviClip) {
    slot.aviClip->drawInto(frame);
    return !slot.aviClip->awaitsFirstPicture();
  }
  if (slot.movieClip) {
    slot.movieClip->drawInto(frame);
    return !slot.movieClip->awaitsFirstPicture();
  }
  return false;
}

}  // namespace

int FrameTick::composeFrame() {
  compositor.layerFrames = layerFrames;
  if (!matrix || !layerFrames) {
    compositor.compose(Composition{});
    return 1;
  }
  std::array<ClipSlot*, kChannels> channels{};
  std::array<int32_t, ClipMatrix::kEffectSlots> effects{};
  Composition c;
  c.layerCount = matrix->collectChannels(channels);
  c.effects = std::span<const int32_t>(effects.data(), static_cast<size_t>(matrix->collectEffects(effects)));
  c.blendMode = matrix->blendMode;
  c.mixLevel = matrix->mixLevel;
  c.alternateTurn = alternateTick;
  for (int position = 0; position < c.layerCount; ++position) {
    const int source = Compositor::sourceOfLayer(position, c.layerCount, c.blendMode, c.alternateTurn);
    PixelFrame* frame = (*layerFrames)[static_cast<size_t>(position)].get();
    if (source < 0 || !frame || !pull(*channels[static_cast<size_t>(source)], *frame)) continue;
    c.drawn[static_cast<size_t>(position)] = true;
    if (monitors)
      monitors->drawChannelMonitor(static_cast<unsigned>(matrix->layerChannel[static_cast<size_t>(position)]), frame);
  }
  compositor.compose(c);
  if (c.blendMode == static_cast<int32_t>(BlendMode::Alternate) && c.layerCount >= 2) ++alternateTick;
  return 1;
}
