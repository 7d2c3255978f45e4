#pragma once
#include <QObject>
#include <QTimer>
#include <atomic>

// Frame ticks while a modal loop runs: a message box, the About box, the
// folder browser or a file dialog opened with exec(), or a context menu. The
// program's own loop is not running then (the modal loop runs inside one of
// its event handlers), so this object ticks in its place, as that loop would:
// whenever the application has a tick due. It starts when a window of the
// application is blocked by a modal one or a caller says a modal loop is about
// to run, and stops itself once no modal loop runs any more.
class ModalTicks : public QObject {
 public:
  // How soon, with nothing due, the pump looks again: a paint asked for or a
  // key given while a modal loop runs makes a tick due without a wake.
  static constexpr int kRecheckMs = 10;

  // The process's one: installs itself as the application's event filter.
  ModalTicks();
  ~ModalTicks() override;
  ModalTicks(const ModalTicks&) = delete;
  ModalTicks& operator=(const ModalTicks&) = delete;

  // A modal loop (a context menu's exec, which blocks no window) is about to
  // run on the window's thread.
  static void aboutToRunModal();
  // From any thread: something that may make a tick due happened (a
  // controller's message, a decoded picture). Wakes the pump at once while it
  // runs; nothing otherwise, as the program's loop is woken on its own.
  static void wake();

  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void begin();
  void pump();

  QTimer timer_;
  std::atomic<bool> active_{false};
  // A wake posted and not yet pumped: many wakes cost one pump.
  std::atomic<bool> posted_{false};
};
