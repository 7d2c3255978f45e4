#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/clip_loading.h"
#include "display/display_device.h"
#include "display/presenter.h"

class AppState;
class ControllerInput;
class MidiClockInbox;
class TempoLog;
class RunStats;
class ShareSet;

// The window system's parts that the application object uses, each behind a
// small seam: the window provides Qt ones, the headless mode and the tests
// their own. Every slot always holds a working object: where nobody gave one,
// the null part of this file stands in (a box goes to standard error, the
// browser answers Cancel, the cursor does not change), so the application
// calls each part without asking whether it is there.

enum class MessageIcon { Information, Warning, Error };

struct MessageText {
  std::string caption;
  std::string text;
};

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // A box with an OK button; returns when the user has answered.
  virtual void show(MessageIcon icon, const std::string& caption, const std::string& text) = 0;
  // True for a part that shows the boxes of one load as one, once the load
  // has ended (showTogether); false shows each box as it comes, as a run
  // without a window prints its lines.
  virtual bool gathersLoadBoxes() const { return false; }
  // The boxes that one load would show, in their order: here each in turn; a
  // window shows them as one box (oneBoxOf).
  virtual void showTogether(MessageIcon icon, const std::vector<MessageText>& boxes) {
    for (const MessageText& box : boxes) show(icon, box.caption, box.text);
  }
};

// Several boxes as one: a single box as it is; boxes whose texts share their
// first line (the open error's, each naming its file below it) as that line
// and the first ten lines after it, then "and N more" for the rest; other
// boxes as their first ten texts and the same count. The first box's caption.
MessageText oneBoxOf(const std::vector<MessageText>& boxes);

class FolderBrowser {
 public:
  virtual ~FolderBrowser() = default;
  // The folder chosen for row 0..2, opening at the current directory; none
  // for Cancel. The row tells a scripted run which answer to give.
  virtual std::optional<std::string> browseForFolder(int row) = 0;
};

class WaitCursor {
 public:
  virtual ~WaitCursor() = default;
  virtual void showWait() = 0;
  virtual void showArrow() = 0;
};

class AboutBox {
 public:
  virtual ~AboutBox() = default;
  // Modal: returns when the box has been closed (OK, Escape or its close box).
  virtual void show() = 0;
};

// Whether the window takes files dropped on it.
class DropTarget {
 public:
  virtual ~DropTarget() = default;
  virtual void setAcceptsDrops(bool accepts) = 0;
};

// The null parts: each does what an absent part of the window system amounts to.
class NullMessages final : public MessageBoxes {
 public:
  // "velmora: CAPTION: TEXT" on standard error, answered OK at once.
  void show(MessageIcon icon, const std::string& caption, const std::string& text) override;
};
class NullFolders final : public FolderBrowser {
 public:
  std::optional<std::string> browseForFolder(int) override { return std::nullopt; }
};
class NullCursor final : public WaitCursor {
 public:
  void showWait() override {}
  void showArrow() override {}
};
class NullAbout final : public AboutBox {
 public:
  void show() override {}
};
class NullDrops final : public DropTarget {
 public:
  void setAcceptsDrops(bool) override {}
};

class NullRepaint final : public RepaintSink {
 public:
  void repaint(const Rect&) override {}
};

// The process's one null part of a kind, shared by every services table that
// needs one; null parts hold no state.
template <class Part>
Part& nullPart() {
  static Part part;
  return part;
}

// The ordinary display device in the display's layout, and the matrix's own
// clip loader: what the two factories make unless a caller says otherwise.
std::unique_ptr<DisplayDevice> makeOrdinaryDisplayDevice();
std::unique_ptr<ClipLoading> makeMatrixLoader(AppState& app);

struct AppServices {
  MessageBoxes* messages = &nullPart<NullMessages>();
  FolderBrowser* folders = &nullPart<NullFolders>();
  WaitCursor* cursor = &nullPart<NullCursor>();
  AboutBox* about = &nullPart<NullAbout>();
  DropTarget* drops = &nullPart<NullDrops>();
  // Shows the presenter's screen; the null one in a run without a window.
  RepaintSink* repaint = &nullPart<NullRepaint>();
  // Makes the display device. Tests make one that fails (gives none).
  std::function<std::unique_ptr<DisplayDevice>()> makeDisplayDevice = makeOrdinaryDisplayDevice;
  // Makes the clip loader for the object being built.
  std::function<std::unique_ptr<ClipLoading>(AppState&)> makeLoader = makeMatrixLoader;

  // Where MIDI and OSC hand their messages over: fed into the keyboard
  // source, its commands run by each tick. None: no controllers, and
  // nothing is fed or run.
  ControllerInput* controllers = nullptr;
  // The MIDI clock bytes of the controllers, for the tempo; none without MIDI.
  MidiClockInbox* midiClock = nullptr;
  // Where each tempo taken is told (a recording); none by default.
  TempoLog* tempoLog = nullptr;
  // Ticks run on every beat as well (the beat's feedback goes out after them).
  bool tickEveryBeat = false;
  // Where the ticks are counted and timed; none when no one reads them.
  RunStats* stats = nullptr;
  // The outlets of the presented canvas for other programs; none: no sharing.
  ShareSet* shares = nullptr;
  // Runs after every tick that ran (the window's title, the controllers'
  // feedback).
  std::function<void()> ticked = [] {};
  // How long blackout takes to fade the presented picture out, and back
  // (--fade-ms); 0 switches at once.
  uint32_t fadeMs = 0;

  // The same table with every slot that was emptied on the way filled again
  // with its null part.
  AppServices completed() const;
};
