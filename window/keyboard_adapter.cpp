#include "window/keyboard_adapter.h"

#include <QApplication>
#include <algorithm>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include "app/app_state.h"
#include "app/input_log.h"
#include "app/run_stats.h"
#include "window/keyboard_state.h"

KeyboardAdapter::KeyboardAdapter(QWidget& window, std::function<void(int bank)> bankSelected)
    : window_(window), bankSelected_(std::move(bankSelected)) {
  settling_.setSingleShot(true);
  settling_.setInterval(kFocusSettleMs);
  connect(&settling_, &QTimer::timeout, this, [this] { settled(); });
  reconciling_.setSingleShot(true);
  reconciling_.setInterval(0);
  connect(&reconciling_, &QTimer::timeout, this, [this] { reconcile(); });
}

void KeyboardAdapter::addWindow(QWidget& window) {
  if (std::find(others_.begin(), others_.end(), &window) == others_.end()) others_.push_back(&window);
}

void KeyboardAdapter::removeWindow(QWidget& window) { std::erase(others_, &window); }

bool KeyboardAdapter::isOurTopLevel(const QObject* watched) const {
  return watched == &window_ || std::find(others_.begin(), others_.end(), watched) != others_.end();
}

bool KeyboardAdapter::ownsTopLevel(const QWidget* topLevel) const {
  // A menu's popup hangs below the menu bar, a dialog below the window that
  // opened it: the chain of parents leads back to one of our windows.
  for (const QWidget* w = topLevel; w; w = w->parentWidget())
    if (isOurTopLevel(w)) return true;
  return false;
}

bool KeyboardAdapter::ownsWindow(const QWindow* window) const {
  if (!window) return false;
  for (const QWidget* topLevel : QApplication::topLevelWidgets())
    if (topLevel->windowHandle() == window) return ownsTopLevel(topLevel);
  return false;
}

QWidget* KeyboardAdapter::topLevelOf(QObject* watched) const {
  if (auto* widget = qobject_cast<QWidget*>(watched)) return ownsTopLevel(widget->window()) ? widget->window() : nullptr;
  if (auto* window = qobject_cast<QWindow*>(watched))
    for (QWidget* topLevel : QApplication::topLevelWidgets())
      if (topLevel->windowHandle() == window) return ownsTopLevel(topLevel) ? topLevel : nullptr;
  return nullptr;
}

bool KeyboardAdapter::isOurs(QObject* watched) const {
  if (auto* widget = qobject_cast<QWidget*>(watched)) return ownsTopLevel(widget->window());
  if (auto* window = qobject_cast<QWindow*>(watched)) return ownsWindow(window);
  return false;
}

// Every key event of the window system enters at a window and is then handed
// to a widget, and propagated to the widget's parents if that one ignores it;
// a release seen twice would be delivered twice. So the main window's keys are
// taken where they are first seen, and those of its popups and dialogs are
// watched at their window only. While a popup is open the main window's keys
// belong to the popup (Qt hands them over), so they are only watched too, at
// the window.
KeyboardAdapter::Route KeyboardAdapter::routeOf(QObject* watched) const {
  const bool popupOpen = QApplication::activePopupWidget() != nullptr;
  if (auto* window = qobject_cast<QWindow*>(watched)) {
    for (const QWidget* topLevel : QApplication::topLevelWidgets()) {
      if (topLevel->windowHandle() != window) continue;
      if (!ownsTopLevel(topLevel)) return Route::None;
      return isOurTopLevel(topLevel) && !popupOpen ? Route::Take : Route::Watch;
    }
    return Route::None;
  }
  if (auto* widget = qobject_cast<QWidget*>(watched)) {
    // With a popup open, a main window's widget sees a key only as the
    // popup passes on what it ignored: seen already.
    if (!isOurTopLevel(widget->window()) || popupOpen) return Route::None;
    return Route::Take;
  }
  return Route::None;
}

void KeyboardAdapter::setForeground(bool foreground) {
  foreground_ = foreground;
  if (!foreground) changes_.reset();
  if (theApp && theApp->matrix && theApp->matrix->keyboard) theApp->matrix->keyboard->setForeground(foreground);
}

void KeyboardAdapter::followActiveWindow() {
  // By the time the activation events arrive Qt names the new active window:
  // the main window handing over to its own dialog stays in the foreground.
  const QWidget* active = QApplication::activeWindow();
  if (ownsTopLevel(active)) {
    settling_.stop();
    if (!foreground_) setForeground(true);
    return;
  }
  if (active) {
    settling_.stop();
    if (foreground_) setForeground(false);
    return;
  }
  // No active window at all: so it is for a moment while the focus moves from
  // one of our windows to another (a dialog closing hands back to the main
  // window). Losing the foreground there would drop the changes waiting for
  // the next tick, so the loss waits until the move has had time to settle;
  // one of our windows becoming active, or a key reaching one, cancels it.
  if (!settling_.isActive()) settling_.start();
}

void KeyboardAdapter::settled() {
  if (foreground_ && !ownsTopLevel(QApplication::activeWindow())) setForeground(false);
}

void KeyboardAdapter::handleKey(KeyChangeFilter::Stage stage, const QKeyEvent& event, QObject* at) {
  KeyboardInput* source = theApp && theApp->matrix ? theApp->matrix->keyboard.get() : nullptr;
  // Design note: a key delivered to one of our windows proves the foreground.
  // Without a window manager the window system can hand the keys back (a
  // window that had the focus closes) without telling Qt, which then names no
  // active window; the source takes the keys from the first one on, and that
  // first key is delivered too, as it reached the window in the foreground.
  // Qt is told as well, so that the menus' mnemonics and the accelerators,
  // which act only in the active window, work from the next key on.
  settling_.stop();
  if (!foreground_) setForeground(true);
  if (source && !source->acquired()) source->acquire();
  if (!ownsTopLevel(QApplication::activeWindow()) && !QApplication::activePopupWidget()) {
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* target = modal && ownsTopLevel(modal) ? modal : topLevelOf(at);
    (target ? target : &window_)->activateWindow();
  }
  const int dik = dikOfKey(event.nativeScanCode(), event.key());
  // Design note: keys typed into a dialog of ours (the folder browser's text
  // field, a message box) are the dialog's, never the show's, as a keyboard
  // in the foreground mode gives them only to the window that has them; only
  // the release of a key the show holds goes through, so a key held as the
  // dialog opened is let go. Menus keep their keys' changes (see the class).
  // The release of a key pressed in a dialog is the dialog's too, wherever it
  // arrives (the press may have closed the dialog: Escape, Return).
  const bool release = stage == KeyChangeFilter::Stage::Release;
  if (dik > 0 && dik < 256) {
    const auto key = static_cast<size_t>(dik);
    if (inDialog(at) && !(release && changes_.held(dik))) {
      if (!release && !changes_.held(dik)) dialogKeys_.set(key);
      if (release) dialogKeys_.reset(key);
      return;
    }
    if (release && dialogKeys_.test(key)) {
      dialogKeys_.reset(key);
      return;
    }
  }
  for (const KeyEvent& change : changes_.accept(stage, dik, event.isAutoRepeat(), event.timestamp(), keysDownNow))
    deliver(change, source);
}

bool KeyboardAdapter::inDialog(QObject* at) const {
  const QWidget* topLevel = topLevelOf(at);
  if (!topLevel || isOurTopLevel(topLevel)) return false;
  const Qt::WindowType type = topLevel->windowType();
  return type != Qt::Popup && type != Qt::ToolTip;
}

void KeyboardAdapter::deliver(const KeyEvent& change, KeyboardInput* source) {
  // Only what the source took in is logged: a change it dropped (its buffer
  // full) never reached the performance.
  const bool taken = source && source->push(change);
  if (taken && log_) log_->keyChanged(change);
  if (RunStats* stats = theApp ? theApp->services().stats : nullptr; stats && taken && change.down)
    stats->keyArrived(RunStats::Clock::now());
  if (change.down) {
    if (keyWatcher_) keyWatcher_(change.scan);
    if (const auto bank = bankOfKey(change.scan); bank && theApp && bankSelected_) bankSelected_(*bank);
  }
}

void KeyboardAdapter::reconcile() {
  if (!foreground_) return;
  const auto down = keysDownNow();
  if (!down) return;
  KeyboardInput* source = theApp && theApp->matrix ? theApp->matrix->keyboard.get() : nullptr;
  for (const KeyEvent& change : changes_.reconcile(*down)) deliver(change, source);
}

bool KeyboardAdapter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Presses reach the source once however often they are seen.
      if (isOurs(watched)) handleKey(KeyChangeFilter::Stage::ShortcutCheck, static_cast<QKeyEvent&>(*event), watched);
      return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      const Route route = routeOf(watched);
      if (route == Route::None) return false;
      handleKey(event->type() == QEvent::KeyPress ? KeyChangeFilter::Stage::Press : KeyChangeFilter::Stage::Release,
                static_cast<QKeyEvent&>(*event), watched);
      return route == Route::Take;
    }
    case QEvent::WindowActivate:
      // Design note: one of our windows or dialogs became active; a release
      // on its way to the window it covers (which Qt drops while a dialog
      // blocks it) shows as a key up. The check waits until the event being
      // handled now is done, and runs once however many hear of the change.
      if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow() && ownsTopLevel(widget))
        reconciling_.start();
      followActiveWindow();
      return false;
    case QEvent::WindowDeactivate:
      followActiveWindow();
      return false;
    case QEvent::Hide:
      // A menu's popup or a dialog of ours went away; with it, perhaps, the
      // release of the key that closed it (Escape, Return).
      if (auto* widget = qobject_cast<QWidget*>(watched);
          widget && widget->isWindow() && !isOurTopLevel(widget) && ownsTopLevel(widget))
        reconciling_.start();
      return false;
    default:
      return false;
  }
}
