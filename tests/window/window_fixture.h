#pragma once
#include <gtest/gtest.h>

#include <QTest>
#include <memory>
#include <vector>

#include "app/app_state.h"
#include "app/run_stats.h"
#include "app_fixture.h"
#include "window/main_window.h"

// The window with the application object built on its seams, as start-up
// makes them; the loader is a recording one.
struct WindowTest : testing::Test {
  RunStats stats;
  LoaderLog* loader = nullptr;
  std::unique_ptr<MainWindow> window = std::make_unique<MainWindow>();

  // realLoader: the matrix's own loader instead of the recording one; it
  // also sets the title after every tick, as the program does.
  explicit WindowTest(bool realLoader = false) {
    AppServices s = window->services();
    s.stats = &stats;
    if (realLoader) s.ticked = [this] { window->updateTitle(); };
    if (!realLoader)
      s.makeLoader = [this](AppState&) {
        auto l = std::make_unique<LoaderLog>();
        loader = l.get();
        return l;
      };
    installApp(std::make_unique<AppState>(std::move(s)));
    theApp->buildObjects();
    window->updateTitle();
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
    theApp->tick();
  }
  ~WindowTest() override {
    deleteApp();
    window.reset();
  }

  std::vector<KeyEvent> readKeys() {
    std::vector<KeyEvent> out(20);
    out.resize(static_cast<size_t>(theApp->matrix->keyboard->readEvents(out.data(), 20)));
    return out;
  }
};

struct LoadingWindowTest : WindowTest {
  LoadingWindowTest() : WindowTest(true) {}
};
