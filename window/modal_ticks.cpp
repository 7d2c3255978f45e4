#include "window/modal_ticks.h"

#include <QCoreApplication>
#include <QEvent>
#include <QThread>
#include <algorithm>

#include "app/app_state.h"
#include "clips/clock.h"
#include "clips/frame_pacing.h"

namespace {

std::atomic<ModalTicks*>& current() {
  static std::atomic<ModalTicks*> instance{nullptr};
  return instance;
}

// The program's loop processes events itself without QEventLoop::exec, so
// a loop level above 0 means a modal loop runs inside one of its handlers.
bool modalLoopRuns() { return QThread::currentThread()->loopLevel() > 0; }

}  // namespace

ModalTicks::ModalTicks() {
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { pump(); });
  current() = this;
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ModalTicks::~ModalTicks() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
  ModalTicks* self = this;
  current().compare_exchange_strong(self, nullptr);
}

void ModalTicks::aboutToRunModal() {
  if (ModalTicks* ticks = current().load()) ticks->begin();
}

// Design note: a wake reaches the pump as a queued call, which is safe from
// any thread; it is only posted while the pump runs (the program's loop has
// its own wake), and while one waits no other is posted. Callers are the
// loop's waker, which the loop clears before this object goes.
void ModalTicks::wake() {
  ModalTicks* ticks = current().load();
  if (!ticks || !ticks->active_.load() || ticks->posted_.exchange(true)) return;
  QMetaObject::invokeMethod(ticks, [ticks] { ticks->pump(); }, Qt::QueuedConnection);
}

bool ModalTicks::eventFilter(QObject* watched, QEvent* event) {
  // Sent to every window a modal one blocks as it opens, before its loop.
  if (event->type() == QEvent::WindowBlocked && watched->isWidgetType()) begin();
  return false;
}

void ModalTicks::begin() {
  active_ = true;
  // The first look comes from inside the modal loop, once it runs.
  if (!timer_.isActive()) timer_.start(0);
}

void ModalTicks::pump() {
  posted_ = false;
  if (!modalLoopRuns()) {
    // Back in the program's loop, which ticks on its own.
    active_ = false;
    timer_.stop();
    return;
  }
  active_ = true;
  int waitMs = kRecheckMs;
  if (theApp) {
    uint32_t now = appClock().milliseconds();
    uint32_t due = theApp->nextTickDueMs(now);
    if (due != kNoPictureDue && static_cast<int32_t>(due - now) <= 0) {
      theApp->tick();
      now = appClock().milliseconds();
      due = theApp ? theApp->nextTickDueMs(now) : kNoPictureDue;
    }
    // A tick due at once still waits for the modal loop's own events first.
    if (due != kNoPictureDue)
      waitMs = static_cast<int>(std::clamp<int64_t>(static_cast<int32_t>(due - now), 0, kRecheckMs));
  }
  timer_.start(waitMs);
}
