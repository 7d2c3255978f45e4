#include "window/message_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/app_state.h"
#include "app/run_stats.h"
#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "window/modal_ticks.h"

namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kLiveEvery = std::chrono::seconds(1);

// Processes what is pending without waiting; true when anything was.
bool processPending(QAbstractEventDispatcher* dispatcher) {
  if (!dispatcher) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return false;
  }
  return dispatcher->processEvents(QEventLoop::AllEvents);
}

class LiveLine {
 public:
  explicit LiveLine(const RunStats* stats) : stats_(stats), next_(Steady::now() + kLiveEvery) {}
  // Prints when a second has passed; the milliseconds until the next line.
  int64_t service() {
    if (!stats_) return -1;
    const auto now = Steady::now();
    if (now >= next_) {
      std::fprintf(stderr, "%s\n", stats_->line().c_str());
      std::fflush(stderr);
      while (next_ <= now) next_ += kLiveEvery;
    }
    return std::chrono::ceil<std::chrono::milliseconds>(next_ - now).count();
  }

 private:
  const RunStats* stats_;
  Steady::time_point next_;
};

}  // namespace

void runMessageLoop(const std::function<bool()>& finished, const LoopOptions& options) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  LiveLine live(options.liveStats);
  const auto stopIfWanted = [&] {
    if (options.stopWanted && options.stopWanted() && options.stop) options.stop();
  };
  if (options.busy || !dispatcher) {
    while (!finished()) {
      stopIfWanted();
      live.service();
      if (processPending(dispatcher) || finished()) continue;
      if (theApp) theApp->tick();
    }
    return;
  }

  // Design note: the loop sleeps until the earliest of the next due picture
  // and the next live line. The timer only wakes the dispatcher; what is due
  // is decided afresh after every wake, so an early or spurious wake costs one
  // look at the clips. Other threads wake it through wakeLoop(), which the
  // dispatcher's wakeUp() makes safe from any thread; a modal loop running
  // inside one of the loop's handlers is ticked through by ModalTicks, which
  // the same wake reaches.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  setLoopWaker([dispatcher] {
    dispatcher->wakeUp();
    ModalTicks::wake();
  });
  while (!finished()) {
    stopIfWanted();
    if (processPending(dispatcher) || finished()) continue;
    const int64_t liveMs = live.service();
    int64_t sleepMs = liveMs;
    if (theApp) {
      const uint32_t now = appClock().milliseconds();
      const uint32_t due = theApp->nextTickDueMs(now);
      if (due != kNoPictureDue && static_cast<int32_t>(due - now) <= 0) {
        theApp->tick();
        continue;
      }
      if (due != kNoPictureDue) {
        const int64_t untilDue = static_cast<int64_t>(due - now);
        sleepMs = sleepMs < 0 ? untilDue : std::min(sleepMs, untilDue);
      }
    }
    if (sleepMs >= 0) {
      wake.start(static_cast<int>(std::min<int64_t>(sleepMs, 1 << 30)));
    } else {
      wake.stop();
    }
    dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
  }
  wake.stop();
  setLoopWaker(nullptr);
}

void runLater(std::function<void()> f) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(f), Qt::QueuedConnection);
}
