#include "window/keyboard_adapter.h"

#include <QApplication>
#include <QEvent>
#include <algorithm>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>

#include "app/app_state.h"
#include "app/input_log.h"

KeyboardAdapter::KeyboardAdapter(QWidget& window, std::function<void(int bank)> bankSelected)
    : window_(window), bankSelected_(std::move(bankSelected)) {}

void KeyboardAdapter::addWindow(QWidget& window) {
  if (std::find(others_.begin(), others_.end(), &window) == others_.end()) others_.push_back(&window);
}

void KeyboardAdapter::removeWindow(QWidget& window) { std::erase(others_, &window); }

bool KeyboardAdapter::isOurTopLevel(QObject* watched) const {
  return watched == &window_ || std::find(others_.begin(), others_.end(), watched) != others_.end();
}

bool KeyboardAdapter::isOurs(QObject* watched) const {
  if (isOurTopLevel(watched)) return true;
  if (auto* widget = qobject_cast<QWidget*>(watched)) return isOurTopLevel(widget->window());
  if (auto* window = qobject_cast<QWindow*>(watched)) {
    if (window == window_.windowHandle()) return true;
    for (const QWidget* other : others_)
      if (window == other->windowHandle()) return true;
  }
  return false;
}

void KeyboardAdapter::setForeground(bool foreground) {
  if (!foreground) changes_.reset();
  if (theApp && theApp->matrix && theApp->matrix->keyboard) theApp->matrix->keyboard->setForeground(foreground);
}

void KeyboardAdapter::handleKey(KeyChangeFilter::Stage stage, const QKeyEvent& event) {
  const int dik = dikOfKey(event.nativeScanCode(), event.key());
  const auto change = changes_.accept(stage, dik, event.isAutoRepeat());
  if (!change) return;
  if (theApp && theApp->matrix && theApp->matrix->keyboard) {
    // Only what the source took in is logged: a change it dropped (not
    // acquired, or its buffer full) never reached the performance.
    const bool taken = theApp->matrix->keyboard->push(*change);
    if (log_ && taken) log_->keyChanged(*change);
  }
  if (change->down) {
    if (keyWatcher_) keyWatcher_(change->scan);
    if (const auto bank = bankOfKey(change->scan); bank && theApp && bankSelected_) bankSelected_(*bank);
  }
}

bool KeyboardAdapter::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      if (isOurs(watched)) handleKey(KeyChangeFilter::Stage::ShortcutCheck, static_cast<QKeyEvent&>(*event));
      return false;
    case QEvent::KeyPress:
      if (!isOurs(watched)) return false;
      handleKey(KeyChangeFilter::Stage::Press, static_cast<QKeyEvent&>(*event));
      return true;
    case QEvent::KeyRelease:
      if (!isOurs(watched)) return false;
      handleKey(KeyChangeFilter::Stage::Release, static_cast<QKeyEvent&>(*event));
      return true;
    // Design note: our windows share one keyboard, so going from one to
    // another keeps the source in the foreground (the window system tells the
    // new one first): nothing is lost in the switch.
    case QEvent::WindowActivate:
      if (isOurTopLevel(watched)) setForeground(true);
      return false;
    case QEvent::WindowDeactivate: {
      QWidget* now = QApplication::activeWindow();
      if (isOurTopLevel(watched) && (now == watched || !isOurTopLevel(now))) setForeground(false);
      return false;
    }
    default:
      return false;
  }
}
