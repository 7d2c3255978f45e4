#pragma once
#include <QObject>
#include <functional>
#include <vector>

#include "window/key_mapping.h"

class InputLog;

class QWidget;
class QKeyEvent;

// The keyboard source's feed: the key events of the main window, taken at the
// application before any widget sees them, so that Tab, Space, Return,
// Backspace and the arrows never move the focus, press a button or open a
// menu. Shortcuts (the menu mnemonics and the About accelerators) still work:
// their check comes first and is only watched. Every change goes to the
// matrix's keyboard source as a scan code; the window's activation turns the
// source's foreground on and off.
class KeyboardAdapter : public QObject {
 public:
  // bankSelected hears of a press of F1 .. F9 with the bank 0..8.
  KeyboardAdapter(QWidget& window, std::function<void(int bank)> bankSelected);

  bool eventFilter(QObject* watched, QEvent* event) override;
  // Hears of each key change the keyboard source takes in; none: nobody.
  void setInputLog(InputLog* log) { log_ = log; }
  // Hears of each key that went down (MIDI learning); empty: nobody.
  void setKeyWatcher(std::function<void(int scan)> watcher) { keyWatcher_ = std::move(watcher); }
  // Another window of ours whose keys are the main window's (the output
  // window): the same source, the same rules, while it is active.
  void addWindow(QWidget& window);
  void removeWindow(QWidget& window);

 private:
  bool isOurs(QObject* watched) const;
  bool isOurTopLevel(QObject* watched) const;
  void handleKey(KeyChangeFilter::Stage stage, const QKeyEvent& event);
  void setForeground(bool foreground);

  QWidget& window_;
  std::vector<QWidget*> others_;
  std::function<void(int)> bankSelected_;
  KeyChangeFilter changes_;
  InputLog* log_ = nullptr;
  std::function<void(int)> keyWatcher_;
};
