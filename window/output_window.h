#pragma once
#include <QImage>
#include <QOpenGLWidget>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output/output_fit.h"
#include "output/preview_scaler.h"
#include "output/screen_placement.h"
#include "pixels/surface.h"
#include "window/gl_preview.h"

class QScreen;

struct OutputSettings {
  OutputFit fit = OutputFit::Fit;
  OutputFilter filter = OutputFilter::Nearest;
};

// True when the output can draw through OpenGL here: a platform with windows
// (not offscreen or minimal) where a context can be made and made current,
// and VELMORA_OUTPUT is not "software". Asked once; a "no" is said once on
// standard error, and the output then scales in software.
bool outputUsesOpenGl();

// The names of the screens, in the window system's order.
std::vector<std::string> screenNames();

// The output window: the presented preview, scaled to the window with the
// fit and filter, drawn through OpenGL or, without it, in software. Full
// screen it is frameless and hides the pointer; it follows its screen as
// screens come and go (ScreenFollower). A context menu sets the fit and the
// filter. Closing it only hides it.
class OutputWindow : public QWidget {
 public:
  OutputWindow(QWidget& mainWindow, OutputSettings settings, bool openGl);
  ~OutputWindow() override;

  // Copies rect of the presented screen as the picture to show and asks for
  // a repaint.
  void showPreview(const Surface& screen, const Rect& rect);

  // Full screen on screen index n of screenNames(); false when there is none.
  bool openFullScreen(int n);
  // A resizable window on the main window's screen.
  void openWindowed();
  // Where it is now.
  const OutputPlacement& placement() const { return placement_; }
  // The name of the screen it was put on full screen (it goes there again
  // when that screen comes back); none when it was put in a window.
  const std::optional<std::string>& wantedScreen() const { return follower_.wanted(); }

  OutputSettings settings() const { return settings_; }
  void setSettings(OutputSettings settings);
  bool usesOpenGl() const { return gl_ != nullptr; }
  // The picture as it is drawn now, at the window's size.
  QImage rendered();
  // The times the window has drawn its picture since it was made.
  uint64_t paintedPictures() const { return painted_; }
  // Hears of the window being closed by its close box.
  void setClosedHandler(std::function<void()> closed) { closed_ = std::move(closed); }
  // Places the window again for the screens there are now.
  void followScreens();

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  class GlView;
  class SoftwareView;
  void apply(const OutputPlacement& placement);
  int mainScreenIndex() const;

  QWidget& mainWindow_;
  OutputSettings settings_;
  std::unique_ptr<Surface> frame_;
  Rect frameRect_{};
  GlView* gl_ = nullptr;
  SoftwareView* software_ = nullptr;
  ScreenFollower follower_;
  OutputPlacement placement_{};
  std::function<void()> closed_;
  uint64_t painted_ = 0;
  friend class GlView;
  friend class SoftwareView;
};
