// The output window in the real widget on the offscreen platform (the
// software path, as there is no OpenGL there): it follows the presented
// preview, takes keys for the main window's source, sets its fit and filter
// from its context menu, and follows screens that come and go.
#include <gtest/gtest.h>

#include <QActionGroup>
#include <QApplication>
#include <QContextMenuEvent>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <qpa/qplatformnativeinterface.h>

#include "display/panel_geometry.h"
#include "output/preview_scaler.h"
#include "window/main_window.h"
#include "app_fixture.h"

namespace {

// Every pixel different: x and y in the fields, so any shift or stretch shows.
struct PatternClip : AviClip {
  int drawInto(PixelFrame& dst) override {
    for (int y = 0; y < dst.height(); ++y)
      for (int x = 0; x < dst.width(); ++x)
        dst.mutableRow(y)[x] = static_cast<uint16_t>((x & 31) << 11 | (y & 63) << 5 | ((x + y) >> 3 & 31));
    return 1;
  }
};

struct PatternSlot : ClipSlot {
  PatternSlot() {
    loaded = true;
    isAvi = true;
    path = "/clips/pattern.avi";
  }
  void applyState() override {
    if (playState == PlayState::Stopped) aviClip.reset();
    else if (!aviClip) aviClip = std::make_unique<PatternClip>();
  }
};

// The offscreen platform's screens, replaced while the program runs, as a
// projector plugged in or pulled out would change them.
void setScreens(const std::vector<std::pair<QString, QRect>>& screens) {
  QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
  using SetConfiguration = void (*)(const QJsonObject&, QPlatformNativeInterface*);
  auto set = reinterpret_cast<SetConfiguration>(native->nativeResourceForIntegration("setConfiguration"));
  ASSERT_NE(set, nullptr) << "the platform's screens cannot be set";
  QJsonArray list;
  for (const auto& [name, g] : screens)
    list.append(QJsonObject{{"name", name}, {"x", g.x()}, {"y", g.y()}, {"width", g.width()},
                            {"height", g.height()}, {"logicalDpi", 96}, {"logicalBaseDpi", 96}, {"dpr", 1.0}});
  set(QJsonObject{{"screens", list}}, native);
  QCoreApplication::processEvents();
}

struct OutputTest : testing::Test {
  std::unique_ptr<MainWindow> window;

  OutputTest() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
      setScreens({{"MAIN", QRect(0, 0, 1024, 768)}, {"PROJECTOR", QRect(1024, 0, 1920, 1080)}});
    window = std::make_unique<MainWindow>();
    installApp(std::make_unique<AppState>(window->services()));
    theApp->buildObjects();
    theApp->matrix->slots[0][2] = std::make_unique<PatternSlot>();
    window->updateTitle();
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    theApp->tick();
  }
  ~OutputTest() override {
    deleteApp();
    window.reset();
  }

  OutputWindow& output() { return *window->output().window(); }
  QAction& menuItem() { return *window->commandAction(static_cast<int>(WindowCommand::OutputWindow)); }
  // The output window made the active one, its first read acquiring the keys.
  void activateOutput() {
    output().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&output()));
    theApp->tick();
  }
};

}  // namespace

TEST_F(OutputTest, OutputFollowsThePresentedPreviewPixelForPixel) {
  ASSERT_FALSE(outputUsesOpenGl()) << "the offscreen platform has no OpenGL";
  window->output().setSettings({OutputFit::Integer, OutputFilter::Nearest});
  window->output().openWindowed();
  EXPECT_TRUE(menuItem().isChecked());
  output().resize(1000, 740);  // three times 320 x 240, centred: (20, 10)
  QCoreApplication::processEvents();
  activateOutput();

  // A key typed into the output window starts the clip, as in the main window.
  QTest::keyPress(&output(), Qt::Key_1);
  theApp->tick();
  ASSERT_EQ(theApp->frameTick->layerCount(), 1);
  const Surface& screen = theApp->primary->screen();
  const QImage shown = output().rendered();
  ASSERT_EQ(shown.size(), QSize(1000, 740));
  int differing = 0;
  for (int y = 0; y < 740; ++y) {
    for (int x = 0; x < 1000; ++x) {
      const bool inside = x >= 20 && x < 980 && y >= 10 && y < 730;
      const uint32_t expected = inside ? widenPixel(screen.pixel(kPreviewRect.left + (x - 20) / 3,
                                                                 kPreviewRect.top + (y - 10) / 3),
                                                    screen.layout())
                                       : 0xFF000000u;
      differing += static_cast<uint32_t>(shown.pixel(x, y)) != expected;
    }
  }
  EXPECT_EQ(differing, 0);
  QTest::keyRelease(&output(), Qt::Key_1);
  theApp->tick();
  EXPECT_EQ(theApp->frameTick->layerCount(), 0);
}

TEST_F(OutputTest, KeysInTheOutputWindowActAsInTheMainWindow) {
  window->output().openWindowed();
  activateOutput();
  KeyboardInput& source = *theApp->matrix->keyboard;
  QTest::keyClick(&output(), Qt::Key_Space);
  std::vector<KeyEvent> events(20);
  events.resize(static_cast<size_t>(source.readEvents(events.data(), 20)));
  EXPECT_EQ(events, (std::vector<KeyEvent>{{57, true}, {57, false}}));
  // F3 selects bank 2 and the main window's title shows it.
  QTest::keyClick(&output(), Qt::Key_F3);
  EXPECT_EQ(theApp->matrix->currentBank, 2);
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F3"));
  // Back in the main window, the keys are its own again.
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  source.readEvents(events.data(), 20);
  QTest::keyClick(window.get(), Qt::Key_A);
  events.resize(20);
  events.resize(static_cast<size_t>(source.readEvents(events.data(), 20)));
  EXPECT_EQ(events, (std::vector<KeyEvent>{{30, true}, {30, false}}));
}

TEST_F(OutputTest, TheContextMenuSetsFitAndFilter) {
  window->output().openWindowed();
  auto choose = [this](const QString& text) {
    QTimer::singleShot(0, [text] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      for (QAction* a : menu->actions())
        if (a->text() == text) a->trigger();
      menu->close();
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), output().mapToGlobal(QPoint(10, 10)));
    QApplication::sendEvent(&output(), &event);
  };
  choose(QStringLiteral("整数倍(&I)"));
  EXPECT_EQ(output().settings().fit, OutputFit::Integer);
  choose(QStringLiteral("なめらか(&M)"));
  EXPECT_EQ(output().settings().filter, OutputFilter::Smooth);
  EXPECT_EQ(output().settings().fit, OutputFit::Integer);
  choose(QStringLiteral("画面いっぱいに切り取り(&L)"));
  EXPECT_EQ(output().settings().fit, OutputFit::Fill);
}

// The context menu opens on the output's own screen, lists the screens to
// move it to (and a window), and closes it: the way out where the output
// covers the only screen there is.
TEST_F(OutputTest, TheContextMenuMovesAndClosesTheOutput) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  ASSERT_TRUE(window->output().openFullScreen(0));
  QStringList listed;
  QString menuScreen;
  auto choose = [&](const QString& text) {
    QTimer::singleShot(0, [&, text] {
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (!menu) return;
      menuScreen = menu->screen()->name();
      listed.clear();
      QAction* chosen = nullptr;
      for (QAction* a : menu->actions()) {
        const QList<QAction*> inner = a->menu() ? a->menu()->actions() : QList<QAction*>{a};
        for (QAction* b : inner) {
          listed << b->text();
          if (b->text() == text) chosen = b;
        }
      }
      menu->close();
      if (chosen) chosen->trigger();
    });
    const QPoint at = output().mapToGlobal(QPoint(10, 10));
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), at);
    QApplication::sendEvent(&output(), &event);
  };
  choose(QStringLiteral("1: PROJECTOR"));
  EXPECT_EQ(menuScreen, QStringLiteral("MAIN")) << "the menu opened away from the output";
  EXPECT_TRUE(listed.contains(QStringLiteral("0: MAIN"))) << listed.join(", ").toStdString();
  EXPECT_TRUE(listed.contains(QStringLiteral("ウィンドウ(&W)")));
  EXPECT_TRUE(output().isFullScreen());
  EXPECT_EQ(output().screen()->name(), QStringLiteral("PROJECTOR"));
  choose(QStringLiteral("出力ウィンドウを閉じる(&C)"));
  EXPECT_EQ(menuScreen, QStringLiteral("PROJECTOR"));
  EXPECT_FALSE(output().isVisible());
  EXPECT_FALSE(menuItem().isChecked());
}

// The menu item puts the output full screen on the screen that is not the
// main window's; pulled out, that screen takes the output back to the main
// window's screen as a window; plugged in again, full screen there again.
TEST_F(OutputTest, ScreensComeAndGo) {
  ASSERT_EQ(QGuiApplication::screens().size(), 2);
  ASSERT_EQ(window->screen()->name(), QStringLiteral("MAIN"));
  menuItem().trigger();
  ASSERT_NE(window->output().window(), nullptr);
  EXPECT_TRUE(output().isVisible());
  EXPECT_TRUE(output().isFullScreen());
  EXPECT_EQ(output().screen()->name(), QStringLiteral("PROJECTOR"));
  EXPECT_EQ(output().geometry(), QRect(1024, 0, 1920, 1080));
  EXPECT_TRUE(output().windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(output().cursor().shape(), Qt::BlankCursor);

  setScreens({{"MAIN", QRect(0, 0, 1024, 768)}});
  EXPECT_TRUE(QTest::qWaitFor([this] { return !output().isFullScreen(); }, 2000));
  EXPECT_TRUE(output().isVisible());
  EXPECT_EQ(output().screen()->name(), QStringLiteral("MAIN"));
  EXPECT_TRUE(QRect(0, 0, 1024, 768).contains(output().geometry()));
  EXPECT_FALSE(output().windowFlags() & Qt::FramelessWindowHint);
  EXPECT_EQ(output().cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(menuItem().isChecked());

  // Another screen is not the one it was on: it stays a window.
  setScreens({{"MAIN", QRect(0, 0, 1024, 768)}, {"OTHER", QRect(1024, 0, 800, 600)}});
  QCoreApplication::processEvents();
  EXPECT_FALSE(output().isFullScreen());

  setScreens({{"MAIN", QRect(0, 0, 1024, 768)}, {"OTHER", QRect(1024, 0, 800, 600)},
              {"PROJECTOR", QRect(1824, 0, 1280, 720)}});
  EXPECT_TRUE(QTest::qWaitFor([this] { return output().isFullScreen(); }, 2000));
  EXPECT_EQ(output().screen()->name(), QStringLiteral("PROJECTOR"));
  EXPECT_EQ(output().geometry(), QRect(1824, 0, 1280, 720));

  // Unchecked, it closes; the close box unchecks the item.
  menuItem().trigger();
  EXPECT_FALSE(output().isVisible());
  menuItem().trigger();
  EXPECT_TRUE(output().isVisible());
  output().close();
  EXPECT_FALSE(menuItem().isChecked());
}

// With the main window's screen the only one, the menu item opens a window.
TEST_F(OutputTest, OneScreenGivesAWindow) {
  setScreens({{"MAIN", QRect(0, 0, 1024, 768)}});
  menuItem().trigger();
  EXPECT_TRUE(output().isVisible());
  EXPECT_FALSE(output().isFullScreen());
  EXPECT_EQ(output().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(OutputTest, TheShutdownClosesTheOutput) {
  window->output().openWindowed();
  window->commandAction(105)->trigger();
  EXPECT_TRUE(window->shutDown());
  EXPECT_FALSE(output().isVisible());
}

// Before the first clip the output is black, whatever the panel shows; once
// a clip has played, it opens with the preview as last presented at once.
TEST_F(OutputTest, BlackUntilTheFirstClipThenItOpensWithThePreviewAsLastPresented) {
  window->output().openWindowed();
  output().resize(320, 240);
  theApp->requestFullRepaint();
  theApp->tick();
  QCoreApplication::processEvents();
  const QImage before = output().rendered();
  ASSERT_FALSE(before.isNull());
  for (int y = 0; y < before.height(); y += 7)
    for (int x = 0; x < before.width(); x += 7)
      ASSERT_EQ(static_cast<uint32_t>(before.pixel(x, y)), 0xFF000000u) << x << "," << y << ": the start-up picture shows";
  window->output().close();
  theApp->matrix->keyboard->push({2, true});
  theApp->tick();
  theApp->matrix->keyboard->push({2, false});
  theApp->tick();

  theApp->primary->screen().mutableRow(7)[7] = 0xF800;
  theApp->primary->screen().mutableRow(246)[326] = 0x07E0;
  window->output().setSettings({OutputFit::Stretch, OutputFilter::Nearest});
  window->output().openWindowed();
  output().resize(320, 240);
  QCoreApplication::processEvents();
  const QImage shown = output().rendered();
  ASSERT_EQ(shown.size(), QSize(320, 240));
  EXPECT_EQ(static_cast<uint32_t>(shown.pixel(0, 0)), 0xFFFF0000u);
  EXPECT_EQ(static_cast<uint32_t>(shown.pixel(319, 239)), 0xFF00FF00u);
}

namespace {

// The run's canvas for one test, set before its program is built.
struct CanvasFor {
  explicit CanvasFor(CanvasSize size) { setCanvasSize(size); }
  ~CanvasFor() { setCanvasSize(kDesignCanvas); }
};

struct LargeCanvasOutputTest : CanvasFor, OutputTest {
  LargeCanvasOutputTest() : CanvasFor({1920, 1080}) {}
};

}  // namespace

TEST_F(LargeCanvasOutputTest, AProjectorOfTheCanvasSizeShowsTheCanvasPixelForPixel) {
  ASSERT_FALSE(outputUsesOpenGl()) << "the offscreen platform has no OpenGL";
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora - F1 - 1920x1080"));
  ASSERT_TRUE(window->output().openFullScreen(1));
  QCoreApplication::processEvents();
  ASSERT_EQ(output().size(), QSize(1920, 1080));
  QTest::keyPress(window.get(), Qt::Key_1);
  theApp->tick();
  ASSERT_EQ(theApp->frameTick->layerCount(), 1);
  const PixelFrame* canvas = theApp->presentedCanvas();
  ASSERT_NE(canvas, nullptr);
  ASSERT_EQ(canvas->width(), 1920);
  const QImage shown = output().rendered();
  ASSERT_EQ(shown.size(), QSize(1920, 1080));
  int differing = 0;
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1920; ++x)
      differing += static_cast<uint32_t>(shown.pixel(x, y)) != widenPixel(canvas->pixel(x, y), canvas->layout());
  EXPECT_EQ(differing, 0);

  // The panel's preview is the canvas fitted into its box: 320 x 180, black
  // bars of 30 rows above and below, sampled every sixth pixel.
  const Surface& screen = theApp->primary->screen();
  const int left = kPreviewRect.left, top = kPreviewRect.top;
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      const bool picture = y >= 30 && y < 210;
      const uint16_t want = picture ? canvas->pixel(x * 6, (y - 30) * 6) : 0;
      wrong += screen.pixel(left + x, top + y) != want;
    }
  EXPECT_EQ(wrong, 0);
  QTest::keyRelease(window.get(), Qt::Key_1);
  theApp->tick();
}

// A window size the software output cannot serve: the window stops at the
// bound, and what it draws is within it.
TEST_F(OutputTest, AHugeWindowIsBoundedAndItsPictureToo) {
  window->output().openWindowed();
  output().resize(32000, 32000);
  QCoreApplication::processEvents();
  EXPECT_LE(output().width(), kMaxOutputSide);
  EXPECT_LE(output().height(), kMaxOutputSide);
  const QImage shown = output().rendered();
  ASSERT_FALSE(shown.isNull());
  EXPECT_LE(int64_t{shown.width()} * shown.height(), kMaxOutputPixels);
  EXPECT_EQ(shown.width(), shown.height()) << "the aspect is kept";
}
