#pragma once
#include <QAction>
#include <QActionGroup>
#include <QMainWindow>
#include <QMimeData>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/input_log.h"
#include "window/keyboard_adapter.h"
#include "window/modal_ticks.h"
#include "window/output_controller.h"
#include "window/qt_services.h"
#include "display/presenter.h"

// The client area: shows the presenter's screen, and turns left clicks into
// hit tests. A paint that the window system asks for (the window uncovered,
// restored, first shown) raises the full repaint; a paint that presenting
// asks for does not, or every tick would ask for the next full repaint.
// Presenting asks with update(), so the parts one tick presents reach the
// window system together in one paint, after the tick. A paint that reaches
// beyond what presenting asked for since the last paint is the window
// system's.
class PanelView : public QWidget {
 public:
  explicit PanelView(QWidget* parent = nullptr);
  RepaintSink& repaintSink() { return sink_; }
  void setInputLog(InputLog* log) { log_ = log; }
  // Hears of every rectangle presented, once the screen holds it.
  void setPresentedHandler(std::function<void(const Rect&)> presented) { presented_ = std::move(presented); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  struct Sink final : RepaintSink {
    explicit Sink(PanelView& v) : view(v) {}
    void repaint(const Rect& clientRect) override;
    PanelView& view;
  };
  Sink sink_{*this};
  // What presenting has asked to be painted and no paint has shown yet, as
  // one rectangle: the window system may merge the parts into it.
  QRect pendingPresent_;
  InputLog* log_ = nullptr;
  std::function<void(const Rect&)> presented_;
};

// The window's own menu commands beyond the design's: they need its file
// dialogs and screens, so the window answers them itself.
enum class WindowCommand : int {
  OpenKeyMap = 32790,
  SaveKeyMap = 32791,
  OutputWindow = 32792,
  RecordVideo = 32793,
  PipeWire = 32794,
};

// The main window: a fixed 334 x 396 client area under the menu bar, not
// resizable or maximisable. Its menus and accelerators carry the command
// numbers; closing it, by its close box or by the exit command, runs the one
// shutdown.
class MidiTranslator;
class LiveOutputs;
class ShareSet;

class MainWindow : public QMainWindow, public DropTarget {
 public:
  MainWindow();
  ~MainWindow() override;

  // The application object's seams, bound to this window.
  AppServices services();
  // True once the shutdown has run; the message loop then ends.
  bool shutDown() const { return shutDown_; }
  // "Velmora - F<n>" for the selected bank, then " - 120.0 BPM" once the
  // run uses its tempo, and " - MIDI learn" while learning; set only when it
  // changes.
  void updateTitle();
  // The MIDI menu: learning on the translator's map and saving that map.
  void enableMidiLearn(MidiTranslator& translator);
  // The outlets for other programs that the File menu's PipeWire item turns
  // on and off; the item shows whether the source is on.
  void setShares(ShareSet* shares);
  // Where "MIDIマップを保存" writes; a file dialog unless a test sets another.
  std::function<std::optional<std::string>()> askMidiMapPath;
  // The key maps offered under "最近のキーマップ(&E)" in the File menu, the
  // last opened first; opening one through the menu puts it first.
  void setRecentKeyMaps(std::vector<std::string> paths);
  const std::vector<std::string>& recentKeyMaps() const { return recentKeyMaps_; }
  // Runs once, at the start of the shutdown, while the output window is as
  // the performer left it (the settings are taken then).
  std::function<void()> beforeShutdown;
  // The action that carries a command number, or null.
  QAction* commandAction(int command) const;
  PanelView& panel() { return panel_; }
  OutputController& output() { return output_; }
  // What a drop of this data does: its local files to the loader.
  void filesDropped(const QMimeData& data);

  void setAcceptsDrops(bool accepts) override { setAcceptDrops(accepts); }
  // Tells the log of every key change, bank key, click, command and paint
  // from now on (a recording); none stops that.
  void setInputLog(InputLog* log);
  // The live recording that "録画(&R)" starts and stops, and the title
  // shows; none: the item does nothing.
  void setLiveOutputs(LiveOutputs* outputs);
  // Where a recording started from the menu goes; a name of the time in the
  // current folder unless a test sets another.
  std::function<std::string()> recordingPath;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  void runCommand(int command);
  // The key-map and output commands; false for any other command.
  bool runWindowCommand(int command);
  void shutdown();
  void bankSelected(int bank);
  void saveMidiMap();
  void recordToggled(bool on);
  void openKeyMapFile(const std::string& path);
  void rebuildRecentMenu();

  // Ticks on through every modal loop the window's parts run.
  ModalTicks modalTicks_;
  PanelView panel_;
  QtMessageBoxes messages_{this};
  QtFolderBrowser folders_{this};
  QtWaitCursor cursor_;
  QtAboutBox about_{this};
  KeyboardAdapter keyboard_;
  OutputController output_{*this, keyboard_};
  QAction aboutAccelerator_;
  QActionGroup quantizeItems_{this};
  InputLog* log_ = nullptr;
  MidiTranslator* midi_ = nullptr;
  LiveOutputs* live_ = nullptr;
  std::vector<std::string> recentKeyMaps_;
  QMenu* recentMenu_ = nullptr;
  ShareSet* shares_ = nullptr;
  bool shutDown_ = false;
};

inline constexpr const char* kWindowTitle = "Velmora";
