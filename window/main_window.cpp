#include "window/main_window.h"

#include <QApplication>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QLayout>
#include <QMenuBar>
#include <QMimeData>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <span>

#include "app/app_state.h"
#include "app/live_outputs.h"
#include "clips/clock.h"
#include "app/run_stats.h"
#include "app/share_set.h"
#include "controllers/midi_translator.h"
#include "window/dropped_files.h"
#include "window/saved_settings.h"
#include "display/panel_geometry.h"

// --- the client area ---------------------------------------------------------

PanelView::PanelView(QWidget* parent) : QWidget(parent) {
  setFixedSize(kPanelWidth, kPanelHeight);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PanelView::Sink::repaint(const Rect& r) {
  const QRect rect(r.left, r.top, r.width(), r.height());
  view.pendingPresent_ = view.pendingPresent_.united(rect);
  view.update(rect);
  if (view.presented_) view.presented_(r);
}

void PanelView::paintEvent(QPaintEvent* event) {
  const bool asked = !(event->region() - QRegion(pendingPresent_)).isEmpty();
  pendingPresent_ = QRect();
  if (asked && theApp) {
    theApp->requestFullRepaint();
    if (log_) log_->painted();
  }
  QPainter painter(this);
  const Presenter* presenter = theApp ? theApp->primary.get() : nullptr;
  if (!presenter) {
    // No display: the window keeps the system's background colour.
    painter.fillRect(event->rect(), palette().window());
    return;
  }
  const Surface& screen = presenter->screen();
  const QImage::Format format = screen.layout() == PixelLayout::Rgb555 ? QImage::Format_RGB555 : QImage::Format_RGB16;
  const QImage image(reinterpret_cast<const uchar*>(screen.row(0)), screen.width(), screen.height(), screen.pitch(),
                     format);
  painter.drawImage(event->rect(), image, event->rect());
  if (theApp && theApp->services().stats) theApp->services().stats->shown(RunStats::Clock::now());
}

void PanelView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !theApp) return;
  const QPoint p = event->position().toPoint();
  if (log_) log_->clicked(p.x(), p.y());
  theApp->hitTest(p.x(), p.y());
}

// --- the main window ---------------------------------------------------------

namespace {

struct MenuItem {
  int command;  // 0 for a separator
  const char* text;
};

constexpr MenuItem kFileMenu[] = {
    {static_cast<int>(AppCommand::ClearAll), "全チャンネルクリア(&N)"},
    {static_cast<int>(AppCommand::Panic), "パニック(&P)\tDel"},
    {static_cast<int>(AppCommand::Blackout), "ブラックアウト(&B)\tEnd"},
    {0, nullptr},
    {static_cast<int>(AppCommand::OpenFolderA), "Aチャンネルのフォルダを開く..."},
    {static_cast<int>(AppCommand::OpenFolderB), "Bチャンネルのフォルダを開く..."},
    {static_cast<int>(AppCommand::OpenFolderC), "Cチャンネルのフォルダを開く...."},
    {0, nullptr},
    {static_cast<int>(WindowCommand::OpenKeyMap), "キーマップを開く(&K)..."},
    {static_cast<int>(WindowCommand::SaveKeyMap), "キーマップを保存(&S)..."},
    {static_cast<int>(WindowCommand::OutputWindow), "出力ウィンドウ(&W)"},
    {static_cast<int>(WindowCommand::RecordVideo), "録画(&R)"},
    {static_cast<int>(WindowCommand::PipeWire), "PipeWireで共有(&P)"},
    {0, nullptr},
    {static_cast<int>(AppCommand::Exit), "終了(&X)"},
};
// Presses on the beat: a clip key waits for the next beat or bar.
constexpr MenuItem kTempoMenu[] = {
    {static_cast<int>(AppCommand::QuantizeOff), "クオンタイズなし(&O)"},
    {static_cast<int>(AppCommand::QuantizeBeat), "拍にクオンタイズ(&B)"},
    {static_cast<int>(AppCommand::QuantizeBar), "小節にクオンタイズ(&A)"},
};
constexpr MenuItem kHelpMenu[] = {
    {static_cast<int>(AppCommand::About), "バージョン情報 ..."},
};

}  // namespace

MainWindow::MainWindow()
    : panel_(this), keyboard_(*this, [this](int bank) { bankSelected(bank); }), aboutAccelerator_(this) {
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromLatin1(kWindowTitle));
  QIcon icon;
  icon.addFile(QStringLiteral(":/icons/icon_32.png"), QSize(32, 32));
  icon.addFile(QStringLiteral(":/icons/icon_16.png"), QSize(16, 16));
  setWindowIcon(icon);
  setFocusPolicy(Qt::NoFocus);

  auto addMenu = [this](const char* title, std::span<const MenuItem> items) {
    QMenu* menu = menuBar()->addMenu(QString::fromUtf8(title));
    for (const MenuItem& item : items) {
      if (item.command == 0) {
        menu->addSeparator();
        continue;
      }
      QAction* action = menu->addAction(QString::fromUtf8(item.text));
      action->setData(item.command);
      const int command = item.command;
      connect(action, &QAction::triggered, this, [this, command] { runCommand(command); });
    }
  };
  addMenu("File(&F)", kFileMenu);
  {
    // The recent key maps, right after the open command.
    QMenu* file = menuBar()->actions().value(0)->menu();
    QAction* open = commandAction(static_cast<int>(WindowCommand::OpenKeyMap));
    const QList<QAction*> items = file->actions();
    const qsizetype at = items.indexOf(open);
    recentMenu_ = new QMenu(QString::fromUtf8("最近のキーマップ(&E)"), file);
    file->insertMenu(items.value(at + 1), recentMenu_);
    rebuildRecentMenu();
  }
  addMenu("テンポ(&T)", kTempoMenu);
  addMenu("Help(&H)", kHelpMenu);
  // One of the quantize modes is in force, and its item shows it.
  quantizeItems_.setExclusive(true);
  for (const MenuItem& item : kTempoMenu) {
    QAction* action = commandAction(item.command);
    action->setCheckable(true);
    action->setChecked(item.command == static_cast<int>(AppCommand::QuantizeOff));
    quantizeItems_.addAction(action);
  }

  // Alt with the character "?" or "/", whichever key makes it.
  aboutAccelerator_.setShortcuts({QKeySequence(Qt::ALT | Qt::Key_Question), QKeySequence(Qt::ALT | Qt::Key_Slash)});
  aboutAccelerator_.setShortcutContext(Qt::WindowShortcut);
  aboutAccelerator_.setData(static_cast<int>(AppCommand::About));
  connect(&aboutAccelerator_, &QAction::triggered, this, [this] { runCommand(static_cast<int>(AppCommand::About)); });
  addAction(&aboutAccelerator_);

  QAction* outputItem = commandAction(static_cast<int>(WindowCommand::OutputWindow));
  outputItem->setCheckable(true);
  output_.setMenuItem(outputItem);
  commandAction(static_cast<int>(WindowCommand::RecordVideo))->setCheckable(true);
  // Off, and of no use, until the run's outlets are given.
  QAction* pipewireItem = commandAction(static_cast<int>(WindowCommand::PipeWire));
  pipewireItem->setCheckable(true);
  pipewireItem->setEnabled(false);
  panel_.setPresentedHandler([this](const Rect& r) {
    if (theApp && theApp->primary) output_.presented(theApp->primary->screen(), r, theApp->presentedCanvas());
  });

  setCentralWidget(&panel_);
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  qApp->installEventFilter(&keyboard_);
}

MainWindow::~MainWindow() {
  qApp->removeEventFilter(&keyboard_);
  // The central widget is a member; take it back before the window's own
  // teardown would delete it.
  takeCentralWidget();
}

AppServices MainWindow::services() {
  AppServices s;
  s.messages = &messages_;
  s.folders = &folders_;
  s.cursor = &cursor_;
  s.about = &about_;
  s.drops = this;
  s.repaint = &panel_.repaintSink();
  return s;
}

void MainWindow::setInputLog(InputLog* log) {
  log_ = log;
  panel_.setInputLog(log);
  keyboard_.setInputLog(log);
}

void MainWindow::setLiveOutputs(LiveOutputs* outputs) {
  live_ = outputs;
  if (QAction* item = commandAction(static_cast<int>(WindowCommand::RecordVideo)))
    item->setChecked(live_ && live_->recording());
  updateTitle();
}

// Design note: a recording started from the menu asks for no file name (a
// dialog would stop the show): it goes to velmora-YYYYMMDD-HHMMSS.mkv in the
// current folder, which the title and standard error name.
void MainWindow::recordToggled(bool on) {
  QAction* item = commandAction(static_cast<int>(WindowCommand::RecordVideo));
  if (!live_) {
    if (item) item->setChecked(false);
    return;
  }
  std::string error;
  const uint32_t now = appClock().milliseconds();
  if (on && !live_->recording()) {
    const std::string path = recordingPath ? recordingPath() : LiveOutputs::recordingNameAt(std::time(nullptr));
    if (live_->startRecording(path, now, error)) {
      std::fprintf(stderr, "velmora: recording %s\n", path.c_str());
    } else {
      if (item) item->setChecked(false);
      messages_.show(MessageIcon::Warning, kWindowTitle, "録画できません。\n" + error);
    }
  } else if (!on && live_->recording()) {
    if (!live_->stopRecording(now, error)) std::fprintf(stderr, "velmora: %s\n", error.c_str());
    std::fprintf(stderr, "velmora: %s\n", live_->recordedLine().c_str());
  }
  updateTitle();
}

void MainWindow::updateTitle() {
  // The selected bank: a load that fills another bank for a moment does not
  // show in the title.
  const int bank = theApp && theApp->matrix ? theApp->matrix->selectedBank() : 0;
  const bool learning = midi_ && midi_->learning();
  QString title = QStringLiteral("%1 - F%2").arg(QString::fromLatin1(kWindowTitle)).arg(bank + 1);
  // A canvas of another size than the design's says its size; the design's
  // title stays as it was.
  if (const CanvasSize c = canvasSize(); !(c == kDesignCanvas))
    title += QStringLiteral(" - %1x%2").arg(c.width).arg(c.height);
  // Design note: the tempo shows once the run uses it (a source set it, or
  // quantize, fitted clips or Link are on), so a run that never does keeps
  // the plain title.
  if (theApp && theApp->tempo && theApp->tempo->inUse()) {
    title += QStringLiteral(" - ") + QString::fromStdString(tempoTitle(theApp->tempo->tempo().bpm()));
    const int mode = static_cast<int>(theApp->tempo->quantize());
    if (QAction* item = commandAction(static_cast<int>(AppCommand::QuantizeOff) + mode); item && !item->isChecked())
      item->setChecked(true);
  }
  if (learning) title += QStringLiteral(" - MIDI learn");
  if (live_ && live_->recording())
    title += QStringLiteral(" - recording, %1 dropped").arg(static_cast<qulonglong>(live_->droppedPictures()));
  // Called after every tick: the title is set only when it changes.
  if (title != windowTitle()) setWindowTitle(title);
}

void MainWindow::setShares(ShareSet* shares) {
  shares_ = shares;
  if (QAction* item = commandAction(static_cast<int>(WindowCommand::PipeWire))) {
    item->setEnabled(shares != nullptr);
    item->setChecked(shares && shares->pipeWireOn());
  }
}

void MainWindow::enableMidiLearn(MidiTranslator& translator) {
  midi_ = &translator;
  // Design note: the MIDI menu is there only when MIDI is asked for, so the
  // window without controllers keeps its own two menus.
  // Between File and Help, so that Help stays last.
  QMenu* menu = new QMenu(QStringLiteral("MIDI(&M)"), menuBar());
  menuBar()->insertMenu(menuBar()->actions().value(1), menu);
  QAction* learn = menu->addAction(QString::fromUtf8("MIDIラーン(&L)"));
  learn->setCheckable(true);
  connect(learn, &QAction::toggled, this, [this](bool on) {
    midi_->setLearning(on);
    updateTitle();
  });
  QAction* save = menu->addAction(QString::fromUtf8("MIDIマップを保存(&M)..."));
  connect(save, &QAction::triggered, this, [this] { saveMidiMap(); });
  keyboard_.setKeyWatcher([this](int scan) { midi_->keyPressed(scan); });
  if (!askMidiMapPath) {
    askMidiMapPath = [this]() -> std::optional<std::string> {
      const QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8("MIDIマップを保存"), QString(),
                                                        QStringLiteral("MIDI map (*.midimap);;All files (*)"));
      if (path.isEmpty()) return std::nullopt;
      return path.toStdString();
    };
  }
}

void MainWindow::saveMidiMap() {
  if (!midi_ || !askMidiMapPath) return;
  const std::optional<std::string> asked = askMidiMapPath();
  if (!asked) return;
  const std::optional<std::string> path = midiMapPathFor(*asked);
  std::string error;
  if (!writeMidiMapFile(midi_->map(), *path, error))
    messages_.show(MessageIcon::Warning, kWindowTitle, "MIDIマップを保存できません。\n" + *path);
}

QAction* MainWindow::commandAction(int command) const {
  for (QMenu* menu : menuBar()->findChildren<QMenu*>())
    for (QAction* action : menu->actions())
      if (action->data().toInt() == command && !action->isSeparator()) return action;
  return nullptr;
}

void MainWindow::bankSelected(int bank) {
  if (!theApp) return;
  if (log_) log_->bankKey(bank + 1);
  theApp->selectBank(bank);
  updateTitle();
}

bool MainWindow::runWindowCommand(int command) {
  const QString kmpFilter = QStringLiteral("キーマップ (*.kmp);;すべてのファイル (*)");
  switch (static_cast<WindowCommand>(command)) {
    case WindowCommand::OpenKeyMap: {
      const QString chosen = QFileDialog::getOpenFileName(this, QStringLiteral("キーマップを開く"), QString(), kmpFilter);
      if (!chosen.isEmpty()) openKeyMapFile(QFile::encodeName(chosen).toStdString());
      return true;
    }
    case WindowCommand::SaveKeyMap: {
      QFileDialog dialog(this, QStringLiteral("キーマップを保存"), QString(), kmpFilter);
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setDefaultSuffix(QStringLiteral("kmp"));
      if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty() && theApp)
        theApp->saveKeyMap(QFile::encodeName(dialog.selectedFiles().first()).toStdString());
      return true;
    }
    case WindowCommand::OutputWindow: {
      const QAction* item = commandAction(command);
      output_.menuToggled(item && item->isChecked());
      return true;
    }
    case WindowCommand::RecordVideo: {
      const QAction* item = commandAction(command);
      recordToggled(item && item->isChecked());
      return true;
    }
    case WindowCommand::PipeWire: {
      QAction* item = commandAction(command);
      if (shares_ && item) {
        shares_->setPipeWire(item->isChecked());
        item->setChecked(shares_->pipeWireOn());
      }
      return true;
    }
  }
  return false;
}

void MainWindow::openKeyMapFile(const std::string& path) {
  if (!theApp) return;
  theApp->openKeyMap(path);
  updateTitle();
  rememberKeyMap(recentKeyMaps_, path);
  rebuildRecentMenu();
}

void MainWindow::setRecentKeyMaps(std::vector<std::string> paths) {
  recentKeyMaps_ = std::move(paths);
  if (recentKeyMaps_.size() > kRecentKeyMaps) recentKeyMaps_.resize(kRecentKeyMaps);
  rebuildRecentMenu();
}

void MainWindow::rebuildRecentMenu() {
  if (!recentMenu_) return;
  recentMenu_->clear();
  for (const std::string& path : recentKeyMaps_) {
    // Shown as text, never taken for a mnemonic.
    QString label = QFile::decodeName(QByteArray::fromStdString(path));
    label.replace(QLatin1Char('&'), QStringLiteral("&&"));
    QAction* item = recentMenu_->addAction(label);
    connect(item, &QAction::triggered, this, [this, path] { openKeyMapFile(path); });
  }
  recentMenu_->setEnabled(!recentKeyMaps_.empty());
}

void MainWindow::runCommand(int command) {
  if (runWindowCommand(command)) return;
  // The exit is logged by the shutdown, which the close box runs too.
  if (log_ && command != static_cast<int>(AppCommand::Exit)) log_->command(command);
  if (theApp) {
    if (theApp->runCommand(command) == CommandResult::Exit) close();
    return;
  }
  // Before the application object exists and after it is gone the About box
  // and the exit still work.
  if (command == static_cast<int>(AppCommand::About)) about_.show();
  if (command == static_cast<int>(AppCommand::Exit)) close();
}

void MainWindow::shutdown() {
  if (shutDown_) return;
  if (beforeShutdown) beforeShutdown();
  output_.close();
  shares_ = nullptr;
  deleteApp();
  shutDown_ = true;
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (log_ && !shutDown_) log_->command(static_cast<int>(AppCommand::Exit));
  shutdown();
  event->accept();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
  event->acceptProposedAction();
  filesDropped(*event->mimeData());
}

void MainWindow::filesDropped(const QMimeData& data) {
  const std::vector<std::string> paths = droppedPaths(data.urls());
  // A drop without a single local file loads nothing and is not offered.
  const bool anyFile = std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return !p.empty(); });
  if (!theApp || !anyFile) return;
  theApp->dropFiles(paths);
  // A key map selects bank 0: the title says so at once.
  updateTitle();
}
