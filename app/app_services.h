#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>

class AppState;
class ClipLoading;
class DisplayDevice;
class RepaintSink;

// The window system's parts that the application object uses, each behind a
// small seam: the window provides Qt ones, the headless mode and the tests
// their own. A seam left empty means the part is not there: no box is shown,
// the browser answers Cancel, the cursor does not change.

enum class MessageIcon { Information, Warning, Error };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with an OK button; returns when the user has answered.
  virtual void show(MessageIcon icon, const std::string& caption, const std::string& text) = 0;
};

class FolderBrowser {
 public:
  virtual ~FolderBrowser() = default;
  // The folder chosen for row 0..2, opening at the current directory; none
  // for Cancel. The row tells a scripted run which answer to give.
  virtual std::optional<std::string> browseForFolder(int row) = 0;
};

class WaitCursor {
 public:
  virtual ~WaitCursor() = default;
  virtual void showWait() = 0;
  virtual void showArrow() = 0;
};

class AboutBox {
 public:
  virtual ~AboutBox() = default;
  // Modal: returns when the box has been closed (OK, Escape or its close box).
  virtual void show() = 0;
};

// Whether the window takes files dropped on it.
class DropTarget {
 public:
  virtual ~DropTarget() = default;
  virtual void setAcceptsDrops(bool accepts) = 0;
};

struct AppServices {
  MessageBoxes* messages = nullptr;
  FolderBrowser* folders = nullptr;
  WaitCursor* cursor = nullptr;
  AboutBox* about = nullptr;
  DropTarget* drops = nullptr;
  // Shows the presenter's screen; none in a run without a window.
  RepaintSink* repaint = nullptr;
  // Makes the display device; empty for the ordinary one in the display's
  // layout. Tests make one that fails.
  std::function<std::unique_ptr<DisplayDevice>()> makeDisplayDevice;
  // Makes the clip loader for the object being built; empty: the matrix's own.
  std::function<std::unique_ptr<ClipLoading>(AppState&)> makeLoader;
};
