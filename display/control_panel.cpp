#include "display/control_panel.h"

#include <vector>

#include "pixels/blit.h"
#include "pixels/fitted_blit.h"
#include "matrix/label_of_path.h"
#include "display/label_painter.h"
#include "display/panel_geometry.h"
#include "matrix/clip_matrix.h"

void ControlPanel::restore(const Rect& rect) {
  if (!backBuffer_ || !background_) return;
  bltFast(*backBuffer_, rect.left, rect.top, *background_, &rect);
}

// Design note: every cell shows the selected bank, so a cell whose key holds
// nothing there is emptied rather than left with whatever it showed before (a
// clip of another bank, a slot since replaced). Only the 20 x 15 inside is
// restored: a highlight frame around it stays, and a key playing from another
// bank keeps the same frame as in its own, around the selected bank's cell.
void ControlPanel::drawThumbnails(const ClipMatrix& matrix) {
  if (!backBuffer_) return;
  const int bank = matrix.selectedBank();
  for (unsigned i = 0; i < 30; ++i) {
    const ClipSlot* slot = matrix.slotAt(bank, scanOfKeyIndex(i));
    if (!slot || !slot->thumbnail) {
      restore(*thumbnailCellRect(i));
      continue;
    }
    const Point p = *thumbnailCellPoint(i);
    bltFast(*backBuffer_, p.x, p.y, *slot->thumbnail, nullptr);
  }
}

bool ControlPanel::drawLabels(const ClipMatrix& matrix, const std::array<std::string, 3>& rowLabel) {
  for (int r = 0; r < kPanelRows; ++r) restoreLabel(r);
  if (!backBuffer_) return false;
  std::vector<LabelText> texts;
  for (int r = 0; r < kPanelRows; ++r) {
    const ClipSlot* playing = matrix.channelClip[static_cast<size_t>(r)];
    std::string text = playing ? labelTextOfPath(playing->path) : rowLabel[static_cast<size_t>(r)];
    if (!text.empty()) texts.push_back(LabelText{labelTextPoint(r), std::move(text)});
  }
  return drawLabelTexts(*backBuffer_, texts);
}

void ControlPanel::restoreLabel(int row) { restore(labelStripRect(row)); }

void ControlPanel::restoreRow(int row) { restore(rowBandRect(row)); }

void ControlPanel::drawLoopSwitches(const std::array<bool, 3>& loopSwitch) {
  for (int r = 0; r < kPanelRows; ++r) {
    if (loopSwitch[static_cast<size_t>(r)]) {
      if (!backBuffer_) continue;
      const Point p = loopSwitchOnPoint(r);
      bitmaps_.drawAt(*backBuffer_, kLoopSwitchPicture, p.x, p.y);
    } else {
      restore(loopSwitchOffRect(r));
    }
  }
}

void ControlPanel::highlightKey(unsigned keyIndex, bool on) {
  const auto p = highlightPoint(keyIndex);
  if (!p) return;
  if (on) {
    if (backBuffer_) bitmaps_.drawAt(*backBuffer_, kHighlightPicture, p->x, p->y);
  } else {
    restore(Rect{p->x, p->y, p->x + kHighlightWidth, p->y + kHighlightHeight});
  }
}

void ControlPanel::clearThumbnailCells() {
  for (unsigned i = 0; i < 30; ++i) restore(*thumbnailCellRect(i));
}

bool ControlPanel::drawChannelMonitor(unsigned channel, PixelFrame* frame) {
  if (!frame || channel > 2 || !backBuffer_) return false;
  const Rect box = monitorRect(static_cast<int>(channel));
  // A canvas of another aspect keeps it, with black bars.
  bltFitted(*backBuffer_, box, *frame);
  return true;
}
