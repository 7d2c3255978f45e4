#include "window/message_loop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "app/app_state.h"

void runMessageLoop(const std::function<bool()>& finished) {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  while (!finished()) {
    const bool processed = dispatcher ? dispatcher->processEvents(QEventLoop::AllEvents) : false;
    if (!dispatcher) QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (processed || finished()) continue;
    if (theApp) theApp->tick();
  }
}
