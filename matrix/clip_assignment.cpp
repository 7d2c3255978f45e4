// Filling keys with clips and emptying them again: assigning a file to a key,
// adding files to the first empty key of a row or of all three channel rows,
// their thumbnails, clearing a row and applying a row's loop switch.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <system_error>

#include "matrix/clip_matrix.h"
#include "matrix/loader_host.h"

namespace {

// A FIFO, socket or device would block the window's thread on the first read
// (a terminal, a pipe no one writes to) or never end (/dev/zero). Such a path
// is refused without being opened, silently: the open-error box is for files
// the user meant as clips. Missing paths and directories still go to the file
// check, so a missing AVI file gets its box as any other refused AVI file.
bool isSpecialFile(const std::string& path) {
  std::error_code ec;
  const auto type = std::filesystem::status(path, ec).type();
  if (ec) return false;
  return type == std::filesystem::file_type::fifo || type == std::filesystem::file_type::socket ||
         type == std::filesystem::file_type::character ||
         type == std::filesystem::file_type::block;
}

}  // namespace

ClipCheck checkOfferedFile(const std::string& path) {
  if (isSpecialFile(path)) return {};
  return examineClipFile(path);
}

bool ClipMatrix::loadClip(ClipSlot& slot, const std::string& path) { return slot.load(path); }

void ClipMatrix::releaseIfRetired(const ClipSlot* slot) {
  std::erase_if(retired_, [slot](const std::unique_ptr<ClipSlot>& r) { return r.get() == slot; });
}

// A replaced slot that plays keeps playing until its channel takes another
// clip, its key's release stops it or the row's loop switch goes off; then
// releaseIfRetired destroys it. Nothing leaks and nothing that plays is cut.
void ClipMatrix::replaceSlot(int bank, int scan, std::unique_ptr<ClipSlot> slot) {
  auto& key = slots[static_cast<size_t>(bank)][static_cast<size_t>(scan & 255)];
  if (key && isOnChannel(key.get())) retired_.push_back(std::move(key));
  key = std::move(slot);
}

bool ClipMatrix::assignClip(int scan, const std::string& path) {
  return placeClip(currentBank, scan, [&](ClipSlot& slot) { return !isSpecialFile(path) && loadClip(slot, path); });
}

bool ClipMatrix::assignChecked(int bank, int scan, const std::string& path, const ClipCheck& check) {
  if (bank < 0 || bank >= kBanks) return false;
  return placeClip(bank, scan, [&](ClipSlot& slot) { return slot.loadChecked(path, check); });
}

bool ClipMatrix::placeClip(int bank, int scan, const std::function<bool(ClipSlot&)>& load) {
  // Scan code 0 names no key: no slot is ever put there.
  if ((scan & 255) == 0) return false;
  replaceSlot(bank, scan, newSlot());
  ClipSlot& slot = *slotAt(bank, scan);
  if (!load(slot)) {
    replaceSlot(bank, scan, nullptr);
    return false;
  }
  // Row 3 has no loop switch: its clips never latch.
  const int row = rowOfScan(scan);
  slot.loops = row >= 0 && row < kChannels && loaderHost_ && loaderHost_->loopSwitch(row);
  return true;
}

int ClipMatrix::firstEmptyKey(int firstIndex, int lastIndex, int bank) const {
  if (bank < 0 || bank >= kBanks) return 0;
  for (int index = firstIndex; index <= lastIndex; ++index) {
    const int scan = scanOfKeyIndex(static_cast<unsigned>(index));
    if (!slotAt(bank, scan)) return scan;
  }
  return 0;
}

bool ClipMatrix::addToFirstEmpty(const std::string& path, int firstIndex, int lastIndex, int bank) {
  const int scan = firstEmptyKey(firstIndex, lastIndex, bank);
  if (scan == 0) return false;
  const int remembered = currentBank;
  currentBank = bank;
  loadingFromBank_ = remembered;
  const bool assigned = assignClip(scan, path);
  // The tick run by the thumbnail applies key events with the loaded bank
  // selected.
  if (assigned) buildThumbnail(bank, scan);
  currentBank = remembered;
  loadingFromBank_ = -1;
  return assigned;
}

bool ClipMatrix::addClipToRow(const std::string& path, int row, int bank) {
  if (row < 0 || row >= kChannels) return false;
  return addToFirstEmpty(path, row * kKeysPerRow, row * kKeysPerRow + kKeysPerRow - 1, bank);
}

bool ClipMatrix::addDroppedClip(const std::string& path) { return addDroppedClipToBank(path, selectedBank()); }

bool ClipMatrix::addDroppedClipToBank(const std::string& path, int bank) {
  return addToFirstEmpty(path, 0, kChannels * kKeysPerRow - 1, bank);
}

bool ClipMatrix::buildThumbnail(int bank, int scan) {
  if (loaderHost_) loaderHost_->showWaitCursor();
  if (ClipSlot* slot = slotAt(bank, scan)) slot->makeThumbnail();
  if (loaderHost_) loaderHost_->showArrowCursor();
  return true;
}

bool ClipMatrix::clearRow(int row, int bank) {
  if (row < 0 || row >= kChannels || bank < 0 || bank >= kBanks) return false;
  bool destroyed = false;
  for (int column = 0; column < kKeysPerRow; ++column) {
    auto& key = slots[static_cast<size_t>(bank)][static_cast<size_t>(scanOfKeyIndex(static_cast<unsigned>(row * kKeysPerRow + column)))];
    if (!key || isOnChannel(key.get())) continue;
    key.reset();
    destroyed = true;
  }
  if (destroyed && loaderHost_) {
    loaderHost_->restoreRow(row);
    loaderHost_->requestFullRepaint();
  }
  return destroyed;
}

void ClipMatrix::emptyEveryKey() {
  for (int bank = 0; bank < kBanks; ++bank)
    for (unsigned index = 0; index < kPerformanceKeys; ++index)
      if (slotAt(bank, scanOfKeyIndex(index))) replaceSlot(bank, scanOfKeyIndex(index), nullptr);
  if (loaderHost_) loaderHost_->requestFullRepaint();
}

bool ClipMatrix::setRowLoop(int row, bool on) {
  if (row < 0 || row >= kChannels) return false;
  // Turned off, the row's clip stops at once, latched or held, whatever its bank.
  if (!on) takeOffChannel(row);
  for (int column = 0; column < kKeysPerRow; ++column) {
    ClipSlot* slot = slotAt(0, scanOfKeyIndex(static_cast<unsigned>(row * kKeysPerRow + column)));
    if (!slot) continue;
    slot->loops = on;
    slot->latched = false;
  }
  return true;
}
