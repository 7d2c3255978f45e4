#pragma once
#include <array>
#include <cstdint>
#include <memory>

#include "clips/clip_slot.h"
#include "matrix/key_layout.h"
#include "matrix/keyboard_input.h"

class MatrixHost;
class SlotHost;

// The performance in memory: twelve banks of one slot per scan code, the slot
// playing on each channel, the held effect keys, the blend mode and the mix
// level. The key rules act on it once per tick, before the frame is composed.
class ClipMatrix {
 public:
  static constexpr int kEffectSlots = 32;

  explicit ClipMatrix(MatrixHost* host = nullptr, SlotHost* slotHost = nullptr);
  virtual ~ClipMatrix();
  ClipMatrix(const ClipMatrix&) = delete;
  ClipMatrix& operator=(const ClipMatrix&) = delete;

  // The fixed keys, each in all twelve banks.
  int registerModifier(int scan, int32_t value);
  int registerControl(int scan);
  // The 25 fixed keys in their order.
  void registerFixedKeys();

  // Takes the event source, opens it and keeps it even if opening failed.
  int createKeyboard(std::unique_ptr<KeyboardInput> source);
  // Reads up to 20 events and hands each, in order, to keyDown or keyUp.
  int pollKeyboard();

  int keyDown(int scan);
  int keyUp(int scan);
  int startKey(int scan);
  int stopKey(int scan);

  // The playing channels by layer position, bottom (the highest channel
  // number) first; sound-only movies are serviced instead of listed. Records
  // layerPosition and layerChannel.
  int collectChannels(std::array<ClipSlot*, kChannels>& out);
  // The effect codes of the held effect keys, oldest first.
  int collectEffects(std::array<int32_t, kEffectSlots>& out) const;

  // A new slot for this matrix, not yet placed on a key.
  std::unique_ptr<ClipSlot> newSlot() const { return std::make_unique<ClipSlot>(slotHost_); }
  ClipSlot* slotAt(int bank, int scan) const {
    return slots[static_cast<size_t>(bank)][static_cast<size_t>(scan & 255)].get();
  }
  // True when the slot is the clip of any channel.
  bool isOnChannel(const ClipSlot* slot) const;
  // Takes a slot off its channel: highlight off, Stopped, tag 0, channel empty.
  void takeOffChannel(int channel);

  MatrixHost* host() const { return host_; }
  SlotHost* slotHost() const { return slotHost_; }

  std::unique_ptr<KeyboardInput> keyboard;
  std::array<std::array<std::unique_ptr<ClipSlot>, kScanCodes>, kBanks> slots;
  int32_t currentBank = 0;
  std::array<ClipSlot*, kChannels> channelClip{};
  std::array<int32_t, kChannels> layerPosition{};
  std::array<int32_t, kChannels> layerChannel{};
  int32_t effectCount = 0;
  std::array<uint8_t, kEffectSlots> effectKeys{};
  int32_t blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
  uint8_t mixLevel = kMixLevelStart;

 private:
  void highlight(int keyIndex, bool on);
  void removeEffect(int scan, ClipSlot& slot);

  MatrixHost* host_;
  SlotHost* slotHost_;
};
