#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <array>
#include <functional>
#include <atomic>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "controllers/midi_translator.h"

#include "app/key_legend.h"
#include "app/app_state.h"
#include "app/live_outputs.h"
#include "display/panel_geometry.h"
#include <unistd.h>
#include "matrix/key_map_file.h"
#include "window/main_window.h"
#include "window/message_loop.h"
#include "app_fixture.h"
#include "lengthless_movie.h"
#include "window_fixture.h"
#include "media_writer.h"
#include "app/run_stats.h"
#include "app/share_set.h"
#include "clips/frame_pacing.h"

namespace {

// What the window tells a recording, one text per call.
struct InputTexts : InputLog {
  std::vector<std::string> said;
  void keyChanged(const KeyEvent& c) override {
    said.push_back("key " + std::to_string(c.scan) + (c.down ? " down" : " up"));
  }
  void bankKey(int fkey) override { said.push_back("F" + std::to_string(fkey)); }
  void clicked(int x, int y) override { said.push_back("click " + std::to_string(x) + "," + std::to_string(y)); }
  void command(int command) override { said.push_back("command " + std::to_string(command)); }
  void painted() override { said.push_back("paint"); }
};

// Closes the next modal dialog once it is open and tells its title.
QString closeNextDialog() {
  QString title;
  QTimer::singleShot(0, [&title] {
    if (QWidget* modal = QApplication::activeModalWidget()) {
      title = modal->windowTitle();
      QTest::keyClick(modal, Qt::Key_Escape);
    }
  });
  return title;
}

}  // namespace

TEST_F(WindowTest, FixedClientAreaWithoutMaximise) {
  EXPECT_EQ(window->panel().size(), QSize(334, 396));
  EXPECT_EQ(window->panel().mapTo(window.get(), QPoint(0, 0)).y(), window->menuBar()->height());
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1"));
  EXPECT_TRUE(window->acceptDrops());
}

TEST_F(WindowTest, MenusWithTheirTextsMnemonicsAndCommands) {
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 3);
  EXPECT_EQ(menus[0]->text(), QStringLiteral("File(&F)"));
  EXPECT_EQ(menus[1]->text(), QString::fromUtf8("テンポ(&T)"));
  EXPECT_EQ(menus[2]->text(), QStringLiteral("Help(&H)"));
  struct Item { int command; const char* text; };
  const Item file[] = {{32780, "全チャンネルクリア(&N)"}, {32781, "パニック(&P)\tDel"},
                       {32782, "ブラックアウト(&B)\tEnd"}, {0, ""},
                       {32777, "Aチャンネルのフォルダを開く..."}, {32778, "Bチャンネルのフォルダを開く..."},
                       {32779, "Cチャンネルのフォルダを開く...."}, {0, ""},
                       {32790, "キーマップを開く(&K)..."}, {-1, "最近のキーマップ(&E)"}, {32791, "キーマップを保存(&S)..."},
                       {32792, "出力ウィンドウ(&W)"}, {32793, "録画(&R)"}, {32794, "PipeWireで共有(&P)"}, {0, ""}, {105, "終了(&X)"}};
  const QList<QAction*> items = menus[0]->menu()->actions();
  ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(file)));
  EXPECT_TRUE(items[11]->isCheckable());
  EXPECT_TRUE(items[12]->isCheckable());
  EXPECT_TRUE(items[13]->isCheckable());
  for (size_t i = 0; i < std::size(file); ++i) {
    EXPECT_EQ(items[i]->isSeparator(), file[i].command == 0) << i;
    if (file[i].command == 0) continue;
    EXPECT_EQ(items[i]->text(), QString::fromUtf8(file[i].text)) << i;
    // The recent key maps are a submenu, empty and disabled at first.
    EXPECT_EQ(items[i]->menu() != nullptr, file[i].command == -1) << i;
    if (file[i].command == -1) {
      EXPECT_FALSE(items[i]->isEnabled());
      continue;
    }
    EXPECT_EQ(items[i]->data().toInt(), file[i].command) << i;
  }
  const Item tempo[] = {{32810, "クオンタイズなし(&O)"}, {32811, "拍にクオンタイズ(&B)"}, {32812, "小節にクオンタイズ(&A)"}};
  const QList<QAction*> tempoItems = menus[1]->menu()->actions();
  ASSERT_EQ(tempoItems.size(), static_cast<qsizetype>(std::size(tempo)));
  for (size_t i = 0; i < std::size(tempo); ++i) {
    EXPECT_EQ(tempoItems[i]->text(), QString::fromUtf8(tempo[i].text)) << i;
    EXPECT_EQ(tempoItems[i]->data().toInt(), tempo[i].command) << i;
    EXPECT_TRUE(tempoItems[i]->isCheckable());
    EXPECT_EQ(tempoItems[i]->isChecked(), i == 0) << "quantize is off at the start";
  }
  const QList<QAction*> help = menus[2]->menu()->actions();
  ASSERT_EQ(help.size(), 1);
  EXPECT_EQ(help[0]->text(), QStringLiteral("バージョン情報 ..."));
  EXPECT_EQ(help[0]->data().toInt(), 104);
}

// The recent key maps: each opens its file as the open command does (the
// set replaced) and comes first; names are shown as they are, "&" included.
TEST_F(WindowTest, RecentKeyMapsOpenTheirFilesAndComeFirst) {
  window->setRecentKeyMaps({"/sets/a&b.kmp", "/sets/c.kmp"});
  QMenu* recent = nullptr;
  for (QAction* item : window->menuBar()->actions().value(0)->menu()->actions())
    if (item->menu()) recent = item->menu();
  ASSERT_NE(recent, nullptr);
  ASSERT_EQ(recent->actions().size(), 2);
  EXPECT_TRUE(recent->menuAction()->isEnabled());
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("/sets/a&&b.kmp"));
  recent->actions()[1]->trigger();
  EXPECT_EQ(loader->calls, (std::vector<std::string>{"keymap /sets/c.kmp"}));
  EXPECT_EQ(window->recentKeyMaps(), (std::vector<std::string>{"/sets/c.kmp", "/sets/a&b.kmp"}));
  ASSERT_EQ(recent->actions().size(), 2);
  EXPECT_EQ(recent->actions()[0]->text(), QStringLiteral("/sets/c.kmp"));
}

// The item turns the run's PipeWire source on and off; with no outlets
// given it does nothing. (Whether a daemon runs here does not matter: the
// source goes on either way.)
TEST_F(WindowTest, ThePipeWireItemTurnsTheSourceOnAndOff) {
  QAction* item = window->commandAction(32794);
  ASSERT_NE(item, nullptr);
  EXPECT_FALSE(item->isEnabled());
  ShareSet shares;
  std::vector<std::string> lines;
  shares.setLog([&lines](const std::string& line) { lines.push_back(line); });
  window->setShares(&shares);
  EXPECT_TRUE(item->isEnabled());
  EXPECT_FALSE(item->isChecked());
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(shares.pipeWireOn());
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(shares.pipeWireOn());
  EXPECT_NE(shares.statsText().find("pipewire sent"), std::string::npos) << "a source that was on counts on";
  window->setShares(nullptr);
}

TEST_F(WindowTest, QuantizeItemsSetTheModeAndTheTitleShowsTheTempo) {
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1")) << "a run that uses no tempo keeps its title";
  window->commandAction(32812)->trigger();
  EXPECT_EQ(theApp->tempo->quantize(), QuantizeMode::Bar);
  window->updateTitle();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1 - 120.0 BPM"));
  EXPECT_TRUE(window->commandAction(32812)->isChecked());
  EXPECT_FALSE(window->commandAction(32810)->isChecked());
  // A tempo set from elsewhere shows in the next title.
  theApp->tempo->setBpm(133.26, 0, TempoSource::Osc);
  window->commandAction(32810)->trigger();
  EXPECT_EQ(theApp->tempo->quantize(), QuantizeMode::Off);
  window->updateTitle();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1 - 133.3 BPM"));
}

TEST_F(WindowTest, MenuCommandsReachTheApplication) {
  window->commandAction(32780)->trigger();
  window->commandAction(32779)->trigger();
  EXPECT_EQ(loader->calls, (std::vector<std::string>{"clear 0", "clear 1", "clear 2", "open 2"}));
  const QString title = closeNextDialog();
  window->commandAction(104)->trigger();
  EXPECT_EQ(title, QStringLiteral("Version Info."));
}

TEST_F(WindowTest, AltSlashAndAltQuestionOpenTheAboutBox) {
  for (Qt::Key key : {Qt::Key_Slash, Qt::Key_Question}) {
    QString shown;
    QTimer::singleShot(0, [&shown] {
      QWidget* modal = QApplication::activeModalWidget();
      if (!modal) return;
      shown = modal->windowTitle();
      auto* picture = modal->findChild<QLabel*>(QStringLiteral("aboutPicture"));
      if (!picture || picture->pixmap().size() != QSize(334, 254)) shown += " without its picture";
      modal->close();  // the close box ends it like OK
    });
    QTest::keyClick(window.get(), key, Qt::AltModifier);
    EXPECT_EQ(shown, QStringLiteral("Version Info.")) << key;
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowTest, ExitRunsTheShutdown) {
  window->commandAction(105)->trigger();
  EXPECT_TRUE(window->shutDown());
  EXPECT_EQ(theApp, nullptr);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, TheCloseBoxRunsTheSameShutdown) {
  window->close();
  EXPECT_TRUE(window->shutDown());
  EXPECT_EQ(theApp, nullptr);
}

TEST_F(WindowTest, PerformanceKeysReachTheMatrixAndNeverMoveFocus) {
  QWidget* focus = QApplication::focusWidget();
  struct Case { Qt::Key key; uint8_t scan; };
  const Case cases[] = {
      {Qt::Key_Tab, 15},   {Qt::Key_Space, 57}, {Qt::Key_Return, 28}, {Qt::Key_Backspace, 14},
      {Qt::Key_Up, 200},   {Qt::Key_Down, 208}, {Qt::Key_Left, 203},  {Qt::Key_Right, 205},
      {Qt::Key_Q, 16},     {Qt::Key_1, 2},      {Qt::Key_Semicolon, 39}, {Qt::Key_Control, 29},
      {Qt::Key_Shift, 42}, {Qt::Key_CapsLock, 58},
  };
  for (const Case& c : cases) {
    QTest::keyPress(window.get(), c.key);
    QTest::keyRelease(window.get(), c.key);
    EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{c.scan, true}, {c.scan, false}})) << c.key;
    EXPECT_EQ(QApplication::focusWidget(), focus) << c.key;
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << c.key;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << c.key;
  }
}

TEST_F(WindowTest, AutoRepeatIsDropped) {
  // A held key repeats as the window system sends it: a release and a press,
  // both marked as repeats.
  QTest::keyPress(window.get(), Qt::Key_W);
  for (int i = 0; i < 3; ++i) {
    QTest::simulateEvent(window.get(), false, Qt::Key_W, Qt::NoModifier, QStringLiteral("w"), true);
    QTest::simulateEvent(window.get(), true, Qt::Key_W, Qt::NoModifier, QStringLiteral("w"), true);
  }
  QTest::keyRelease(window.get(), Qt::Key_W);
  EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{17, true}, {17, false}}));
}

TEST_F(WindowTest, KeysPressedWhileAnotherWindowIsActiveAreLost) {
  QWidget other;
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  QTest::keyClick(&other, Qt::Key_A);
  EXPECT_TRUE(readKeys().empty());
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  EXPECT_TRUE(readKeys().empty());  // the first read after activation acquires
  QTest::keyClick(window.get(), Qt::Key_A);
  EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{30, true}, {30, false}}));
}

// Without a window manager the keys can come back to the window while Qt
// still names no active window: a key that reaches the window plays, and the
// window is made active, so that the menus' mnemonics work again.
TEST_F(WindowTest, AKeyDeliveredToTheWindowMeansItIsInTheForeground) {
  {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  }
  EXPECT_NE(QApplication::activeWindow(), window.get());
  QTest::keyClick(window->windowHandle(), Qt::Key_W);
  EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{17, true}, {17, false}}));
  EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
}

TEST_F(WindowTest, FunctionKeysSelectBanksAndShowThem) {
  QTest::keyClick(window.get(), Qt::Key_F3);
  EXPECT_EQ(theApp->matrix->currentBank, 2);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F3"));
  QTest::keyClick(window.get(), Qt::Key_F9);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F9"));
  for (const auto& [key, bank] : {std::pair{Qt::Key_F10, 9}, {Qt::Key_F11, 10}, {Qt::Key_F12, 11}}) {
    QTest::keyClick(window.get(), key);
    EXPECT_EQ(theApp->matrix->currentBank, bank);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F%1").arg(bank + 1));
  }
  // The keyboard source saw them too.
  EXPECT_EQ(readKeys().size(), 10u);
}

TEST_F(WindowTest, ClicksGoToTheHitTest) {
  QTest::mouseClick(&window->panel(), Qt::LeftButton, {}, QPoint(19, 272));
  EXPECT_FALSE(theApp->showMonitors);
  QTest::mouseClick(&window->panel(), Qt::LeftButton, {}, QPoint(25, 263));
  QTest::mouseClick(&window->panel(), Qt::RightButton, {}, QPoint(25, 311));
  QTest::mouseClick(&window->panel(), Qt::LeftButton, {}, QPoint(8, 380));
  EXPECT_EQ(loader->calls, (std::vector<std::string>{"open 0", "loop 2 1"}));
}

TEST_F(WindowTest, APaintAsksForAFullRepaintAndPresentingDoesNot) {
  EXPECT_FALSE(theApp->fullRepaint);
  QCoreApplication::processEvents();  // what presenting asked for is painted
  EXPECT_FALSE(theApp->fullRepaint);
  window->panel().repaint();
  EXPECT_TRUE(theApp->fullRepaint);
  theApp->tick();  // a full repaint presents the whole panel, which paints it
  EXPECT_FALSE(theApp->fullRepaint);
  // The paint that presenting asked for comes once the events are processed,
  // and asks for nothing more.
  QCoreApplication::processEvents();
  EXPECT_FALSE(theApp->fullRepaint);
  // The window shows the presenter's screen.
  const QImage shown = window->panel().grab().toImage().convertToFormat(QImage::Format_RGB32);
  const Surface& screen = theApp->primary->screen();
  const QImage expected =
      QImage(reinterpret_cast<const uchar*>(screen.row(0)), 334, 396, screen.pitch(), QImage::Format_RGB16)
          .convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown, expected);
}

TEST_F(WindowTest, DroppedFilesGoToTheLoader) {
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(QStringLiteral("/clips/a.avi")), QUrl::fromLocalFile(QStringLiteral("/clips/b.avi"))});
  window->filesDropped(data);
  QMimeData text;
  text.setText(QStringLiteral("/clips/c.avi"));
  window->filesDropped(text);  // no files: nothing
  QMimeData web;
  web.setUrls({QUrl(QStringLiteral("https://x.org/a.avi"))});
  window->filesDropped(web);  // nothing local: nothing
  // A key map dropped second stays second.
  web.setUrls({QUrl(QStringLiteral("https://x.org/a.avi")), QUrl::fromLocalFile(QStringLiteral("/sets/d.kmp"))});
  window->filesDropped(web);
  EXPECT_EQ(loader->calls, (std::vector<std::string>{"drop /clips/a.avi /clips/b.avi", "drop  /sets/d.kmp"}));
}

TEST_F(WindowTest, TheLoopTicksWhenIdleAndInsideAModalDialog) {
  // A full repaint asked for while a dialog is open is shown while it is
  // still open: the ticks go on through the dialog's own loop.
  bool shownInside = false;
  QTimer::singleShot(10, [&] {
    QDialog dialog(window.get());
    QTimer::singleShot(20, &dialog, [&] {
      theApp->requestFullRepaint();
      QTimer::singleShot(50, &dialog, [&] {
        shownInside = !theApp->fullRepaint;
        dialog.accept();
      });
    });
    dialog.exec();
  });
  bool tickedAfter = false;
  QTimer::singleShot(200, [&] {
    theApp->requestFullRepaint();
    QTimer::singleShot(50, [&] {
      tickedAfter = !theApp->fullRepaint;
      window->close();
    });
  });
  runMessageLoop([this] { return window->shutDown(); });
  EXPECT_TRUE(shownInside);
  EXPECT_TRUE(tickedAfter);
  EXPECT_EQ(theApp, nullptr);
}

TEST_F(WindowTest, AltFOpensTheFileMenu) {
  QString opened;
  QTimer::singleShot(50, [&opened] {
    if (QWidget* popup = QApplication::activePopupWidget()) {
      opened = popup->metaObject()->className();
      popup->close();
    }
  });
  QTest::keyClick(window.get(), Qt::Key_F, Qt::AltModifier);
  QTest::qWait(100);
  EXPECT_EQ(opened, QStringLiteral("QMenu"));
}

TEST_F(WindowTest, TheInputLogHearsWhatTheWindowActsOn) {
  InputTexts log;
  window->setInputLog(&log);
  QTest::keyClick(window.get(), Qt::Key_Q);
  QTest::keyClick(window.get(), Qt::Key_F3);
  QTest::mouseClick(&window->panel(), Qt::LeftButton, {}, QPoint(8, 380));
  QTest::mouseClick(&window->panel(), Qt::RightButton, {}, QPoint(8, 380));  // not acted on
  window->commandAction(32780)->trigger();
  QCoreApplication::processEvents();  // what presenting asked for is painted
  window->panel().repaint();
  theApp->tick();  // presenting paints, but was not asked for by the window system
  readKeys();
  // Changes the keyboard source never saw are not told: those of another
  // window.
  {
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QTest::keyClick(&other, Qt::Key_A);
  }
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  readKeys();
  QTest::keyClick(window.get(), Qt::Key_S);
  window->commandAction(105)->trigger();
  window->close();  // already shut down: the exit is told once
  EXPECT_EQ(log.said, (std::vector<std::string>{"key 16 down", "key 16 up", "key 61 down", "F3", "key 61 up",
                                                "click 8,380", "command 32780", "paint", "key 31 down", "key 31 up",
                                                "command 105"}));
}

TEST_F(WindowTest, MidiLearningFromTheMenuBindsAndSavesTheMap) {
  EXPECT_EQ(window->menuBar()->actions().size(), 3) << "no MIDI menu without MIDI";
  MidiTranslator translator;
  window->enableMidiLearn(translator);
  const QList<QAction*> menus = window->menuBar()->actions();
  ASSERT_EQ(menus.size(), 4);
  EXPECT_EQ(menus[1]->text(), QStringLiteral("MIDI(&M)")) << "between File and Help";
  const QList<QAction*> items = menus[1]->menu()->actions();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), QString::fromUtf8("MIDIラーン(&L)"));
  EXPECT_TRUE(items[0]->isCheckable());
  EXPECT_EQ(items[1]->text(), QString::fromUtf8("MIDIマップを保存(&M)..."));

  const uint8_t noteOn[] = {0x90, 100, 90};
  EXPECT_FALSE(translator.translate(noteOn, 3)) << "note 100 does nothing in the default map";
  items[0]->trigger();
  EXPECT_TRUE(translator.learning());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1 - MIDI learn"));
  QTest::keyPress(window.get(), Qt::Key_Space);
  QTest::keyRelease(window.get(), Qt::Key_Space);
  EXPECT_EQ(translator.armedKey(), 57) << "the key pressed waits for a message";
  EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{57, true}, {57, false}})) << "and still plays";
  EXPECT_FALSE(translator.translate(noteOn, 3));
  EXPECT_EQ(translator.translate(noteOn, 3), ControllerAction::key(57, true));
  QTest::keyClick(window.get(), Qt::Key_F3);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F3 - MIDI learn"));
  const uint8_t note101[] = {0x90, 101, 90};
  EXPECT_FALSE(translator.translate(note101, 3)) << "F3 waits for this one";

  const std::string path = (std::filesystem::temp_directory_path() / "velmora_learned_map.txt").string();
  window->askMidiMapPath = [&] { return std::optional<std::string>(path); };
  items[1]->trigger();
  const MidiMapFile saved = readMidiMapFile(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(saved.ok()) << saved.error;
  EXPECT_EQ(saved.map.bindings(), translator.map().bindings());
  const MidiBinding* space = saved.map.find(MidiSource::Note, 100, 0);
  const MidiBinding* bank = saved.map.find(MidiSource::Note, 101, 0);
  ASSERT_NE(space, nullptr);
  ASSERT_NE(bank, nullptr);
  EXPECT_EQ(space->target, (MidiTarget{MidiTarget::Kind::Key, 57}));
  EXPECT_EQ(bank->target, (MidiTarget{MidiTarget::Kind::Bank, 2})) << "an F-key teaches its bank";

  items[0]->trigger();
  EXPECT_FALSE(translator.learning());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F3"));
}

TEST_F(WindowTest, AMidiMapThatCannotBeSavedIsShownInABox) {
  MidiTranslator translator;
  window->enableMidiLearn(translator);
  window->askMidiMapPath = [] { return std::optional<std::string>("/nonexistent/dir/map.txt"); };
  QTimer::singleShot(0, [] {
    QWidget* modal = QApplication::activeModalWidget();
    ASSERT_NE(modal, nullptr) << "a box is shown";
    EXPECT_NE(modal->findChild<QLabel*>(QString(), Qt::FindChildrenRecursively), nullptr);
    QTest::keyClick(modal, Qt::Key_Return);
  });
  window->menuBar()->actions()[1]->menu()->actions()[1]->trigger();
}

namespace {

// The popup or dialog now open, once it is shown.
QWindow* openPopupWindow() {
  QWidget* popup = QApplication::activePopupWidget();
  return popup ? popup->windowHandle() : nullptr;
}

}  // namespace

// Alt+F opens File; the window system then hands every key to the menu's
// popup (it grabs the keyboard), so the letter's and Alt's releases, and
// Escape, arrive there. The source sees each of them, and the menu still
// closes on Escape.
TEST_F(WindowTest, AMenusKeysReachTheSourceAndTheMenu) {
  QWindow* main = window->windowHandle();
  // Alt goes down before F and up after it.
  QTest::keyPress(main, Qt::Key_F, Qt::AltModifier);
  QWindow* popup = openPopupWindow();
  ASSERT_NE(popup, nullptr) << "Alt+F opened no menu";
  QTest::keyRelease(popup, Qt::Key_F, Qt::AltModifier);
  QTest::keyClick(popup, Qt::Key_Q);  // no item of File: the menu stays open
  QTest::keyClick(popup, Qt::Key_Escape);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr) << "Escape did not close the menu";
  QTest::keyClick(main, Qt::Key_F);  // and F plays again
  EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{56, true}, {33, true}, {33, false}, {56, false}, {16, true},
                                                {16, false}, {1, true}, {1, false}, {33, true}, {33, false}}));
  EXPECT_TRUE(loader->calls.empty());
}

// A key held while the About box opens is let go in the box, another is
// pressed there, and Escape ends the box: the source sees only the held key's
// release, and the box still takes Escape.
TEST_F(WindowTest, ADialogsKeysAreTheDialogsButAHeldKeyIsLetGo) {
  QWindow* main = window->windowHandle();
  InputTexts log;
  window->setInputLog(&log);
  QTest::keyPress(main, Qt::Key_S);
  bool closed = false;
  QTimer::singleShot(0, [&closed] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    QWindow* box = modal->windowHandle();
    QTest::keyRelease(box, Qt::Key_S);
    QTest::keyClick(box, Qt::Key_D);
    QTest::keyClick(box, Qt::Key_Escape);
    closed = QApplication::activeModalWidget() == nullptr;
  });
  window->commandAction(104)->trigger();
  EXPECT_TRUE(closed) << "Escape did not end the About box";
  window->setInputLog(nullptr);
  // The box's own loop ticks on, reading the source: the log tells what it took.
  EXPECT_EQ(log.said, (std::vector<std::string>{"key 31 down", "command 104", "key 31 up"}));
  // Back in the window, the keys go on without an acquiring read.
  QTest::keyClick(main, Qt::Key_G);
  EXPECT_EQ(readKeys(), (std::vector<KeyEvent>{{34, true}, {34, false}}));
}

// A folder given for bank 0 (--bank 0) loads while F5 is selected: the title
// never names the bank being filled, as the ticks that the thumbnails run come
// and go. A folder chosen while F11 is on screen fills bank 10.
TEST_F(LoadingWindowTest, TheTitleNeverNamesTheBankALoadFills) {
  const std::string folder =
      QDir::temp().filePath(QStringLiteral("velmora-title-%1").arg(QCoreApplication::applicationPid())).toStdString();
  std::filesystem::create_directories(folder);
  for (int i = 0; i < 2; ++i) {
    media_writer::RawAviSpec spec;
    spec.frames = 2;
    std::string error;
    ASSERT_TRUE(media_writer::writeRawAvi(folder + "/clip" + std::to_string(i) + ".avi", spec,
                                          [](int, const media_writer::Picture&) {}, &error))
        << error;
  }
  QTest::keyClick(window->windowHandle(), Qt::Key_F5);
  theApp->tick();
  QStringList titles;
  QObject::connect(window.get(), &QWidget::windowTitleChanged, [&titles](const QString& t) { titles << t; });
  theApp->loader->loadFolderInBank(folder, 0, 0);
  theApp->tick();
  ASSERT_NE(theApp->matrix->slotAt(0, 3), nullptr) << "the folder did not load";
  EXPECT_EQ(theApp->matrix->slotAt(4, 3), nullptr);
  EXPECT_TRUE(titles.isEmpty()) << titles.join(QStringLiteral(", ")).toStdString();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F5"));

  QTest::keyClick(window->windowHandle(), Qt::Key_F11);
  theApp->loader->loadFolder(folder, 0);
  theApp->tick();
  std::filesystem::remove_all(folder);
  EXPECT_NE(theApp->matrix->slotAt(10, 3), nullptr);
  EXPECT_EQ(theApp->shownRowLabels()[0], theApp->rowLabels[10][0]);
  EXPECT_FALSE(theApp->rowLabels[10][0].empty());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F11"));
}

// A dropped key map selects bank 0, and the title says so at once.
TEST_F(LoadingWindowTest, TheTitleFollowsAKeyMapToBankOne) {
  QTest::keyClick(window->windowHandle(), Qt::Key_F5);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F5"));
  const QString keyMap = QDir::temp().filePath(QStringLiteral("velmora-title-%1.kmp").arg(QCoreApplication::applicationPid()));
  {
    QFile f(keyMap);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("no banks in it");
  }
  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(keyMap)});
  window->filesDropped(data);
  QFile::remove(keyMap);
  EXPECT_EQ(theApp->matrix->currentBank, 0);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1"));
}

// Every line of the key legend (the About picture and --help show it) is
// played through the window and does what it says.
TEST_F(WindowTest, EveryLegendLineDoesWhatItSays) {
  ClipMatrix& m = *theApp->matrix;
  auto place = [&](int scan) {
    m.slots[0][static_cast<size_t>(scan)] = std::make_unique<SolidSlot>(static_cast<uint16_t>(scan));
  };
  auto press = [&](Qt::Key key) {
    QTest::keyPress(window.get(), key);
    theApp->tick();
  };
  auto release = [&](Qt::Key key) {
    QTest::keyRelease(window.get(), key);
    theApp->tick();
  };
  auto onChannel = [&](int channel, int scan) {
    const ClipSlot* s = m.channelClip[static_cast<size_t>(channel)];
    return s && s == m.slotAt(0, scan);
  };
  const std::vector<std::function<void()>> checks = {
      [&] {  // 1 .. 0   Q .. P   A .. ;   channels A, B, C
        const struct { Qt::Key key; int scan; int channel; } keys[] = {
            {Qt::Key_1, 2, 0}, {Qt::Key_0, 11, 0}, {Qt::Key_Q, 16, 1},
            {Qt::Key_P, 25, 1}, {Qt::Key_A, 30, 2}, {Qt::Key_Semicolon, 39, 2}};
        for (const auto& k : keys) {
          place(k.scan);
          press(k.key);
          EXPECT_TRUE(onChannel(k.channel, k.scan)) << k.scan;
          release(k.key);
          EXPECT_EQ(m.channelClip[static_cast<size_t>(k.channel)], nullptr) << k.scan;
        }
      },
      [&] {  // TAB  SHIFT  RETURN   blend modes
        for (Qt::Key key : {Qt::Key_Tab, Qt::Key_Shift, Qt::Key_Return}) {
          press(key);
          EXPECT_NE(m.blendMode, 768) << key;
          release(key);
          EXPECT_EQ(m.blendMode, 768) << key;
        }
      },
      [&] {  // CTRL  SPACE  BACKSPACE   effects
        for (Qt::Key key : {Qt::Key_Control, Qt::Key_Space, Qt::Key_Backspace}) {
          press(key);
          EXPECT_EQ(m.effectCount, 1) << key;
          release(key);
          EXPECT_EQ(m.effectCount, 0) << key;
        }
      },
      [&] {  // LEFT  RIGHT  UP  DOWN   reverse, fast, mix
        place(17);
        press(Qt::Key_W);
        press(Qt::Key_Left);
        EXPECT_EQ(m.slotAt(0, 17)->playState, PlayState::Reverse);
        release(Qt::Key_Left);
        press(Qt::Key_Right);
        EXPECT_EQ(m.slotAt(0, 17)->playState, PlayState::Fast);
        release(Qt::Key_Right);
        release(Qt::Key_W);
        const int level = m.mixLevel;
        press(Qt::Key_Up);
        release(Qt::Key_Up);
        EXPECT_EQ(m.mixLevel, level + 1);
        press(Qt::Key_Down);
        release(Qt::Key_Down);
        EXPECT_EQ(m.mixLevel, level);
      },
      [&] {  // F1 .. F12   banks
        for (int n = 12; n >= 1; --n) {
          QTest::keyClick(window.get(), static_cast<Qt::Key>(Qt::Key_F1 + n - 1));
          theApp->tick();  // the source holds 20 changes between ticks
          EXPECT_EQ(m.currentBank, n - 1);
          EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F%1").arg(n));
        }
      },
      [&] {  // DELETE   panic: every channel stops
        place(17);
        press(Qt::Key_W);
        press(Qt::Key_Space);
        ASSERT_TRUE(onChannel(1, 17));
        press(Qt::Key_Delete);
        EXPECT_EQ(m.channelClip[1], nullptr);
        EXPECT_EQ(m.effectCount, 0);
        release(Qt::Key_Delete);
        release(Qt::Key_Space);
        release(Qt::Key_W);
        EXPECT_EQ(m.effectCount, 0);
      },
      [&] {  // END   blackout, and back
        press(Qt::Key_End);
        release(Qt::Key_End);
        EXPECT_TRUE(m.blackout);
        press(Qt::Key_End);
        release(Qt::Key_End);
        EXPECT_FALSE(m.blackout);
      },
      [&] {  // ` (the key left of 1)   tap tempo
        const ClipSlot* before = m.channelClip[0];
        for (int n = 0; n < 4; ++n) {
          if (n > 0) QTest::qWait(300);
          press(Qt::Key_QuoteLeft);
          release(Qt::Key_QuoteLeft);
        }
        EXPECT_EQ(theApp->tempo->tempo().source(), TempoSource::Tap);
        // Taps 300 ms apart, however late the machine ran them: about 200 BPM.
        EXPECT_GT(theApp->tempo->tempo().bpm(), 120.0);
        EXPECT_LE(theApp->tempo->tempo().bpm(), 200.0);
        EXPECT_EQ(m.channelClip[0], before) << "the tap key plays no clip";
      },
      [&] {  // click a row's left strip   its loop switch
        for (int row = 0; row < 3; ++row) {
          QTest::mouseClick(&window->panel(), Qt::LeftButton, {}, QPoint(8, 276 + 48 * row));
          EXPECT_TRUE(theApp->loopSwitch[static_cast<size_t>(row)]) << row;
        }
        // CAPSLOCK is no part of it.
        QTest::keyClick(window.get(), Qt::Key_CapsLock);
        theApp->tick();
        EXPECT_EQ(theApp->loopSwitch, (std::array<bool, 3>{true, true, true}));
      },
  };
  ASSERT_EQ(checks.size(), std::size(kKeyLegend)) << "a legend line without its check, or a check without its line";
  for (size_t i = 0; i < checks.size(); ++i) {
    SCOPED_TRACE(std::string(kKeyLegend[i].keys) + ": " + kKeyLegend[i].meaning);
    checks[i]();
  }
}

TEST_F(WindowTest, TheLoopSleepsUntilATickHasWorkUnlessItIsTheBusyOne) {
  for (const bool busy : {false, true}) {
    const uint64_t before = stats.ticks();
    bool repaintTicked = false;
    bool done = false;
    QTimer::singleShot(100, [] { theApp->requestFullRepaint(); });
    QTimer::singleShot(130, [&] { repaintTicked = !theApp->fullRepaint; });
    QTimer::singleShot(300, [&] { done = true; });
    LoopOptions options;
    options.busy = busy;
    runMessageLoop([&] { return done; }, options);
    EXPECT_TRUE(repaintTicked) << busy;
    const uint64_t ticks = stats.ticks() - before;
    // Sleeping: the repaint's tick, and perhaps one for a paint the window
    // system sent; the busy loop ticks all the time.
    if (busy) {
      EXPECT_GT(ticks, 100u);
    } else {
      EXPECT_LE(ticks, 3u);
      EXPECT_GE(ticks, 1u);
    }
  }
}

TEST_F(WindowTest, AnotherThreadWakesTheSleepingLoopAndAStopClosesTheWindow) {
  std::atomic<bool> woken{false};
  bool gaveUp = false;
  QTimer guard;  // goes with the test, so it never fires into a later one
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] { gaveUp = true; });
  guard.start(5000);
  std::thread other([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    woken = true;
    wakeLoop();
  });
  runMessageLoop([&] { return woken.load() || gaveUp; });
  other.join();
  EXPECT_FALSE(gaveUp);  // nothing else would have ended the sleep before then

  bool stopWanted = false;
  QTimer::singleShot(20, [&] { stopWanted = true; });
  LoopOptions options;
  options.stopWanted = [&] { return stopWanted; };
  options.stop = [this] { window->close(); };
  runMessageLoop([this] { return window->shutDown(); }, options);
  EXPECT_EQ(theApp, nullptr);
}

namespace {

// Three clips of 60 pictures at 30 per second, one on the first key of each
// row, all three held down and playing.
struct PlayingWindowTest : LoadingWindowTest {
  std::string folder =
      QDir::temp().filePath(QStringLiteral("velmora-show-%1").arg(QCoreApplication::applicationPid())).toStdString();

  PlayingWindowTest() {
    std::filesystem::create_directories(folder);
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
      media_writer::RawAviSpec spec;
      spec.frames = 60;
      std::string error;
      paths.push_back(folder + "/clip" + std::to_string(i) + ".avi");
      EXPECT_TRUE(media_writer::writeRawAvi(paths.back(), spec,
                                            [i](int n, const media_writer::Picture& p) {
                                              for (int y = 0; y < p.height; ++y)
                                                for (int x = 0; x < p.width; ++x)
                                                  p.set(x, y, static_cast<uint8_t>(n * 4), static_cast<uint8_t>(i * 80), 0);
                                            },
                                            &error))
          << error;
    }
    for (int row = 0; row < 3; ++row) theApp->matrix->addClipToRow(paths[static_cast<size_t>(row)], row, 0);
    for (const Qt::Key k : {Qt::Key_1, Qt::Key_Q, Qt::Key_A}) QTest::keyPress(window->windowHandle(), k);
    // The projector, as on stage: what it draws is what the audience sees.
    window->output().openWindowed();
    theApp->tick();
  }

  // The pictures the output window has drawn so far.
  uint64_t projected() const { return window->output().window()->paintedPictures(); }
  ~PlayingWindowTest() override { std::filesystem::remove_all(folder); }

  int playing() const {
    int n = 0;
    for (const ClipSlot* c : theApp->matrix->channelClip) n += c != nullptr;
    return n;
  }
};

// Once the next modal dialog is open: the pictures the counter counts in each
// of four 100 ms spans, then the dialog is cancelled. Counts nothing when none
// opens.
struct DialogWatch {
  std::function<uint64_t()> pictures;
  std::vector<uint64_t> counts;
  uint64_t last = 0;
  QWidget* modal = nullptr;
  int looks = 0;
  QTimer timer;

  explicit DialogWatch(std::function<uint64_t()> counter) : pictures(std::move(counter)) {
    QObject::connect(&timer, &QTimer::timeout, [this] { step(); });
    timer.start(20);
  }
  void step() {
    if (!modal) {
      modal = QApplication::activeModalWidget();
      if (!modal && ++looks > 100) timer.stop();
      if (!modal) return;
      last = pictures();
      timer.start(100);
      return;
    }
    const uint64_t now = pictures();
    counts.push_back(now - last);
    last = now;
    if (counts.size() < 4) return;
    timer.stop();
    if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
  }
};

}  // namespace

// With three channels playing, every dialog and box the window opens keeps
// the show going: the projector draws pictures in every 100 ms while it is
// open.
TEST_F(PlayingWindowTest, NoDialogOrBoxStopsTheShow) {
  ASSERT_EQ(playing(), 3);
  const std::string bad = folder + "/bad.avi";
  {
    QFile f(QString::fromStdString(bad));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not an AVI file");
  }
  struct Opener {
    const char* name;
    std::function<void()> open;
  };
  const Opener openers[] = {
      {"About box", [this] { window->commandAction(104)->trigger(); }},
      {"folder browser", [this] { window->commandAction(32777)->trigger(); }},
      {"key-map open dialog", [this] { window->commandAction(32790)->trigger(); }},
      {"key-map save dialog", [this] { window->commandAction(32791)->trigger(); }},
      {"open-error box", [&] { theApp->dropFiles({bad}); }},
  };
  for (const Opener& o : openers) {
    DialogWatch watch([this] { return projected(); });
    o.open();
    ASSERT_EQ(watch.counts.size(), 4u) << o.name << " did not open or did not close";
    for (size_t i = 0; i < watch.counts.size(); ++i) EXPECT_GT(watch.counts[i], 0u) << o.name << ", span " << i;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << o.name;
    EXPECT_EQ(playing(), 3) << o.name;
  }
}

// Typing a path into the folder browser's text field plays nothing, even the
// keys that hold clips; the keys held since before it opened still get their
// release there, so nothing is left playing or latched.
TEST_F(PlayingWindowTest, KeysTypedIntoTheFolderBrowserPlayNothing) {
  InputTexts log;
  window->setInputLog(&log);
  bool typed = false;
  int looks = 0;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    QWidget* field = QApplication::focusWidget();
    if (!modal || !field || !modal->isAncestorOf(field)) {
      if (++looks > 200) poll.stop();
      return;
    }
    poll.stop();
    // 1, Q and A were held down before the browser opened.
    // Through the dialog's window, as the window system delivers keys.
    QWindow* box = modal->windowHandle();
    for (const Qt::Key k : {Qt::Key_1, Qt::Key_Q, Qt::Key_A}) QTest::keyRelease(box, k);
    for (const char c : std::string("clips/q w")) QTest::keyClick(box, c);
    typed = true;
    static_cast<QDialog*>(modal)->reject();
  });
  poll.start(20);
  ASSERT_EQ(playing(), 3);
  window->commandAction(32778)->trigger();
  window->setInputLog(nullptr);
  ASSERT_TRUE(typed) << "the browser did not open with a focused field";
  theApp->tick();
  EXPECT_EQ(playing(), 0);
  EXPECT_EQ(log.said, (std::vector<std::string>{"command 32778", "key 2 up", "key 16 up", "key 30 up"}));
}

namespace {

// The projector's pictures in each 100 ms span while a load runs beside the
// show and then while the box it opened is open; the box is answered after
// four spans. Done when both are over, or after a minute.
struct LoadWatch {
  std::function<uint64_t()> pictures;
  std::vector<uint64_t> spans;
  QString box;
  int boxSpans = 0;
  bool done = false;
  uint64_t last = 0;
  QTimer timer;

  explicit LoadWatch(std::function<uint64_t()> counter) : pictures(std::move(counter)), last(pictures()) {
    QObject::connect(&timer, &QTimer::timeout, [this] { step(); });
    timer.start(100);
  }
  void step() {
    const uint64_t now = pictures();
    spans.push_back(now - last);
    last = now;
    if (auto* modal = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box = modal->text();
      if (++boxSpans >= 4) modal->accept();
      return;
    }
    done = !theApp->loader->loading() || spans.size() >= 600;
    if (done) timer.stop();
  }
};

// A key-map file's bytes: each record's bank, key index and path.
struct MapRecord {
  int bank;
  int keyIndex;
  std::string path;
};
std::string keyMapBytes(const std::vector<MapRecord>& records) {
  std::string out = KeyMapFile::kMagic;
  for (int bank = 0; bank < kBanks; ++bank) {
    std::string body;
    int count = 0;
    for (const MapRecord& r : records) {
      if (r.bank != bank) continue;
      ++count;
      body += static_cast<char>(r.keyIndex);
      body.append(4, '\0');
      const uint32_t length = static_cast<uint32_t>(r.path.size() + 1);
      for (int k = 0; k < 4; ++k) body += static_cast<char>(length >> (8 * k) & 255);
      body += r.path;
      body += '\0';
    }
    out += '\0';
    out += static_cast<char>(count);
    out += body;
  }
  return out;
}

}  // namespace

// With the projector open and three channels playing, a folder of ten 4K
// movies and a set whose 36 clips are missing load beside the show: the
// projector draws pictures in every 100 ms while they load and while the one
// box of the missing clips is open, a key plays as soon as its file is on it,
// and the keys end as the design's load leaves them.
TEST_F(PlayingWindowTest, LoadsRunBesideTheShow) {
  theApp->loader->loadInBackground(runLater);
  const std::string big = folder + "/big";
  std::filesystem::create_directories(big);
  media_writer::MovieSpec spec;
  spec.container = media_writer::Container::Mkv;
  spec.video = media_writer::VideoCodec::Mjpeg;
  spec.width = 3840;
  spec.height = 2160;
  spec.frames = 2;
  spec.gop = 1;
  const auto made = media_writer::writeMovie(big + "/big0.mkv", spec, [](int n, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; y += 8)
      for (int x = 0; x < p.width; x += 8) p.set(x, y, static_cast<uint8_t>(x), static_cast<uint8_t>(y), static_cast<uint8_t>(n * 90));
  });
  ASSERT_TRUE(made.ok) << made.error;
  for (int i = 1; i < 10; ++i)
    std::filesystem::copy_file(big + "/big0.mkv", big + "/big" + std::to_string(i) + ".mkv");
  std::vector<MapRecord> missing;
  for (int i = 0; i < 36; ++i) missing.push_back({1 + i / 30, i % 30, folder + "/gone" + std::to_string(i) + ".avi"});
  const std::string kmp = folder + "/missing.kmp";
  std::ofstream(kmp, std::ios::binary) << keyMapBytes(missing);

  // Key 2 (scan 3) is pressed as soon as its file is on it, while the load
  // still runs; the channel takes it at the next tick.
  ClipMatrix& m = *theApp->matrix;
  bool pressed = false, playedWhileLoading = false;
  QTimer early;
  QObject::connect(&early, &QTimer::timeout, [&] {
    if (!pressed && m.slotAt(0, 3) && theApp->loader->loading()) {
      m.keyboard->push({3, true});
      pressed = true;
    } else if (pressed && m.channelClip[0] == m.slotAt(0, 3)) {
      playedWhileLoading = playedWhileLoading || theApp->loader->loading();
      early.stop();
    }
  });

  struct Load {
    const char* name;
    std::function<void()> start;
    std::function<void(const LoadWatch&)> check;
  };
  const Load loads[] = {
      {"a folder of ten 4K movies",
       [&] {
         early.start(2);
         theApp->loader->loadFolder(big, 0);
       },
       [&](const LoadWatch& w) {
         EXPECT_TRUE(w.box.isEmpty()) << w.box.toStdString();
         EXPECT_TRUE(playedWhileLoading) << "key 2 did not play while the folder loaded";
         // Key 1 plays its clip and keeps it; 2 .. 0 take the first nine files.
         for (unsigned column = 1; column < 10; ++column) {
           const ClipSlot* slot = m.slotAt(0, scanOfKeyIndex(column));
           ASSERT_NE(slot, nullptr) << "column " << column;
           EXPECT_EQ(slot->path, big + "/big" + std::to_string(column - 1) + ".mkv");
         }
         // Each thumbnail shows once the preparer has made its first picture.
         const auto allShown = [&m] {
           for (unsigned column = 1; column < 10; ++column)
             if (!m.slotAt(0, scanOfKeyIndex(column))->thumbnail) return false;
           return true;
         };
         bool waited = false;
         QTimer::singleShot(10000, [&waited] { waited = true; });
         runMessageLoop([&] { return waited || allShown(); });
         EXPECT_TRUE(allShown()) << "thumbnails missing 10 s after the load";
       }},
      {"a set with 36 missing clips", [&] { theApp->openKeyMap(kmp); },
       [&](const LoadWatch& w) {
         EXPECT_TRUE(w.box.endsWith(QStringLiteral("\nand 26 more"))) << w.box.toStdString();
         EXPECT_EQ(w.boxSpans, 4);
         EXPECT_EQ(m.currentBank, 0);
         for (int bank = 0; bank < 3; ++bank)
           for (unsigned index = 0; index < 30; ++index)
             EXPECT_EQ(m.slotAt(bank, scanOfKeyIndex(index)), nullptr) << bank << "/" << index;
       }},
  };
  for (const Load& load : loads) {
    LoadWatch watch([this] { return projected(); });
    load.start();
    EXPECT_TRUE(theApp->loader->loading()) << load.name << " ran to its end at once";
    runMessageLoop([&watch] { return watch.done; });
    ASSERT_FALSE(watch.spans.empty()) << load.name;
    EXPECT_LT(watch.spans.size(), 600u) << load.name << " did not end";
    for (size_t i = 0; i < watch.spans.size(); ++i) EXPECT_GT(watch.spans[i], 0u) << load.name << ", span " << i;
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << load.name;
    EXPECT_EQ(playing(), 3) << load.name;
    load.check(watch);
  }
}

// A movie whose header gives no length loops at its end under the loop that
// sleeps between ticks, as it does headless: the tick that learns the length
// is asked for, and pictures go on being presented after the end.
TEST_F(LoadingWindowTest, AMovieWithoutALengthLoopsInTheSleepingLoop) {
  const std::string folder =
      QDir::temp().filePath(QStringLiteral("velmora-nolength-%1").arg(QCoreApplication::applicationPid())).toStdString();
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/endless.mkv";
  media_writer::MovieSpec spec;
  spec.video = media_writer::VideoCodec::Mjpeg;
  spec.frames = 12;  // 0.4 s
  const auto made = writeMovieWithoutLength(path, spec, [](int n, const media_writer::Picture& p) {
    for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x) p.set(x, y, static_cast<uint8_t>(n * 20), 0, 0);
  });
  ASSERT_TRUE(made.ok) << made.error;
  ASSERT_TRUE(theApp->matrix->addClipToRow(path, 0, 0));
  theApp->matrix->keyboard->push({2, true});
  uint64_t atEnd = 0, later = 0;
  bool done = false;
  QTimer::singleShot(700, [&] { atEnd = theApp->primary->presentCount(); });
  QTimer::singleShot(1300, [&] {
    later = theApp->primary->presentCount();
    done = true;
  });
  runMessageLoop([&] { return done; });
  std::filesystem::remove_all(folder);
  ASSERT_NE(theApp->matrix->channelClip[0], nullptr);
  // A movie of 30 pictures a second shows about 18 in that time once looped.
  EXPECT_GT(later - atEnd, 5u) << "the movie stood still at its end";
}

// "録画(&R)" records the presented picture while it is checked; the title
// says so, with the pictures dropped, and the file plays once unchecked.
TEST_F(WindowTest, TheRecordItemRecordsThePresentedPicture) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("velmora-menu-record-" + std::to_string(::getpid()) + ".mkv")).string();
  VideoSettings settings;
  settings.codec = VideoCodecChoice::Ffv1;
  settings.layout = displayLayout();
  LiveOutputs live(settings);
  window->setLiveOutputs(&live);
  window->recordingPath = [path] { return path; };
  QAction* item = window->commandAction(32793);
  ASSERT_TRUE(item);
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  EXPECT_TRUE(live.recording());
  for (int i = 0; i < 5; ++i) {
    theApp->tick();
    live.presented(theApp->primary->screen(), kPreviewRect, static_cast<uint32_t>(100 * i));
  }
  window->updateTitle();
  EXPECT_TRUE(window->windowTitle().endsWith(QStringLiteral(" - recording, 0 dropped"))) << window->windowTitle().toStdString();
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  EXPECT_FALSE(live.recording());
  EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("recording")));
  EXPECT_GT(live.recordedPictures(), 0u);
  EXPECT_GT(std::filesystem::file_size(path), 0u);
  window->setLiveOutputs(nullptr);
  std::filesystem::remove(path);
}
