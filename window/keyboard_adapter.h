#pragma once
#include <QObject>
#include <QTimer>
#include <bitset>
#include <functional>
#include <vector>

#include "window/key_mapping.h"

class InputLog;
class KeyboardInput;

class QWidget;
class QWindow;
class QKeyEvent;

// The keyboard source's feed: every key change that reaches the main window (or
// another window whose keys are its own) or one of its own menus and popups,
// and of its dialogs the releases of keys held. The main window's keys are
// taken at the application before any widget sees them, so that Tab, Space, Return, Backspace and the arrows never
// move the focus, press a button or open a menu; shortcuts (the menu mnemonics and the About accelerators) still work,
// their check coming first and only watched. The keys of an open menu or
// popup are watched and passed on, so the menu still closes on Escape and a
// key pressed before it opened still gets its release; a dialog's keys are
// the dialog's alone, apart from such a release. The foreground
// follows the active window (ours, or one of our own), and a key delivered to
// one of our windows means it is in the foreground, whatever the window
// system said before. When a popup or dialog of ours closes, or one of our
// windows becomes active, the held keys are checked against the window
// system's own state, where it has one, so that a release lost on the way
// still reaches the source.
class KeyboardAdapter : public QObject {
 public:
  // As long as Qt's own X11 platform waits for the focus to arrive at another
  // of the application's windows before it names none active.
  static constexpr int kFocusSettleMs = 400;

  // bankSelected hears of a press of F1 .. F12 with the bank 0..11.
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
  // What becomes of a key event at one object it passes.
  enum class Route {
    None,   // not ours, or ours but seen already where it entered
    Watch,  // given to the source and passed on
    Take,   // given to the source and kept from every widget
  };
  Route routeOf(QObject* watched) const;
  // The main window and the other windows whose keys are its own.
  bool isOurTopLevel(const QObject* watched) const;
  // True for those and the top-level widgets they own (their menus' popups,
  // their dialogs and message boxes).
  bool ownsTopLevel(const QWidget* topLevel) const;
  bool ownsWindow(const QWindow* window) const;
  bool isOurs(QObject* watched) const;
  // The top-level widget of ours the object is or belongs to; none.
  QWidget* topLevelOf(QObject* watched) const;
  // True when the object belongs to a dialog or box of ours rather than to
  // one of our windows or a menu's popup.
  bool inDialog(QObject* at) const;
  // at: the object the event was delivered to.
  void handleKey(KeyChangeFilter::Stage stage, const QKeyEvent& event, QObject* at);
  void followActiveWindow();
  // Hands one change to the source and to those who hear of its changes.
  void deliver(const KeyEvent& change, KeyboardInput* source);
  // Releases the held keys the window system reports up.
  void reconcile();
  void settled();
  void setForeground(bool foreground);

  QWidget& window_;
  std::function<void(int)> bankSelected_;
  KeyChangeFilter changes_;
  InputLog* log_ = nullptr;
  std::function<void(int)> keyWatcher_;
  std::vector<QWidget*> others_;
  // Keys pressed in a dialog of ours whose release has not come yet.
  std::bitset<256> dialogKeys_;
  bool foreground_ = true;
  // Runs while the loss of the foreground waits for the focus to settle.
  QTimer settling_;
  // Set off by a popup's or dialog's closing or by an activation; the check
  // runs once the event being handled is done.
  QTimer reconciling_;
};
