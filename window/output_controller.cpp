#include "window/output_controller.h"

#include <QGuiApplication>
#include <QScreen>

#include "app/app_state.h"
#include "display/panel_geometry.h"
#include "window/keyboard_adapter.h"

OutputController::~OutputController() {
  if (window_) keyboard_.removeWindow(*window_);
}

OutputWindow& OutputController::made() {
  if (!window_) {
    window_ = std::make_unique<OutputWindow>(main_, settings_, outputUsesOpenGl());
    window_->setClosedHandler([this] {
      checked(false);
      // The main window takes the keys again.
      main_.activateWindow();
    });
    keyboard_.addWindow(*window_);
  }
  // It opens with the preview as last presented, not black until the next
  // presentation (which waits for a clip or a repaint); before the first clip
  // it stays black, so the audience never sees the panel's start-up picture.
  noteClip();
  if (clipShown_ && theApp && theApp->primary) show(theApp->primary->screen(), theApp->presentedCanvas());
  return *window_;
}

void OutputController::show(const Surface& screen, const Surface* canvas) {
  // Design note: the output shows the canvas itself, so a projector of the
  // canvas's size gets it pixel for pixel; on the design's size that is the
  // preview as presented, read from the screen as always.
  const bool ownSize = canvas && !(canvas->width() == kPreviewRect.width() && canvas->height() == kPreviewRect.height());
  if (ownSize) window_->showPreview(*canvas, Rect{0, 0, canvas->width(), canvas->height()});
  else window_->showPreview(screen, kPreviewRect);
}

void OutputController::setSettings(OutputSettings settings) {
  settings_ = settings;
  if (window_) window_->setSettings(settings);
}

bool OutputController::isOpen() const { return window_ && window_->isVisible(); }

std::optional<std::string> OutputController::fullScreenName() const {
  if (!isOpen()) return std::nullopt;
  return window_->wantedScreen();
}

void OutputController::checked(bool on) {
  if (item_) item_->setChecked(on);
}

void OutputController::menuToggled(bool on) {
  if (!on) {
    close();
    return;
  }
  const QList<QScreen*> screens = QGuiApplication::screens();
  const int mainScreen = static_cast<int>(screens.indexOf(main_.screen()));
  const OutputPlacement p = placementForMenu(screenNames(), mainScreen);
  if (p.fullScreen) openFullScreen(p.screen);
  else openWindowed();
}

bool OutputController::openFullScreen(int screen) {
  if (!made().openFullScreen(screen)) return false;
  checked(true);
  // The menus stay at hand; keys act the same in either window.
  main_.activateWindow();
  return true;
}

void OutputController::openWindowed() {
  made().openWindowed();
  checked(true);
  main_.activateWindow();
}

void OutputController::close() {
  if (window_) window_->hide();
  checked(false);
  // The main window takes the keys again.
  main_.activateWindow();
}

void OutputController::noteClip() {
  if (!clipShown_ && theApp && theApp->frameTick && theApp->frameTick->layerCount() > 0) clipShown_ = true;
}

void OutputController::presented(const Surface& screen, const Rect& r, const Surface* canvas) {
  noteClip();
  if (!clipShown_ || !window_ || !window_->isVisible()) return;
  const bool coversPreview = r.left < kPreviewRect.right && kPreviewRect.left < r.right &&
                             r.top < kPreviewRect.bottom && kPreviewRect.top < r.bottom;
  if (coversPreview) show(screen, canvas);
}
