#pragma once
#include <optional>
#include <string>

// What loading clips needs of the application around the matrix: the folder
// browser, the rows' loop switches and folder labels, the panel's row bands and
// full repaint, and the cursor shown while a thumbnail is built. The
// application object provides it; tests and the headless mode use their own.
class LoaderHost {
 public:
  virtual ~LoaderHost() = default;
  // The folder browser, opening at the current directory: the chosen folder's
  // path, or nothing when the user cancelled or the choice has no path.
  virtual std::optional<std::string> browseForFolder() = 0;
  // The loop switch of row 0..2.
  virtual bool loopSwitch(int row) const = 0;
  // Replaces the folder label of row 0..2 in bank 0..11.
  virtual void setRowLabel(int bank, int row, const std::string& label) = 0;
  // Repaints the row's band of the panel from the background picture.
  virtual void restoreRow(int row) = 0;
  // Raises the full-repaint flag for the next tick.
  virtual void requestFullRepaint() = 0;
  // The wait cursor while a thumbnail is built, the arrow again afterwards.
  virtual void showWaitCursor() = 0;
  virtual void showArrowCursor() = 0;
};
