#pragma once
#include <functional>
#include <string>
#include <vector>

// What the window and the panel ask of clip loading: a row's folder, the
// dropped files, clearing a row and applying a row's loop switch. The clip
// loader provides it (the application object makes it through
// AppServices::makeLoader); without one these requests do nothing.
class ClipLoading {
 public:
  virtual ~ClipLoading() = default;
  // The folder browser for row 0..2, then the folder's clips onto the row of
  // the bank on screen.
  virtual void openChannelFolder(int row) = 0;
  // Dropped items in drop order, at most 480: local files by their paths,
  // other items as empty paths that keep their place; into the bank on screen.
  virtual void dropFiles(const std::vector<std::string>& paths) = 0;
  // The row's clips in the bank on screen gone, except those playing.
  virtual void clearRow(int row) = 0;
  // A change of the row's loop switch applied to its keys.
  virtual void setRowLoop(int row, bool on) = 0;
  // A folder given without the browser: the row of the bank on screen
  // cleared, labelled and filled as if the browser had chosen it.
  virtual void loadFolder(const std::string& folder, int row) = 0;
  // The same for bank 0..11 (the command line's --folder-a ... after --bank).
  virtual void loadFolderInBank(const std::string& folder, int row, int bank) = 0;
  // A key-map file chosen by name (the open command, --keymap), whatever its
  // name ends in: the set it holds replaces the one on the keys (a dropped
  // key map adds to it instead).
  virtual void openKeyMap(const std::string& path) = 0;

  // From now on loads run beside the show: their files are checked off the
  // window's thread and each is put on its key as soon as it is accepted;
  // post runs a function on the window's thread from its event loop, from
  // any thread. Until then (and always in a run on the virtual clock) each
  // load runs to its end before the call returns.
  virtual void loadInBackground(std::function<void(std::function<void()>)> post) { (void)post; }
  // True while a load that runs beside the show has not ended, or its box is
  // still to be shown.
  virtual bool loading() const { return false; }
};
