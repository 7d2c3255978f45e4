// The loaders over real clip files: AVI files written by the media writer and
// checked by the real AVI reader, with real thumbnails.
#include <gtest/gtest.h>

#include "demo/demo_set.h"
#include "loading_fixture.h"
#include "matrix/key_map_file.h"
#include "media_writer.h"

namespace {

constexpr int Key1 = 2;

// The matrix as the application has it: the real file check.
struct RealFixture {
  NullHighlights highlights;
  FakeLoaderHost host;
  FakeSlotHost slotHost;
  ClipMatrix matrix{&highlights, &slotHost, &host};
  ClipLoader loader{matrix, host};
  TempDir dir;
  RealFixture() { matrix.registerFixedKeys(); }

  // A solid-colour 24-bit AVI of the given size.
  std::string avi(const std::string& name, uint8_t r, uint8_t g, uint8_t b, int width = 320, int height = 240) {
    media_writer::RawAviSpec spec;
    spec.width = width;
    spec.height = height;
    spec.frames = 3;
    const std::string path = dir.at(name);
    std::string error;
    EXPECT_TRUE(media_writer::writeRawAvi(
        path, spec,
        [=](int, const media_writer::Picture& p) {
          for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x) p.set(x, y, r, g, b);
        },
        &error))
        << error;
    return path;
  }
  std::string nameAt(int bank, int scan) const {
    const ClipSlot* s = matrix.slotAt(bank, scan);
    return s ? s->path.substr(s->path.find_last_of('/') + 1) : std::string();
  }
};

uint16_t rgb565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
}

}  // namespace

TEST(RealFiles, FolderOfAvisWithRefusedOnesAmongThem) {
  RealFixture f;
  f.dir.folder("set");
  f.avi("set/a-red.avi", 255, 0, 0);
  f.avi("set/b-big.avi", 0, 255, 0, 640, 480);
  f.dir.write("set/c-fake.avi", "RIFF but not really");
  f.dir.text("set/d-notes.txt");
  f.avi("set/e-blue.avi", 0, 0, 255);

  f.loader.loadFolder(f.dir.at("set"), 0);

  EXPECT_EQ(f.nameAt(0, Key1), "a-red.avi");
  EXPECT_EQ(f.nameAt(0, Key1 + 1), "e-blue.avi");
  EXPECT_EQ(f.matrix.slotAt(0, Key1 + 2), nullptr);
  // One box for each refused AVI file, naming it; none for the text file.
  EXPECT_EQ(f.slotHost.warnings, (std::vector<std::string>{openErrorText(f.dir.at("set/b-big.avi")),
                                                          openErrorText(f.dir.at("set/c-fake.avi"))}));
  // The thumbnails show the clips' first frames.
  ClipSlot* red = f.matrix.slotAt(0, Key1);
  ClipSlot* blue = f.matrix.slotAt(0, Key1 + 1);
  ASSERT_TRUE(red->thumbnail && blue->thumbnail);
  EXPECT_EQ(red->thumbnail->pixel(10, 7), rgb565(255, 0, 0));
  EXPECT_EQ(blue->thumbnail->pixel(0, 14), rgb565(0, 0, 255));

  // Pressing the key plays the clip through a real reader.
  f.matrix.keyDown(Key1);
  ASSERT_NE(red->aviClip, nullptr);
  EXPECT_EQ(f.matrix.channelClip[0], red);
}

TEST(RealFiles, KeyMapRecordOfAMissingAviEmptiesItsKeyWithOneBox) {
  RealFixture f;
  f.matrix.assignClip(Key1, f.avi("held.avi", 9, 9, 9));
  ASSERT_NE(f.matrix.slotAt(0, Key1), nullptr);
  const std::string missing = f.dir.at("gone.avi");
  std::vector<uint8_t> map(KeyMapFile::kMagic, KeyMapFile::kMagic + 10);
  map.insert(map.end(), {0, 1, 0, 0, 0, 0, 0});
  const uint32_t len = static_cast<uint32_t>(missing.size() + 1);
  for (int k = 0; k < 4; ++k) map.push_back(static_cast<uint8_t>(len >> (8 * k)));
  map.insert(map.end(), missing.begin(), missing.end());
  map.push_back(0);
  for (int b = 1; b < 12; ++b) map.insert(map.end(), {0, 0});
  ASSERT_TRUE(f.loader.loadKeyMap(f.dir.writeBytes("m.kmp", map)));
  EXPECT_EQ(f.matrix.slotAt(0, Key1), nullptr);
  EXPECT_EQ(f.slotHost.warnings, std::vector<std::string>{openErrorText(missing)});
}

// The demo set's AVI row passes the real file check; short clips keep it fast.
TEST(RealFiles, DemoRowAIsAcceptedByTheAviReader) {
  RealFixture f;
  std::vector<DemoClip> plan = demoPlan();
  for (DemoClip& c : plan)
    if (c.frames > 0) c.frames = 2;
  std::string error;
  const std::optional<DemoFolders> folders = makeDemoSet(f.dir.at("demo"), plan, {}, &error);
  ASSERT_TRUE(folders) << error;
  f.loader.loadFolder(folders->rows[0], 0);
  EXPECT_TRUE(f.slotHost.warnings.empty());
  for (int c = 0; c < 10; ++c) EXPECT_EQ(f.nameAt(0, Key1 + c), plan[static_cast<size_t>(c)].fileName);
  EXPECT_EQ(f.host.labels[0], "A/");
}
