#pragma once
#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clips/clip_slot.h"
#include "matrix/key_gate.h"
#include "matrix/key_layout.h"
#include "matrix/keyboard_input.h"

class LoaderHost;
class MatrixHost;

// The check a file offered to a key gets: a FIFO, socket or device is refused
// silently without being opened; any other path gets the clip file check.
// Touches nothing but the file, so it runs on any thread.
ClipCheck checkOfferedFile(const std::string& path);
class SlotHost;

// The performance in memory: twelve banks of one slot per scan code, the slot
// playing on each channel, the held effect keys, the blend mode and the mix
// level. The key rules act on it once per tick, before the frame is composed.
class ClipMatrix {
 public:
  static constexpr int kEffectSlots = 32;

  explicit ClipMatrix(MatrixHost* host = nullptr, SlotHost* slotHost = nullptr,
                      LoaderHost* loaderHost = nullptr);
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
  // Reads up to 20 events and hands each, in order, to keyDown or keyUp,
  // unless the key gate takes it.
  int pollKeyboard() { return pollKeyboard(KeyboardInput::kBufferSize), 1; }
  // The same with at most max events (a tick that has read some already
  // reads the rest of its 20); how many were applied.
  int pollKeyboard(int max);

  int keyDown(int scan);
  int keyUp(int scan);
  // Every channel stopped, the effect list emptied, the blend mode back to the
  // one no key holds, latched keys unlatched, and every key held now let go:
  // its release, when it comes, does nothing.
  void panic();
  int startKey(int scan);
  int stopKey(int scan);

  // Filling and emptying keys.
  //
  // Design note: a performer picks banks while playing, so folders, drops and
  // clearing act on the bank on screen (currentBank) unless a bank is given;
  // the loop switch still applies to bank 0's keys.
  //
  // A new slot on [currentBank][scan], loaded with the file; true when the file
  // was accepted. A refused file leaves the key empty. A slot the key held
  // before is replaced either way; if it plays, it lives on until its channel
  // lets it go (see retiredCount).
  bool assignClip(int scan, const std::string& path);
  // The same on [bank][scan] with the file check already made off the
  // window's thread (checkOfferedFile).
  bool assignChecked(int bank, int scan, const std::string& path, const ClipCheck& check);
  // The first key without a slot among key indexes firstIndex..lastIndex of
  // the bank; 0 when all hold one.
  int firstEmptyKey(int firstIndex, int lastIndex, int bank) const;
  // The file on the first empty key of row 0..2 in the bank, with its
  // thumbnail. A full row returns false without opening the file; a refused
  // file is not tried on another key.
  bool addClipToRow(const std::string& path, int row, int bank);
  // The same over the 30 keys of rows 0, 1 and 2 of the current bank in
  // key-index order.
  bool addDroppedClip(const std::string& path);
  bool addDroppedClipToBank(const std::string& path, int bank);
  // The thumbnail of [bank][scan] under the wait cursor; the slot's thumbnail
  // maker runs one tick so the panel shows it at once.
  bool buildThumbnail(int bank, int scan);
  // Destroys the row's slots in the bank except those on a channel; true when
  // any was destroyed. Labels, loop switches and other banks stay.
  bool clearRow(int row, int bank);
  // Empties the forty performance keys of every bank. A slot that plays lives
  // on until its channel lets it go, as a replaced one does.
  void emptyEveryKey();
  // Applies a change of the row's loop switch to its bank-0 keys; turning it
  // off also takes the row's channel clip off at once. False for a row above 2.
  bool setRowLoop(int row, bool on);

  // The playing channels by layer position, bottom (the highest channel
  // number) first; sound-only movies are serviced instead of listed. Records
  // layerPosition and layerChannel.
  int collectChannels(std::array<ClipSlot*, kChannels>& out);
  // The effect codes of the held effect keys, oldest first.
  int collectEffects(std::array<int32_t, kEffectSlots>& out) const;
  // The first clock millisecond after nowMs at which a tick would compose a
  // different picture: the earliest next picture of the channels' clips, or
  // nowMs while every tick changes it (Alternate over two layers or more, the
  // echo over any); kNoPictureDue when nothing plays.
  uint32_t nextPictureDueMs(uint32_t nowMs) const;

  // A new slot for this matrix, not yet placed on a key.
  std::unique_ptr<ClipSlot> newSlot() const { return std::make_unique<ClipSlot>(slotHost_); }
  ClipSlot* slotAt(int bank, int scan) const {
    return slots[static_cast<size_t>(bank)][static_cast<size_t>(scan & 255)].get();
  }
  // True when the slot is the clip of any channel.
  bool isOnChannel(const ClipSlot* slot) const;
  // Takes a slot off its channel: highlight off, Stopped, tag 0, channel empty.
  void takeOffChannel(int channel);

  // Slots that a key lost while they played on a channel; each is destroyed
  // when its channel lets it go.
  size_t retiredCount() const { return retired_.size(); }

  MatrixHost* host() const { return host_; }
  LoaderHost* loaderHost() const { return loaderHost_; }
  // The loader's host may come after the matrix, as the start-up builds it.
  void setLoaderHost(LoaderHost* host) { loaderHost_ = host; }
  SlotHost* slotHost() const { return slotHost_; }

  // The bank the performer has selected: currentBank, except while a file of
  // a folder or a drop goes onto its bank, which is selected for the moment
  // (the tick its thumbnail runs applies key events there). The panel and the
  // title show this one.
  int selectedBank() const { return loadingFromBank_ >= 0 ? loadingFromBank_ : currentBank; }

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
  // The presented picture: black while blackout is on; scaled by masterLevel
  // (0..255, 255 untouched) as the mix scales a layer.
  bool blackout = false;
  uint8_t masterLevel = kMasterLevelFull;
  // Sees each key change read before the rules do; not owned, none by default.
  KeyGate* keyGate = nullptr;

 protected:
  // Loads the file into a new slot: ClipSlot::load. Virtual so that the
  // loaders can be watched without decoders.
  virtual bool loadClip(ClipSlot& slot, const std::string& path);

 private:
  void highlight(int keyIndex, bool on);
  bool addToFirstEmpty(const std::string& path, int firstIndex, int lastIndex, int bank = 0);
  // A new slot on the key, loaded by load; a refused file leaves the key empty.
  bool placeClip(int bank, int scan, const std::function<bool(ClipSlot&)>& load);
  // Puts a slot on a key, disposing of the slot it held: destroyed at once, or
  // kept in retired_ while it is on a channel.
  void replaceSlot(int bank, int scan, std::unique_ptr<ClipSlot> slot);
  // Destroys the slot if it is a retired one; called whenever a channel lets a
  // slot go.
  void releaseIfRetired(const ClipSlot* slot);
  void removeEffect(int scan, ClipSlot& slot);

  MatrixHost* host_;
  SlotHost* slotHost_;
  LoaderHost* loaderHost_;
  std::vector<std::unique_ptr<ClipSlot>> retired_;
  // Keys down now, and those a panic let go whose releases are still to come.
  std::bitset<kScanCodes> held_;
  std::bitset<kScanCodes> letGo_;
  // The selected bank while addToFirstEmpty has bank 0 selected; -1 otherwise.
  int loadingFromBank_ = -1;
};
