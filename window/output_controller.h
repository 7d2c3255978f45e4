#pragma once
#include <QAction>
#include <memory>
#include <optional>
#include <string>

#include "window/output_window.h"

class KeyboardAdapter;
class QWidget;

// The output window as the main window offers it: made on first use, opened
// from the command line or the checkable menu item, fed with every
// presentation of the preview, its keys going to the main window's source.
class OutputController {
 public:
  OutputController(QWidget& mainWindow, KeyboardAdapter& keyboard) : main_(mainWindow), keyboard_(keyboard) {}
  ~OutputController();

  void setSettings(OutputSettings settings);
  // The fit and filter now (the window's context menu changes them).
  OutputSettings settings() const { return window_ ? window_->settings() : settings_; }
  // Whether the window is open, and the name of the screen it is meant to be
  // full screen on (none for a window).
  bool isOpen() const;
  std::optional<std::string> fullScreenName() const;
  // The menu item that shows and hides the window; kept checked while the
  // window is open.
  void setMenuItem(QAction* item) { item_ = item; }
  // The menu item's choice: full screen on a screen other than the main
  // window's when there is one, else a window; or closed.
  void menuToggled(bool on);
  // --output-screen N (false when there is no screen N) and --output.
  bool openFullScreen(int screen);
  void openWindowed();
  void close();

  // A presentation of this rectangle of the client area's screen: when it
  // covers the preview, the output shows the preview as presented.
  // canvas: the composed picture, when there is one; on a canvas of another
  // size than the preview's the output shows it instead of the preview.
  void presented(const Surface& screen, const Rect& clientRect, const Surface* canvas = nullptr);

  // The window, once made.
  OutputWindow* window() const { return window_.get(); }

 private:
  OutputWindow& made();
  void show(const Surface& screen, const Surface* canvas);
  void checked(bool on);
  // Notes whether a clip has been composed yet: until then the output shows
  // black.
  void noteClip();

  QWidget& main_;
  KeyboardAdapter& keyboard_;
  OutputSettings settings_;
  QAction* item_ = nullptr;
  std::unique_ptr<OutputWindow> window_;
  bool clipShown_ = false;
};
