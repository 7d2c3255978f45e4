/*
 * Checks a clip slot from choosing a reader by file name, through the check at load time, to
 * pressing, playing and making a thumbnail. The fixture writes small movies into a temporary
 * directory, sets a virtual clock for the whole app and hands each slot a host that records what
 * it is asked for. A test loads a path, sets playState and calls applyState, which opens, switches
 * or drops the reader; drawing then reads the clock, so time moves only when a test sets it. The
 * last tests change or replace the file behind a loaded slot and expect the slot to keep its clip
 * without crashing or waiting.
 */
#include "clips/clip_slot.h"
#include "clips/file_extension.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <vector>

#include "clips/clock.h"
#include "clips/slot_host.h"
#include "fixtures.h"
#include "turkish_locale.h"

namespace {

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::RawAviSpec;
using media_writer::VideoCodec;

// The fill colours are markers: 0xABCD is a surface as it was created and 0x0001 one that
// loadBitmap filled. A thumbnail's pixel therefore tells which step wrote to it last.
class RecordingHost final : public SlotHost {
 public:
  void showWarning(const std::string& caption, const std::string& text) override {
    warnings.push_back({caption, text});
  }
  PixelFrame* scratchFrame() override { return &scratch; }
  bool createThumbnailSurface(std::unique_ptr<Surface>& out) override {
    // 20x15 is a sixteenth of 320x240 each way, so one thumbnail pixel stands for a 16x16 block of
    // the picture.
    out = std::make_unique<Surface>(20, 15, PixelLayout::Rgb565);
    out->fill(0xABCD);
    return true;
  }
  bool loadBitmap(Surface& surface, const std::string& name, int width, int height) override {
    bitmaps.push_back(name + " " + std::to_string(width) + "x" + std::to_string(height));
    surface.fill(0x0001);
    return true;
  }
  void thumbnailReady() override { ++ticks; }

  std::vector<std::pair<std::string, std::string>> warnings;
  std::vector<std::string> bitmaps;
  int ticks = 0;
  PixelFrame scratch{320, 240, PixelLayout::Rgb565};
};

// Slots are locals of the test bodies, so they are gone before TearDown takes the clock away and
// before the host and the directory are destroyed. A press on this virtual clock opens its reader
// within applyState, which is why the tests can look at aviClip or movieClip straight after it.
class ClipSlotTest : public ::testing::Test {
 protected:
  void SetUp() override { setAppClock(&clock); }
  void TearDown() override { setAppClock(nullptr); }

  // Returns the path even when writing failed: EXPECT only marks the test as failed, and the load
  // that follows then fails as well.
  std::string raw(const std::string& name, RawAviSpec spec = {}) {
    const std::string path = dir.file(name);
    std::string error;
    EXPECT_TRUE(media_writer::writeRawAvi(path, spec, paintPattern, &error)) << error;
    return path;
  }
  std::string movie(const std::string& name, MovieSpec spec) {
    const std::string path = dir.file(name);
    const auto result = media_writer::writeMovie(path, spec, paintCoded);
    EXPECT_TRUE(result.ok) << result.error;
    return path;
  }

  VirtualClock clock;
  RecordingHost host;
  TempDir dir;
};

// classify gets only a string and none of these files exists. Only the end of the last path
// component counts: a dot in a directory name does not, a trailing space makes another extension,
// and a bare ".avi" is an AVI, although std::filesystem would see no extension there.
TEST(ClipSlotKind, ExtensionDecidesAviOrMovie) {
  const struct {
    const char* path;
    bool avi;
  } cases[] = {{"/c/clip.avi", true},   {"/c/CLIP.AVI", true},    {"/c/Clip.aVi", true},
               {"/c/clip.avi2", false}, {"/c/clip.mov", false},   {"/c/clip", false},
               {"/c.avi/clip", false},  {"/c/.avi", true},        {"/c/clip.AVI ", false}};
  for (const auto& c : cases) {
    ClipSlot slot;
    slot.classify(c.path);
    EXPECT_EQ(slot.isAvi, c.avi) << c.path;
    EXPECT_EQ(slot.isQuickTime, !c.avi) << c.path;
  }
}

// Under a Turkish locale "i" upper-cases to a dotted capital I, so ".avi"
// would read ".AVi" if the case mapping followed the locale.
TEST(ClipSlotKind, ExtensionIsReadTheSameInEveryLocale) {
  std::string why;
  const std::string turkish = testsupport::turkishLocale(why);
  if (turkish.empty()) GTEST_SKIP() << why;
  testsupport::ScopedLocale locale(turkish);
  // Guards the test itself: if toupper still gave 'I', the loop below would pass even for a
  // mapping that follows the locale.
  ASSERT_NE(std::toupper('i'), 'I') << "the locale maps i as ASCII does; the test would show nothing";
  for (const char* path : {"/c/x.avi", "/c/Mix.AVI", "/c/x.aVi"}) {
    ClipSlot slot;
    slot.classify(path);
    EXPECT_TRUE(slot.isAvi) << path;
  }
  // The dotless and dotted Turkish letters are multi-byte in UTF-8, and their bytes must come
  // through unchanged while the plain i beside them is still mapped.
  EXPECT_EQ(asciiUpper("avi-ıi"), "AVI-ıI");
  EXPECT_EQ(asciiLower("MKV-İI"), "mkv-İi");
}

TEST_F(ClipSlotTest, AviCheckRefusesWhatItCannotPlayWithTheMessage) {
  // Each refused raw file starts from the same two-frame spec that good.avi uses, so a refusal can
  // only come from what its lambda changed.
  auto with = [](auto change) {
    RawAviSpec s;
    s.frames = 2;
    change(s);
    return s;
  };
  const std::string good = raw("good.avi", with([](RawAviSpec&) {}));
  MovieSpec mjpeg;
  mjpeg.container = Container::Avi;
  mjpeg.video = VideoCodec::Mjpeg;
  mjpeg.frames = 5;
  // Differs from the accepted MJPEG file in its size alone, so the refusal is about the size and
  // not the codec.
  MovieSpec bigMjpeg = mjpeg;
  bigMjpeg.width = 640;
  bigMjpeg.height = 480;

  writeBytes(dir.file("empty.avi"), "");
  std::string garbage;
  // The low byte of i * 131 runs 0, 131, 6, 137 and so on, so the file has plenty of bytes but no
  // RIFF signature at its start.
  for (int i = 0; i < 4096; ++i) garbage.push_back(static_cast<char>(i * 131));
  writeBytes(dir.file("garbage.avi"), garbage);
  // A RIFF header that promises a header list far beyond the file.
  writeBytes(dir.file("liar.avi"), std::string("RIFF\xff\xff\xff\x7f" "AVI LIST\xff\xff\xff\x7fhdrl", 24));
  const std::string cutHeader = raw("cut-header.avi", with([](RawAviSpec&) {}));
  // 150 bytes end the file within its headers.
  std::filesystem::resize_file(cutHeader, 150);
  const std::string cutFrame = raw("cut-frame.avi", with([](RawAviSpec&) {}));
  // 20000 bytes are less than one uncompressed 320x240 picture, which has 76800 pixels and so
  // needs at least that many bytes. The file ends before its first picture is complete.
  std::filesystem::resize_file(cutFrame, 20000);

  const struct {
    std::string path;
    bool accepted;
  } cases[] = {
      {good, true},
      {movie("mjpeg.avi", mjpeg), true},
      {movie("mjpeg640.avi", bigMjpeg), false},
      {raw("16bit.avi", with([](RawAviSpec& s) { s.bitCount = 16; })), false},
      {raw("640.avi", with([](RawAviSpec& s) { s.width = 640, s.height = 480; })), false},
      {raw("topdown.avi", with([](RawAviSpec& s) { s.topDown = true; })), false},
      {raw("rate0.avi", with([](RawAviSpec& s) { s.rate = 0; })), false},
      {raw("scale0.avi", with([](RawAviSpec& s) { s.scale = 0; })), false},
      {raw("scaleneg.avi", with([](RawAviSpec& s) { s.scale = 0x80000000u; })), false},
      {raw("length0.avi", with([](RawAviSpec& s) { s.headerLength = 0; })), false},
      {raw("absurd.avi", with([](RawAviSpec& s) {
         // Only the size told by the header changes. The product is 2^60, far more than 32-bit
         // arithmetic can hold, so a size check that multiplies carelessly could wrap to something
         // small.
         s.headerWidth = 1 << 30;
         s.headerHeight = 1 << 30;
       })),
       false},
      {raw("noframes.avi", with([](RawAviSpec& s) { s.frames = 0; })), false},
      {dir.file("missing.avi"), false},
      {dir.file("empty.avi"), false},
      {dir.file("garbage.avi"), false},
      {dir.file("liar.avi"), false},
      {cutHeader, false},
      {cutFrame, false},
  };
  for (const auto& c : cases) {
    // The host outlives the slots of this loop, so the count below has to start from nothing for
    // each file.
    host.warnings.clear();
    ClipSlot slot(&host);
    EXPECT_EQ(slot.load(c.path), c.accepted) << c.path;
    EXPECT_EQ(slot.loaded, c.accepted);
    EXPECT_EQ(slot.path.empty(), !c.accepted);
    if (c.accepted) {
      EXPECT_TRUE(host.warnings.empty()) << c.path;
    } else {
      // ASSERT rather than EXPECT, because the next lines index the first warning and must not run
      // on an empty list.
      ASSERT_EQ(host.warnings.size(), 1u) << c.path;
      EXPECT_EQ(host.warnings[0].first, "オープンエラー");
      EXPECT_EQ(host.warnings[0].second, "色数、サイズ、またはファイル名が違います。\n" + c.path);
    }
  }
}

// A movie that cannot be opened is reported by load's return value alone, unlike an AVI. A file
// with sound and no picture is accepted. The slot stays classed as a movie even when the load
// fails.
TEST_F(ClipSlotTest, MovieCheckIsSilent) {
  MovieSpec mp4;
  mp4.sound = true;
  MovieSpec tone;
  tone.container = Container::M4a;
  tone.video = VideoCodec::None;
  tone.sound = true;
  writeBytes(dir.file("junk.mov"), std::string(3000, '\x13'));
  const struct {
    std::string path;
    bool accepted;
  } cases[] = {{movie("clip.mp4", mp4), true},
               {movie("tone.m4a", tone), true},
               {dir.file("junk.mov"), false},
               {dir.file("missing.mpg"), false}};
  for (const auto& c : cases) {
    ClipSlot slot(&host);
    EXPECT_EQ(slot.load(c.path), c.accepted) << c.path;
    EXPECT_TRUE(slot.isQuickTime);
  }
  // One look after the loop is enough, since nothing clears the warnings between the files.
  EXPECT_TRUE(host.warnings.empty());
}

// The press at 1000 ms gives a start time of 1.0 s. The clock then moves to 2000 ms before the
// states change, so a switch that restarted the clip would show as 2.0. Only Stopped drops the
// reader, and the address compared below shows that the other states keep the same one.
TEST_F(ClipSlotTest, AviReaderFollowsEveryPlayStateAndKeepsItsClock) {
  RawAviSpec s;
  s.frames = 4;
  ClipSlot slot(&host);
  ASSERT_TRUE(slot.load(raw("play.avi", s)));
  // Stopped, Reverse and Fast without a reader change nothing.
  for (PlayState st : {PlayState::Stopped, PlayState::Reverse, PlayState::Fast}) {
    slot.playState = st;
    slot.applyState();
    EXPECT_EQ(slot.aviClip, nullptr);
  }
  clock.set(1000);
  slot.playState = PlayState::Playing;
  slot.applyState();
  ASSERT_NE(slot.aviClip, nullptr);
  AviClip* reader = slot.aviClip.get();
  EXPECT_FLOAT_EQ(reader->startTime, 1.0f);
  clock.set(2000);
  for (PlayState st : {PlayState::Reverse, PlayState::Playing, PlayState::Fast, PlayState::Playing}) {
    slot.playState = st;
    slot.applyState();
    EXPECT_EQ(slot.aviClip.get(), reader);
    EXPECT_EQ(reader->mode, st);
    EXPECT_FLOAT_EQ(reader->startTime, 1.0f);
  }
  slot.playState = PlayState::Stopped;
  slot.applyState();
  EXPECT_EQ(slot.aviClip, nullptr);
  EXPECT_EQ(slot.movieClip, nullptr);
}

TEST_F(ClipSlotTest, MoviePlayerFollowsEveryPlayState) {
  MovieSpec spec;
  spec.frames = 60;
  ClipSlot slot(&host);
  ASSERT_TRUE(slot.load(movie("play.mp4", spec)));
  slot.playState = PlayState::Playing;
  slot.applyState();
  ASSERT_NE(slot.movieClip, nullptr);
  MovieClip* player = slot.movieClip.get();
  clock.set(500);
  const struct {
    PlayState st;
    int32_t rate;
  } steps[] = {{PlayState::Reverse, -MovieClip::kPreferredRate},
               {PlayState::Playing, MovieClip::kPreferredRate},
               {PlayState::Fast, 2 * MovieClip::kPreferredRate},
               {PlayState::Playing, MovieClip::kPreferredRate}};
  for (const auto& step : steps) {
    slot.playState = step.st;
    slot.applyState();
    EXPECT_EQ(slot.movieClip.get(), player);
    EXPECT_EQ(player->state, step.st);
    EXPECT_EQ(player->rate(), step.rate);
    EXPECT_NEAR(player->positionSeconds(), 0.5, 1e-9);  // no time passed: the position is kept
  }
  slot.playState = PlayState::Stopped;
  slot.applyState();
  EXPECT_EQ(slot.movieClip, nullptr);
}

TEST_F(ClipSlotTest, ThumbnailsShowTheFirstPictureOrTheSpeaker) {
  RawAviSpec s;
  s.frames = 2;
  MovieSpec tone;
  tone.container = Container::M4a;
  tone.video = VideoCodec::None;
  tone.sound = true;

  ClipSlot avi(&host);
  ASSERT_TRUE(avi.load(raw("thumb.avi", s)));
  ASSERT_TRUE(avi.makeThumbnail());
  ASSERT_NE(avi.thumbnail, nullptr);
  // Nearest-neighbour shrink of frame 0: thumbnail (x, y) shows picture (16x, 16y).
  EXPECT_EQ(avi.thumbnail->pixel(3, 2), to565(patternPixel(0, 48, 32)));
  EXPECT_TRUE(host.bitmaps.empty());

  ClipSlot speaker(&host);
  ASSERT_TRUE(speaker.load(movie("thumb.m4a", tone)));
  ASSERT_TRUE(speaker.makeThumbnail());
  ASSERT_EQ(host.bitmaps.size(), 1u);
  // A clip without a picture asks the host for the speaker bitmap at the size of the surface the
  // host created.
  EXPECT_EQ(host.bitmaps[0], "IDB_SPEAKER 20x15");
  EXPECT_EQ(speaker.thumbnail->pixel(0, 0), 0x0001);
  // One call of thumbnailReady for each thumbnail made, whether it shows a picture or the speaker.
  EXPECT_EQ(host.ticks, 2);

  // A clip that breaks after loading keeps the surface as it was created.
  std::filesystem::resize_file(avi.path, 0);
  // Still succeeds and still notifies the host, although the file is now empty. The marker colour
  // shows that a new surface replaced the earlier thumbnail, so no old picture is left behind.
  ASSERT_TRUE(avi.makeThumbnail());
  EXPECT_EQ(avi.thumbnail->pixel(3, 2), 0xABCD);
  EXPECT_EQ(host.ticks, 3);
}

}  // namespace

// A file accepted at load time and changed before a press: the reader opens it
// again and must neither crash nor hang, and the slot keeps its clip.
TEST_F(ClipSlotTest, AviChangedAfterItsCheckPlaysNothingAndStaysLoaded) {
  struct Case {
    const char* name;
    // Returns void because ASSERT_TRUE leaves its function with a plain return, which a lambda
    // returning a value could not compile.
    std::function<void(const std::string&)> change;
  } cases[] = {
      {"crafted header",
       [](const std::string& p) { ASSERT_TRUE(patchFormat(p, 715827883, 2147483647, 1, 96)); }},
      {"wrapping depth", [](const std::string& p) { ASSERT_TRUE(patchFormat(p, 1 << 24, 1 << 24, 1, 32)); }},
  };
  for (const Case& c : cases) {
    RawAviSpec s;
    s.frames = 4;
    ClipSlot slot(&host);
    const std::string path = raw("changed.avi", s);
    ASSERT_TRUE(slot.load(path)) << c.name;
    // The change has to come after load: the check passes on the sound file, and only the press
    // meets the altered header.
    c.change(path);
    clock.set(0);
    slot.playState = PlayState::Playing;
    slot.applyState();
    // The press still makes a reader object; it just never draws. drawInto returns 0 at every tick
    // and leaves the frame's fill colour as it was.
    ASSERT_NE(slot.aviClip, nullptr);
    PixelFrame frame(320, 240, PixelLayout::Rgb565);
    frame.fill(0x2222);
    for (uint32_t ms : {0u, 40u, 80u}) {
      clock.set(ms);
      EXPECT_EQ(slot.aviClip->drawInto(frame), 0) << c.name;
    }
    EXPECT_EQ(frame.pixel(3, 3), 0x2222);
    EXPECT_TRUE(slot.loaded);
    EXPECT_EQ(slot.path, path);
  }
}

// Every clip is a local regular file: a FIFO, a protocol name or a network
// address is refused at once, without waiting and without a connection.
TEST_F(ClipSlotTest, OnlyLocalRegularFilesOpenAndNothingWaits) {
  // Opening a FIFO for reading normally blocks until something opens it for writing, so a slot
  // that merely tried would hang here. One name ends in .mp4 and one in .avi to send the test
  // through both the movie and the AVI check.
  const std::string fifoMovie = dir.file("pipe.mp4");
  const std::string fifoAvi = dir.file("pipe.avi");
  makeFifo(fifoMovie);
  makeFifo(fifoAvi);
  SilentServer server;
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string paths[] = {fifoMovie,
                               fifoAvi,
                               "file:" + fifoMovie,
                               "file:" + fifoAvi,
                               "pipe:0",
                               address + "/clip.mp4",
                               "tcp://127.0.0.1:" + std::to_string(server.port()),
                               address + "/clip.avi"};
  for (const std::string& path : paths) {
    HangGuard guard([&] {
      // Both FIFO rescues run before the return, because || would skip them once an earlier
      // operand was true.
      const bool a = fifoRescue(fifoMovie)(), b = fifoRescue(fifoAvi)();
      return server.rescue() || a || b;
    });
    ClipSlot slot(&host);
    EXPECT_FALSE(slot.load(path)) << path;
    EXPECT_FALSE(guard.rescued()) << path << " waited on a FIFO or a connection";
    // Asking the server once more after the load doubles as the check that nothing connected, even
    // if the load came back quickly.
    EXPECT_FALSE(server.rescue()) << path << " connected";
  }
}

// A clip replaced by a FIFO after it was loaded: the press opens nothing, the
// ticks go on, and the slot keeps its clip for when the file comes back.
TEST_F(ClipSlotTest, ClipReplacedByAFifoNeverWaits) {
  // With no ticks before, the clip is pressed and stopped first, so the press after the
  // replacement has to open the path anew and meets the FIFO. With one tick before, the clip is
  // still playing when its file is replaced, and the later ticks run on the reader it already has.
  MovieSpec withSound;
  withSound.frames = 30;
  withSound.sound = true;
  RawAviSpec s;
  s.frames = 4;
  struct Case {
    std::string path;
    int ticksBefore;  // ticks played before the file is replaced
  } cases[] = {{raw("fifo.avi", s), 0}, {movie("fifo.mp4", withSound), 0},
               {movie("late.mp4", withSound), 1}};
  for (const Case& c : cases) {
    ClipSlot slot(&host);
    ASSERT_TRUE(slot.load(c.path));
    clock.set(0);
    slot.playState = PlayState::Playing;
    slot.applyState();
    PixelFrame frame(320, 240, PixelLayout::Rgb565);
    auto tick = [&](uint32_t ms) {
      clock.set(ms);
      // Either pointer may be null here, since a press on the FIFO need not leave a reader.
      if (slot.aviClip) slot.aviClip->drawInto(frame);
      if (slot.movieClip) slot.movieClip->drawInto(frame);
    };
    for (int i = 0; i < c.ticksBefore; ++i) tick(static_cast<uint32_t>(i) * 40);
    if (c.ticksBefore == 0) {
      slot.playState = PlayState::Stopped;
      slot.applyState();
    }
    makeFifo(c.path);
    HangGuard guard(fifoRescue(c.path));
    slot.playState = PlayState::Playing;
    slot.applyState();
    // Twenty more ticks of 40 ms on the virtual clock: 0 to 760 ms for a clip not yet ticked, 40
    // to 800 ms for the one that was. Time never runs backwards for a reader that is still
    // playing.
    for (int i = c.ticksBefore; i < c.ticksBefore + 20; ++i) tick(static_cast<uint32_t>(i) * 40);
    EXPECT_FALSE(guard.rescued()) << c.path;
    EXPECT_TRUE(slot.loaded);
    EXPECT_EQ(slot.path, c.path);
  }
}
