// The title and the panel's cells follow the selected bank through bank keys,
// loads (which fill bank 0 and select it for a moment), key maps and clears,
// on the real loader with real clip files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app_state.h"
#include "display/panel_geometry.h"
#include "media_writer.h"

namespace {

namespace fs = std::filesystem;

// The bank the title shows after each tick (the window sets it from the
// selected bank), told when it changes.
struct TitleLog {
  std::vector<int> shown;
  void ticked(const AppState& app) {
    const int bank = app.matrix->selectedBank();
    if (shown.empty() || shown.back() != bank) shown.push_back(bank);
  }
};

struct BankDisplay : testing::Test {
  fs::path dir = fs::temp_directory_path() / ("velmora-banks-" + std::to_string(::getpid()));
  TitleLog title;
  std::unique_ptr<AppState> app;

  BankDisplay() {
    fs::remove_all(dir);
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (int i = 0; i < 3; ++i) solidAvi(dir / "a" / ("clip" + std::to_string(i) + ".avi"), 40 * i + 40);
    solidAvi(dir / "b" / "clip.avi", 200);
    AppServices s;
    s.ticked = [this] { title.ticked(*app); };
    app = std::make_unique<AppState>(std::move(s));
    app->buildObjects();
    app->tick();
  }
  ~BankDisplay() override {
    app.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static void solidAvi(const fs::path& path, uint8_t red) {
    media_writer::RawAviSpec spec;
    spec.frames = 3;
    std::string error;
    ASSERT_TRUE(media_writer::writeRawAvi(
        path.string(), spec,
        [red](int, const media_writer::Picture& p) {
          for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.set(x, y, red, 90, 20);
        },
        &error))
        << error;
  }

  const Surface& screen() const { return app->primary->screen(); }
  bool sameAs(const Surface& other, const Rect& r, int dx = 0, int dy = 0) const {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (screen().pixel(x, y) != other.pixel(x - dx, y - dy)) return false;
    return true;
  }
  // The cell on screen shows the background inside (no thumbnail).
  bool cellEmpty(unsigned key) const { return sameAs(*app->background, *thumbnailCellRect(key)); }
  bool cellShows(unsigned key, int bank) const {
    const ClipSlot* slot = app->matrix->slotAt(bank, scanOfKeyIndex(key));
    if (!slot || !slot->thumbnail) return false;
    const Rect r = *thumbnailCellRect(key);
    return sameAs(*slot->thumbnail, r, r.left, r.top);
  }
  // The cell's highlight frame is on screen: the white border of the picture.
  bool framed(unsigned key) const {
    const Point p = *highlightPoint(key);
    return screen().pixel(p.x, p.y) == 0xFFFF && screen().pixel(p.x + 21, p.y + 16) == 0xFFFF;
  }
};

}  // namespace

// F2 (bank 1) on screen while a folder loads into row A, and key 1 pressed
// as the first thumbnail's tick reads the keys: the folder fills bank 1, its
// cells show the new thumbnails and key 1 plays bank 1's clip. A folder given
// for bank 0 (as --bank 0 does) fills bank 0 without showing there.
TEST_F(BankDisplay, CellsShowTheSelectedBankThroughALoad) {
  app->selectBank(1);
  app->tick();
  app->matrix->keyboard->push(KeyEvent{2, true});
  app->loader->loadFolder((dir / "a").string(), 0);
  ASSERT_NE(app->matrix->slotAt(1, scanOfKeyIndex(2)), nullptr) << "the folder did not load";
  EXPECT_EQ(app->matrix->slotAt(0, scanOfKeyIndex(0)), nullptr);
  EXPECT_EQ(app->matrix->currentBank, 1);
  ASSERT_NE(app->matrix->channelClip[0], nullptr) << "key 1 did not play";
  EXPECT_EQ(app->matrix->channelClip[0], app->matrix->slotAt(1, scanOfKeyIndex(0)));
  app->tick();
  for (unsigned key = 0; key < 3; ++key) EXPECT_TRUE(cellShows(key, 1)) << key;
  EXPECT_TRUE(framed(0));

  app->loader->loadFolderInBank((dir / "a").string(), 0, 0);
  app->tick();
  for (unsigned key = 0; key < 3; ++key) EXPECT_TRUE(cellShows(key, 1)) << key;
  app->selectBank(0);
  app->tick();
  for (unsigned key = 0; key < 3; ++key) EXPECT_TRUE(cellShows(key, 0)) << key;
  EXPECT_TRUE(framed(0));

  // Back in bank 1, clear all empties bank 1's cells but the playing one's;
  // bank 0 keeps its clips.
  app->selectBank(1);
  app->runCommand(static_cast<int>(AppCommand::ClearAll));
  app->tick();
  EXPECT_TRUE(cellShows(0, 1));
  for (unsigned key = 1; key < 3; ++key) EXPECT_TRUE(cellEmpty(key)) << key;
  for (unsigned key = 0; key < 3; ++key) EXPECT_NE(app->matrix->slotAt(0, scanOfKeyIndex(key)), nullptr) << key;
  EXPECT_EQ(title.shown, (std::vector<int>{0, 1, 0, 1}));
}

// A key map selects bank 0 however it was reached; the title says so by the
// next frame, and never names a bank a load fills for a moment.
TEST_F(BankDisplay, TheTitleFollowsTheBankWhereverItChanges) {
  app->selectBank(4);
  app->tick();
  EXPECT_EQ(title.shown.back(), 4);
  const fs::path keyMap = dir / "set.kmp";
  std::ofstream(keyMap, std::ios::binary) << "not much of a key map";
  app->dropFiles({keyMap.string()});
  app->tick();
  EXPECT_EQ(app->matrix->currentBank, 0);
  EXPECT_EQ(title.shown.back(), 0);
  // A folder loads through bank 0 and leaves bank 4 selected: the title
  // never names bank 0 meanwhile.
  app->selectBank(4);
  app->tick();
  title.shown.clear();
  app->loader->loadFolder((dir / "b").string(), 1);
  app->tick();
  EXPECT_EQ(title.shown, (std::vector<int>{4})) << "the title named the bank being loaded";
  EXPECT_EQ(app->matrix->selectedBank(), 4);
}

// A key map opened over the set: its clips come without thumbnails and get
// them from the preparer's first pictures as the ticks go, in every bank,
// the same pictures the folder loader made; the cells of the bank on screen
// show them.
TEST_F(BankDisplay, AKeyMapsClipsGetTheirThumbnailsFromThePreparer) {
  app->loader->loadFolderInBank((dir / "a").string(), 0, 0);
  app->loader->loadFolderInBank((dir / "b").string(), 1, 2);
  std::vector<uint16_t> made;
  for (unsigned key = 0; key < 3; ++key) made.push_back(app->matrix->slotAt(0, scanOfKeyIndex(key))->thumbnail->pixel(10, 7));
  const uint16_t madeB = app->matrix->slotAt(2, scanOfKeyIndex(10))->thumbnail->pixel(10, 7);
  const fs::path keyMap = dir / "set.kmp";
  ASSERT_TRUE(app->saveKeyMap(keyMap.string()));

  app->openKeyMap(keyMap.string());
  ASSERT_NE(app->matrix->slotAt(0, scanOfKeyIndex(0)), nullptr);
  EXPECT_FALSE(app->matrix->slotAt(0, scanOfKeyIndex(0))->thumbnail);
  EXPECT_TRUE(app->thumbnailsPending());
  for (int i = 0; i < 100 && (app->thumbnailsPending() || !app->matrix->slotAt(2, scanOfKeyIndex(10))->thumbnail); ++i) {
    ClipPreparer::instance().settle();
    app->tick();
  }
  EXPECT_FALSE(app->thumbnailsPending());
  for (unsigned key = 0; key < 3; ++key) {
    const ClipSlot* slot = app->matrix->slotAt(0, scanOfKeyIndex(key));
    ASSERT_TRUE(slot->thumbnail) << key;
    EXPECT_EQ(slot->thumbnail->pixel(10, 7), made[key]) << key;
    EXPECT_TRUE(cellShows(key, 0)) << key;
  }
  ASSERT_TRUE(app->matrix->slotAt(2, scanOfKeyIndex(10))->thumbnail);
  EXPECT_EQ(app->matrix->slotAt(2, scanOfKeyIndex(10))->thumbnail->pixel(10, 7), madeB);
}
