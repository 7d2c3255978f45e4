#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app_fixture.h"
#include "app/run_stats.h"
#include "clips/clip_slot.h"
#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "media_writer.h"

#include <filesystem>
#include <unistd.h>
#include "pixels/blit.h"
#include "display/control_panel.h"
#include "display/panel_geometry.h"

namespace {

constexpr Rect kMonitor0{20, 273, 50, 295};
constexpr Rect kMonitor1{20, 321, 50, 343};
constexpr Rect kMonitor2{20, 369, 50, 391};

struct Built : testing::Test, AppFixture {
  Built() { app->buildObjects(); }
};

}  // namespace

TEST(AppStateBuild, MakesTheWholeGraphInOrder) {
  AppFixture f;
  f.app->buildObjects();
  AppState& a = *f.app;
  EXPECT_TRUE(a.primaryReady);
  EXPECT_TRUE(a.surfacesReady);
  for (size_t k = 0; k < 3; ++k) {
    ASSERT_TRUE(a.layerFrames[k]);
    EXPECT_EQ(a.layerFrames[k]->width(), 320);
    EXPECT_EQ(a.layerFrames[k]->pitch(), 640);
  }
  for (size_t k = 3; k < a.layerFrames.size(); ++k) EXPECT_FALSE(a.layerFrames[k]) << k;
  for (const auto& h : a.echoHistory) EXPECT_TRUE(h);
  ASSERT_TRUE(a.backBuffer);
  ASSERT_TRUE(a.background);
  // The background holds the panel picture, and the back buffer a copy of it.
  Surface picture(334, 396, PixelLayout::Rgb565);
  ASSERT_TRUE(a.bitmaps.loadInto(picture, kBackgroundPicture, 334, 396));
  EXPECT_TRUE(sameRect(*a.background, picture, kPanelRect));
  EXPECT_TRUE(sameRect(*a.backBuffer, picture, kPanelRect));
  // Matrix with its fixed keys, the compositor borrowing what it needs, the
  // keyboard source, the loader.
  ASSERT_TRUE(a.matrix);
  ASSERT_TRUE(a.matrix->slotAt(11, 157));
  EXPECT_TRUE(a.matrix->slotAt(11, 157)->isModifier);
  EXPECT_TRUE(a.matrix->slotAt(0, 58)->loops);
  ASSERT_TRUE(a.frameTick);
  EXPECT_EQ(a.frameTick->matrix, a.matrix.get());
  EXPECT_EQ(a.frameTick->layerFrames, &a.layerFrames);
  EXPECT_EQ(a.frameTick->compositor.echoHistory, &a.echoHistory);
  EXPECT_EQ(a.frameTick->monitors, &a);
  EXPECT_TRUE(a.matrix->keyboard);
  EXPECT_TRUE(f.loader);
  EXPECT_TRUE(a.fullRepaint);
  EXPECT_TRUE(a.showMonitors);
}

TEST(AppStateBuild, SecondCreationsChangeNothing) {
  AppFixture f;
  f.app->buildObjects();
  const Presenter* screen = f.app->primary.get();
  const Surface* frame0 = f.app->layerFrames[0].get();
  EXPECT_FALSE(f.app->createPrimary());
  EXPECT_FALSE(f.app->createSurfaces(3));
  EXPECT_EQ(f.app->primary.get(), screen);
  EXPECT_EQ(f.app->layerFrames[0].get(), frame0);
  EXPECT_FALSE(f.app->layerFrames[3]);
}

TEST(AppStateBuild, FailingFourthFrameKeepsTheLayersAndTheDisplayIdle) {
  AppFixture f(3);
  f.app->buildObjects();
  AppState& a = *f.app;
  EXPECT_TRUE(a.layerFrames[0] && a.layerFrames[1] && a.layerFrames[2]);
  EXPECT_FALSE(a.echoHistory[0]);
  EXPECT_FALSE(a.backBuffer);
  EXPECT_TRUE(a.primaryReady);
  EXPECT_FALSE(a.surfacesReady);
  // The graph is complete anyway; ticks do nothing.
  ASSERT_TRUE(a.matrix && a.frameTick && a.matrix->keyboard);
  f.press(2);
  a.tick();
  EXPECT_TRUE(f.repaints.rects.empty());
  KeyEvent e[20];
  EXPECT_EQ(a.matrix->keyboard->readEvents(e, 20), 1);
}

TEST(AppStateBuild, NoDisplayDeviceMeansNoDisplay) {
  AppFixture f;
  AppServices s;
  s.makeDisplayDevice = [] { return std::unique_ptr<DisplayDevice>(); };
  f.app = std::make_unique<AppState>(std::move(s));
  f.app->buildObjects();
  EXPECT_FALSE(f.app->primaryReady);
  EXPECT_FALSE(f.app->surfacesReady);
  EXPECT_FALSE(f.app->primary);
  EXPECT_EQ(f.app->tick(), 1);
  std::unique_ptr<Surface> thumb;
  EXPECT_FALSE(f.app->createThumbnailSurface(thumb));
  EXPECT_FALSE(thumb);
  EXPECT_FALSE(f.app->scratchFrame());
  EXPECT_EQ(f.app->presentFrame(), 0);
}

// A table that names no part, or one emptied on the way, still works: a box
// goes to standard error, the browser answers Cancel, the About box, the
// cursor and the drop target do nothing, and the whole graph is built.
TEST(AppStateBuild, PartsNobodyGaveAreNullParts) {
  AppServices emptied;
  emptied.messages = nullptr;
  emptied.folders = nullptr;
  emptied.cursor = nullptr;
  emptied.about = nullptr;
  emptied.drops = nullptr;
  emptied.repaint = nullptr;
  emptied.makeDisplayDevice = nullptr;
  emptied.makeLoader = nullptr;
  for (AppServices* services : {&emptied, static_cast<AppServices*>(nullptr)}) {
    AppState app = services ? AppState(*services) : AppState();
    app.buildObjects();
    EXPECT_TRUE(app.primaryReady && app.surfacesReady);
    ASSERT_TRUE(app.loader);
    EXPECT_EQ(app.browseForFolder(1), std::nullopt);
    app.showWaitCursor();
    app.showArrowCursor();
    EXPECT_EQ(app.runCommand(static_cast<int>(AppCommand::About)), CommandResult::Done);
    ::testing::internal::CaptureStderr();
    app.showWarning("オープンエラー", "/show/missing.avi");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "velmora: オープンエラー: /show/missing.avi\n");
    EXPECT_EQ(app.tick(), 1);
  }
}

TEST(AppStateBuild, ReleasingWhatWasNeverMade) {
  AppState never;
  EXPECT_TRUE(never.releaseSurfaces());
  EXPECT_TRUE(never.releaseSurfaces());
  AppFixture f;
  f.app->buildObjects();
  EXPECT_TRUE(f.app->releaseSurfaces());
  EXPECT_FALSE(f.app->primaryReady || f.app->surfacesReady);
  EXPECT_FALSE(f.app->backBuffer || f.app->layerFrames[0] || f.app->displayDevice);
  // A released display can be made again.
  EXPECT_TRUE(f.app->createDisplayDevice());
  EXPECT_TRUE(f.app->createPrimary());
  EXPECT_TRUE(f.app->createSurfaces(40));
  EXPECT_TRUE(f.app->layerFrames[31]);
}

TEST_F(Built, FirstTickShowsTheWholePanel) {
  app->tick();
  ASSERT_EQ(repaints.rects.size(), 1u);
  EXPECT_EQ(repaints.rects[0], kPanelRect);
  EXPECT_FALSE(app->fullRepaint);
  EXPECT_TRUE(sameRect(app->primary->screen(), *app->background, kPanelRect));
  // Nothing plays: the next tick presents nothing.
  app->tick();
  EXPECT_EQ(repaints.rects.size(), 1u);
}

TEST_F(Built, PreviewOnlyTicksPresentThePreviewAndTheLayeredMonitors) {
  placeClip(2, 0x001F);   // key 1, row 0
  placeClip(30, 0xF800);  // key A, row 2
  press(2);
  press(30);
  app->tick();  // full repaint: the keys' highlights asked for one
  repaints.rects.clear();
  app->tick();
  ASSERT_EQ(repaints.rects.size(), 3u);
  EXPECT_EQ(repaints.rects[0], kPreviewRect);
  EXPECT_EQ(repaints.rects[1], kMonitor0);
  EXPECT_EQ(repaints.rects[2], kMonitor2);
  // The preview is the top layer frame, channel 0's.
  EXPECT_EQ(screen(100, 100), app->layerFrames[1]->pixel(0, 0));
  EXPECT_EQ(screen(30, 280), 0x001F);  // channel 0's monitor
  EXPECT_EQ(screen(30, 380), 0xF800);  // channel 2's monitor

  app->hitTest(19, 272);  // monitors off
  EXPECT_FALSE(app->showMonitors);
  repaints.rects.clear();
  app->tick();
  ASSERT_EQ(repaints.rects.size(), 1u);
  EXPECT_EQ(repaints.rects[0], kPreviewRect);
}

TEST_F(Built, AFullRepaintWhilePlayingPutsThePreviewIntoTheBackBuffer) {
  SolidSlot& w = placeClip(17, 0x001F);
  app->tick();
  press(17);
  app->tick();  // the press's highlight makes this a full repaint
  EXPECT_EQ(app->backBuffer->pixel(7, 7), 0x001F);
  w.colour = 0x07E0;
  app->tick();
  EXPECT_EQ(screen(7, 7), 0x07E0);
  EXPECT_EQ(app->backBuffer->pixel(7, 7), 0x001F);  // preview-only ticks leave the back buffer alone
  app->requestFullRepaint();                        // as a paint does
  repaints.rects.clear();
  app->tick();
  ASSERT_EQ(repaints.rects.size(), 1u);
  EXPECT_EQ(repaints.rects[0], kPanelRect);
  EXPECT_EQ(app->backBuffer->pixel(7, 7), 0x07E0);
  EXPECT_EQ(app->backBuffer->pixel(326, 246), 0x07E0);
  EXPECT_EQ(screen(326, 246), 0x07E0);
  EXPECT_GT(w.draws, 0);
  // Channel 1's label names the clip: the strip is no longer the background's.
  EXPECT_FALSE(sameRect(*app->backBuffer, *app->background, labelStripRect(1)));
  EXPECT_TRUE(sameRect(*app->backBuffer, *app->background, labelStripRect(0)));
}

TEST_F(Built, KeysHighlightTheirCellAndReleaseErasesIt) {
  placeClip(17, 0x07E0);  // W: key 11
  app->tick();
  press(17);
  app->tick();
  EXPECT_EQ(app->backBuffer->pixel(108, 320), 0xFFFF);  // the highlight's white frame
  EXPECT_EQ(screen(108, 320), 0xFFFF);
  repaints.rects.clear();
  release(17);
  app->tick();  // the release erases the highlight, and the same tick shows the whole panel
  EXPECT_EQ(screen(108, 320), app->background->pixel(108, 320));
  EXPECT_FALSE(app->fullRepaint);
  ASSERT_EQ(repaints.rects.size(), 1u);
  EXPECT_EQ(repaints.rects[0], kPanelRect);
}

TEST_F(Built, DisplayNotReadyReadsNoKeysAndComposesNothing) {
  SolidSlot& q = placeClip(16, 0x001F);
  press(16);
  app->surfacesReady = false;
  app->tick();
  EXPECT_EQ(q.draws, 0);
  EXPECT_FALSE(app->matrix->channelClip[1]);
  EXPECT_TRUE(repaints.rects.empty());
  app->surfacesReady = true;
  app->primaryReady = false;
  app->tick();
  EXPECT_EQ(q.draws, 0);
  app->primaryReady = true;
  app->tick();  // the waiting press is applied now
  EXPECT_EQ(app->matrix->channelClip[1], &q);
  EXPECT_EQ(q.draws, 1);
}

TEST_F(Built, LoopSwitchClicks) {
  app->tick();
  Surface on(13, 11, PixelLayout::Rgb565);
  ASSERT_TRUE(app->bitmaps.drawAt(on, kLoopSwitchPicture, 0, 0));
  EXPECT_EQ(app->hitTest(16, 299), 0);
  EXPECT_TRUE(app->loopSwitch[0]);
  EXPECT_TRUE(app->fullRepaint);
  EXPECT_EQ(app->backBuffer->pixel(5, 290), on.pixel(3, 3));
  EXPECT_EQ(app->hitTest(8, 260), 0);
  EXPECT_FALSE(app->loopSwitch[0]);
  EXPECT_TRUE(sameRect(*app->backBuffer, *app->background, kPanelRect));
  EXPECT_EQ(app->hitTest(0, 302), 0);
  EXPECT_TRUE(app->loopSwitch[1]);
  EXPECT_EQ(loader->calls, (std::vector<std::string>{"loop 0 1", "loop 0 0", "loop 1 1"}));
  EXPECT_TRUE(app->loopSwitchOf(1));
  EXPECT_FALSE(app->loopSwitchOf(3));
}

TEST_F(Built, FolderAndMonitorClicks) {
  struct Case { int x, y, result; const char* call; bool monitors; };
  const Case cases[] = {
      {25, 263, 1, "open 0", true}, {31, 315, 1, "open 1", true}, {20, 355, 1, "open 2", true},
      {19, 272, 1, nullptr, false}, {50, 391, 1, nullptr, true},  {200, 100, 0, nullptr, true},
      {51, 280, 0, nullptr, true},  {16, 300, 0, nullptr, true},
  };
  for (const Case& c : cases) {
    loader->calls.clear();
    EXPECT_EQ(app->hitTest(c.x, c.y), c.result) << c.x << "," << c.y;
    EXPECT_EQ(loader->calls.size(), c.call ? 1u : 0u) << c.x << "," << c.y;
    if (c.call && !loader->calls.empty()) {
      EXPECT_EQ(loader->calls[0], c.call);
    }
    EXPECT_EQ(app->showMonitors, c.monitors) << c.x << "," << c.y;
  }
  EXPECT_FALSE(app->loopSwitch[0] || app->loopSwitch[1] || app->loopSwitch[2]);
}

TEST_F(Built, Commands) {
  struct Case { int command; CommandResult result; std::vector<std::string> calls; int about; };
  const Case cases[] = {
      {32780, CommandResult::Done, {"clear 0", "clear 1", "clear 2"}, 0},
      {32777, CommandResult::Done, {"open 0"}, 0},
      {32778, CommandResult::Done, {"open 1"}, 0},
      {32779, CommandResult::Done, {"open 2"}, 0},
      {104, CommandResult::Done, {}, 1},
      {105, CommandResult::Exit, {}, 0},
      {32781, CommandResult::Done, {}, 0},  // panic
      {32782, CommandResult::Done, {}, 0},  // blackout
      {32783, CommandResult::Unknown, {}, 0},
      {0, CommandResult::Unknown, {}, 0},
  };
  for (const Case& c : cases) {
    loader->calls.clear();
    boxes.aboutShown = 0;
    EXPECT_EQ(app->runCommand(c.command), c.result) << c.command;
    EXPECT_EQ(loader->calls, c.calls) << c.command;
    EXPECT_EQ(boxes.aboutShown, c.about) << c.command;
  }
}

TEST_F(Built, BankSelectionShowsTheNewBanksThumbnails) {
  SolidSlot& one = placeClip(2, 0x001F, 0);
  one.thumbnail = std::make_unique<Surface>(20, 15, PixelLayout::Rgb565);
  one.thumbnail->fill(0x1111);
  SolidSlot& three = placeClip(4, 0x001F, 2);
  three.thumbnail = std::make_unique<Surface>(20, 15, PixelLayout::Rgb565);
  three.thumbnail->fill(0x3333);
  app->tick();
  EXPECT_EQ(screen(84, 273), 0x1111);
  app->highlightKey(0, true);  // as if key 1 still played from bank 0
  app->tick();

  app->selectBank(2);
  EXPECT_EQ(app->matrix->currentBank, 2);
  EXPECT_TRUE(app->fullRepaint);
  app->tick();
  EXPECT_EQ(screen(84, 273), app->background->pixel(84, 273));  // bank 2 has no thumbnail on key 1
  EXPECT_EQ(screen(83, 272), 0xFFFF);                            // the playing key keeps its frame
  EXPECT_EQ(screen(134, 273), 0x3333);
  app->selectBank(12);  // no such bank
  app->selectBank(-1);
  EXPECT_EQ(app->matrix->currentBank, 2);
}

TEST_F(Built, WhatTheClipSlotsUse) {
  EXPECT_EQ(app->scratchFrame(), app->echoHistory[0].get());
  std::unique_ptr<Surface> thumb;
  ASSERT_TRUE(app->createThumbnailSurface(thumb));
  EXPECT_EQ(thumb->width(), 20);
  EXPECT_EQ(thumb->height(), 15);
  EXPECT_TRUE(app->loadBitmap(*thumb, kSpeakerPicture, 20, 15));
  app->showWarning("オープンエラー", "bad.avi");
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0].first, MessageIcon::Warning);
  EXPECT_EQ(boxes.messages[0].second, "オープンエラー: bad.avi");
  // A new thumbnail shows at once: a full repaint now.
  app->tick();
  repaints.rects.clear();
  app->thumbnailReady();
  ASSERT_EQ(repaints.rects.size(), 1u);
  EXPECT_EQ(repaints.rects[0], kPanelRect);
}

TEST_F(Built, TheLoaderSide) {
  app->setRowLabel(0, 2, "set3/");
  app->setRowLabel(4, 1, "drums/");
  app->setRowLabel(0, 5, "nowhere/");
  app->setRowLabel(12, 0, "nowhere/");
  EXPECT_EQ(app->shownRowLabels(), (std::array<std::string, 3>{"", "", "set3/"}));
  // Each bank shows its own labels.
  app->selectBank(4);
  EXPECT_EQ(app->shownRowLabels(), (std::array<std::string, 3>{"", "drums/", ""}));
  EXPECT_FALSE(app->browseForFolder(0));  // no browser: Cancel
  app->dropFiles({"/a.avi", "/b.avi"});
  EXPECT_EQ(loader->calls, (std::vector<std::string>{"drop /a.avi /b.avi"}));
  app->restoreRow(7);  // no such row: nothing
  app->restoreRow(0);
}

TEST(TheApp, InstalledAndDeleted) {
  EXPECT_EQ(theApp, nullptr);
  auto app = std::make_unique<AppState>();
  AppState* raw = app.get();
  installApp(std::move(app));
  EXPECT_EQ(theApp, raw);
  theApp->buildObjects();
  deleteApp();
  EXPECT_EQ(theApp, nullptr);
  deleteApp();
}

// Saving the set: a save that cannot be made says why in one error box; paths
// that do not fit are named in one warning and the rest is saved.
TEST_F(Built, SavingAKeyMapTellsWhatWentWrong) {
  const std::string dir = testing::TempDir() + "velmora-app-save-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  placeClip(2, 0x1234).path = dir + "/a.avi";
  app->matrix->currentBank = 3;
  EXPECT_TRUE(app->saveKeyMap(dir + "/set.kmp"));
  EXPECT_TRUE(boxes.messages.empty());
  EXPECT_EQ(std::filesystem::file_size(dir + "/set.kmp"), 34u + 9u + dir.size() + 7u);
  EXPECT_EQ(app->matrix->currentBank, 3);

  EXPECT_FALSE(app->saveKeyMap(dir + "/missing/set.kmp"));
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0].first, MessageIcon::Error);
  EXPECT_NE(boxes.messages[0].second.find("キーマップを保存できませんでした。"), std::string::npos);
  EXPECT_NE(boxes.messages[0].second.find("No such file or directory"), std::string::npos) << boxes.messages[0].second;

  boxes.messages.clear();
  const std::string longPath = "/" + std::string(300, 'x') + ".avi";
  placeClip(16, 0x4321, 5).path = longPath;
  placeClip(17, 0x4321, 6).path = longPath + "2";
  EXPECT_FALSE(app->saveKeyMap(dir + "/set.kmp"));
  ASSERT_EQ(boxes.messages.size(), 1u);
  EXPECT_EQ(boxes.messages[0].first, MessageIcon::Warning);
  EXPECT_NE(boxes.messages[0].second.find("\n" + longPath + "\n" + longPath + "2"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(dir + "/set.kmp"), 34u + 9u + dir.size() + 7u);
  std::filesystem::remove_all(dir);
}

TEST_F(Built, OpeningAKeyMapGoesThroughTheLoader) {
  app->openKeyMap("/sets/show.kmp");
  EXPECT_EQ(loader->calls, std::vector<std::string>{"keymap /sets/show.kmp"});
  EXPECT_TRUE(app->fullRepaint);
}

// The loop that sleeps asks when a tick has work; each case is one reason.
// The last tick ran at 400 and the loop asks at 500.
TEST_F(Built, ATickIsDueForRepaintsKeysAndPerTickBlendsOnly) {
  VirtualClock clock;
  setAppClock(&clock);
  clock.set(400);
  EXPECT_EQ(app->nextTickDueMs(500), 500u);  // the first full repaint
  app->tick();
  EXPECT_EQ(app->nextTickDueMs(500), kNoPictureDue);  // nothing plays, nothing waits
  app->requestFullRepaint();
  EXPECT_EQ(app->nextTickDueMs(500), 500u);
  app->tick();
  placeClip(2, 0x001F);   // key 1, row 0
  placeClip(30, 0xF800);  // key A, row 2
  press(2);
  EXPECT_EQ(app->nextTickDueMs(500), 500u);  // a key change waits
  app->tick();
  app->tick();
  // These readers have no clock of their own: no picture is due.
  EXPECT_EQ(app->nextTickDueMs(500), kNoPictureDue);
  // One layer in Alternate changes nothing per tick; two do, as does the echo:
  // due since the last tick.
  app->matrix->blendMode = static_cast<int32_t>(BlendMode::Alternate);
  EXPECT_EQ(app->nextTickDueMs(500), kNoPictureDue);
  press(30);
  app->tick();
  app->tick();
  EXPECT_EQ(app->nextTickDueMs(500), 400u);
  app->matrix->blendMode = static_cast<int32_t>(BlendMode::SelfWeighted);
  EXPECT_EQ(app->nextTickDueMs(500), kNoPictureDue);
  press(14);  // BACKSPACE: the echo while held
  app->tick();
  EXPECT_EQ(app->nextTickDueMs(500), 400u);
  // No display: a tick would do nothing, so none is due.
  app->requestFullRepaint();
  app->releaseSurfaces();
  EXPECT_EQ(app->nextTickDueMs(500), kNoPictureDue);
  setAppClock(nullptr);
}

// A playing clip's next frame counts from the last tick: asked just after the
// frame changed, the tick is due then, not at the frame after.
TEST(AppStateDue, TheNextFrameCountsFromTheLastTick) {
  VirtualClock clock;
  setAppClock(&clock);
  const std::string path = (std::filesystem::temp_directory_path() / ("velmora-due-" + std::to_string(getpid()) + ".avi")).string();
  media_writer::RawAviSpec spec;
  spec.frames = 30;  // 30 a second: frame 1 at 34 ms, frame 2 at 67 ms
  ASSERT_TRUE(media_writer::writeRawAvi(path, spec, [](int, const media_writer::Picture&) {}));
  {
    AppFixture f;
    f.app->buildObjects();
    ASSERT_TRUE(f.app->matrix->assignClip(2, path));
    f.press(2);
    clock.set(0);
    f.app->tick();  // starts the clip at 0
    EXPECT_EQ(f.app->nextTickDueMs(10), 34u);
    EXPECT_EQ(f.app->nextTickDueMs(40), 34u);  // due since 34: the loop ticks now
    clock.set(40);
    f.app->tick();
    EXPECT_EQ(f.app->nextTickDueMs(41), 67u);
  }
  std::filesystem::remove(path);
  setAppClock(nullptr);
}

TEST(AppStateStats, TicksAreCountedWithWhetherTheyPresented) {
  RunStats stats;
  AppServices s;
  s.stats = &stats;
  AppState app(s);
  app.tick();  // no display yet: no tick at all
  EXPECT_EQ(stats.ticks(), 0u);
  app.buildObjects();
  app.tick();  // the first full repaint presents
  app.tick();  // nothing plays: nothing presented
  EXPECT_EQ(stats.ticks(), 2u);
  EXPECT_EQ(stats.presented(), 1u);
}

TEST(OneBoxPerLoad, SeveralBoxesAsOne) {
  const auto openError = [](const std::string& path) { return MessageText{"オープンエラー", openErrorText(path)}; };
  std::vector<MessageText> twelve;
  for (int i = 0; i < 12; ++i) twelve.push_back(openError("/show/" + std::to_string(i) + ".avi"));
  std::string tenPaths;
  for (int i = 0; i < 10; ++i) tenPaths += "\n/show/" + std::to_string(i) + ".avi";
  const std::string head = "色数、サイズ、またはファイル名が違います。";
  struct Case {
    std::vector<MessageText> boxes;
    std::string caption;
    std::string text;
  } cases[] = {
      {{openError("/show/a.avi")}, "オープンエラー", head + "\n/show/a.avi"},
      {{openError("/a.avi"), openError("/b.avi")}, "オープンエラー", head + "\n/a.avi\n/b.avi"},
      {std::vector<MessageText>(twelve.begin(), twelve.begin() + 10), "オープンエラー", head + tenPaths},
      {twelve, "オープンエラー", head + tenPaths + "\nand 2 more"},
      // Texts with nothing in common are each given whole.
      {{{"A", "one"}, {"B", "two\nlines"}}, "A", "one\ntwo\nlines"},
  };
  for (const Case& c : cases) {
    const MessageText one = oneBoxOf(c.boxes);
    EXPECT_EQ(one.caption, c.caption);
    EXPECT_EQ(one.text, c.text);
  }
}

namespace {

// Boxes recorded, with each batch that came together.
struct BatchedBoxes : RecordedBoxes {
  std::vector<size_t> batches;
  bool gathers = true;
  bool gathersLoadBoxes() const override { return gathers; }
  void showTogether(MessageIcon icon, const std::vector<MessageText>& list) override {
    batches.push_back(list.size());
    MessageBoxes::showTogether(icon, list);
  }
};

}  // namespace

// Every file one load refuses comes in one batch once the load is done, where
// the boxes gather; elsewhere (a run without a window) each shows at once.
TEST(OneBoxPerLoad, ALoadsRefusalsComeTogetherAfterIt) {
  const std::string dir = testing::TempDir() + "velmora-one-box-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  std::vector<std::string> bad;
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) {
    bad.push_back(dir + "/" + name);
    std::ofstream(bad.back()) << "no AVI";
  }
  BatchedBoxes boxes;
  AppServices s;
  s.messages = &boxes;
  AppState app(s);
  app.buildObjects();
  app.dropFiles(bad);
  EXPECT_EQ(boxes.batches, (std::vector<size_t>{3}));
  ASSERT_EQ(boxes.messages.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(boxes.messages[i].second, "オープンエラー: " + openErrorText(bad[i]));
  // A folder load of the same files: one batch more.
  app.loader->loadFolder(dir, 1);
  EXPECT_EQ(boxes.batches, (std::vector<size_t>{3, 3}));
  // Outside a load a box shows at once, alone.
  app.showWarning("X", "now");
  EXPECT_EQ(boxes.batches.size(), 2u);
  EXPECT_EQ(boxes.messages.back().second, "X: now");
  boxes.gathers = false;
  app.dropFiles(bad);
  EXPECT_EQ(boxes.batches.size(), 2u) << "each at once, none gathered";
  EXPECT_EQ(boxes.messages.size(), 10u);
  std::filesystem::remove_all(dir);
}
