#pragma once
#include <array>
#include <memory>
#include <string>

#include "pixels/rect.h"
#include "pixels/surface.h"
#include "display/bitmap_loader.h"

class ClipMatrix;

// The panel's drawing into the back buffer, from the background picture and
// the small pictures. It borrows the two panel surfaces through their owners'
// references, so it sees them come and go; every operation does nothing (and
// reports so) while a surface it needs is missing. Presenting is the tick's
// business, and raising the full repaint the caller's.
class ControlPanel {
 public:
  ControlPanel(const std::unique_ptr<Surface>& backBuffer, const std::unique_ptr<Surface>& background,
               const BitmapLoader& bitmaps)
      : backBuffer_(backBuffer), background_(background), bitmaps_(bitmaps) {}

  // The selected bank's thumbnails of the 30 keys of rows 0..2; the cells of
  // keys without a slot or a thumbnail there go back to the background, inside
  // any highlight frame.
  void drawThumbnails(const ClipMatrix& matrix);
  // The three label strips restored, then per row the playing clip's label or
  // else the row's folder label. False when the back buffer gives no drawing.
  bool drawLabels(const ClipMatrix& matrix, const std::array<std::string, 3>& rowLabel);
  void restoreLabel(int row);
  void restoreRow(int row);
  void drawLoopSwitches(const std::array<bool, 3>& loopSwitch);
  // The highlight picture over a key's cell, or the cell's background back.
  void highlightKey(unsigned keyIndex, bool on);
  // The 20 x 15 inner cells of the 30 keys back to the background, leaving
  // the highlight frames around them.
  void clearThumbnailCells();
  // The frame shrunk into the channel's monitor box; false for a channel above
  // 2 or no frame.
  bool drawChannelMonitor(unsigned channel, PixelFrame* frame);

 private:
  void restore(const Rect& rect);

  const std::unique_ptr<Surface>& backBuffer_;
  const std::unique_ptr<Surface>& background_;
  const BitmapLoader& bitmaps_;
};

inline constexpr const char* kBackgroundPicture = "IDB_NEWSCREEN";
inline constexpr const char* kLoopSwitchPicture = "IDB_LOOPSW";
inline constexpr const char* kHighlightPicture = "IDB_HILIGHT";
inline constexpr const char* kSpeakerPicture = "IDB_SPEAKER";
inline constexpr const char* kAboutPicture = "IDB_ABOUT";
