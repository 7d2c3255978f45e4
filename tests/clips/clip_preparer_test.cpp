#include "clips/clip_preparer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "clips/audio_output.h"
#include "clips/clip_slot.h"
#include "clips/clock.h"
#include "fixtures.h"
#include "lengthless_movie.h"

namespace {

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::VideoCodec;

// A clock that stands still unless moved and, like the real one, never
// waits for a decoder: what a press shows in its own tick is what was
// prepared.
class StillClock final : public Clock {
 public:
  uint32_t milliseconds() const override { return ms; }
  uint32_t ms = 5000;
};

class PreparedPress : public ::testing::Test {
 protected:
  void SetUp() override { setAppClock(&clock); }
  void TearDown() override {
    setAppClock(nullptr);
    ClipPreparer::instance().setBudget(size_t{512} << 20);
  }

  std::string write(const std::string& name, Container c, VideoCodec v, int width = 320, int height = 240) {
    MovieSpec s;
    s.container = c;
    s.video = v;
    s.frames = 40;
    s.width = width;
    s.height = height;
    const std::string path = dir.file(name);
    EXPECT_TRUE(media_writer::writeMovie(path, s, paintCoded).ok) << name;
    return path;
  }
  std::unique_ptr<ClipSlot> load(const std::string& path) {
    auto slot = std::make_unique<ClipSlot>();
    EXPECT_TRUE(slot->load(path)) << path;
    return slot;
  }
  static uint64_t decodes(const ClipSlot& s) {
    return s.aviClip ? s.aviClip->decodeCount() : s.movieClip ? s.movieClip->decodeCount() : 0;
  }
  // Presses the slot and draws its first tick; the frame number shown, -1
  // for none. Counts the decoding the tick did itself.
  int press(ClipSlot& slot, uint64_t& tickDecodes) {
    slot.playState = PlayState::Playing;
    slot.applyState();
    const uint64_t before = decodes(slot);
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    f.fill(0);
    if (slot.aviClip) slot.aviClip->drawInto(f);
    if (slot.movieClip) slot.movieClip->drawInto(f);
    tickDecodes = decodes(slot) - before;
    const int shown = codedFrame([&f](int x, int y) { return greyOf565(f.pixel(x, y)); }, 320, 240);
    slot.playState = PlayState::Stopped;
    slot.applyState();
    return shown;
  }

  StillClock clock;
  DecodeThreads inlineOnly{0};  // nothing decoded ahead, so every decode counted is the tick's
  TempDir dir;
};

TEST_F(PreparedPress, TheFirstPictureShowsInThePressTickForEveryFormat) {
  const std::vector<std::string> paths = {
      write("a.avi", Container::Avi, VideoCodec::Mjpeg), write("h.mp4", Container::Mp4, VideoCodec::H264),
      write("big.mkv", Container::Mkv, VideoCodec::H264, 1280, 720), write("g.gif", Container::Gif, VideoCodec::Gif)};
  std::vector<std::unique_ptr<ClipSlot>> slots;
  std::vector<std::shared_ptr<PreparedClip>> bank;
  for (const std::string& p : paths) {
    slots.push_back(load(p));
    bank.push_back(slots.back()->prepared());
  }
  ClipPreparer& preparer = ClipPreparer::instance();
  preparer.focus(bank);
  preparer.settle();
  for (size_t i = 0; i < slots.size(); ++i) {
    {
      std::lock_guard<std::mutex> l(bank[i]->mutex);
      EXPECT_TRUE(bank[i]->first) << paths[i];
      EXPECT_TRUE(bank[i]->avi || bank[i]->movie) << paths[i];
    }
    uint64_t tickDecodes = 99;
    EXPECT_EQ(press(*slots[i], tickDecodes), 0) << paths[i];
    EXPECT_EQ(tickDecodes, 0u) << paths[i];
    // The next press gets a reader of its own, prepared again.
    preparer.settle();
    EXPECT_EQ(press(*slots[i], tickDecodes), 0) << paths[i];
    EXPECT_EQ(tickDecodes, 0u) << paths[i];
    preparer.settle();
  }
}

TEST_F(PreparedPress, OutsideTheBudgetTheFirstPictureStillShowsAtOnce) {
  ClipPreparer& preparer = ClipPreparer::instance();
  preparer.setBudget(0);
  auto avi = load(write("a.avi", Container::Avi, VideoCodec::Mjpeg));
  auto movie = load(write("h.mp4", Container::Mp4, VideoCodec::H264));
  preparer.focus({avi->prepared(), movie->prepared()});
  preparer.settle();
  for (ClipSlot* slot : {avi.get(), movie.get()}) {
    {
      std::lock_guard<std::mutex> l(slot->prepared()->mutex);
      EXPECT_TRUE(slot->prepared()->first);
      EXPECT_FALSE(slot->prepared()->avi || slot->prepared()->movie);
    }
    uint64_t tickDecodes = 99;
    EXPECT_EQ(press(*slot, tickDecodes), 0) << slot->path;
    EXPECT_EQ(tickDecodes, 0u) << slot->path;
  }
}

// Outside the budget a press shows the prepared first picture and opens
// nothing itself: the preparer opens the reader and a later tick takes it on
// at the clock's position from the press. A press let go before the reader
// came keeps none open. On a clock that waits for decoding the press opens on
// the tick.
TEST_F(PreparedPress, OutsideTheBudgetTheReaderOpensOffThePressTick) {
  ClipPreparer& preparer = ClipPreparer::instance();
  preparer.setBudget(0);
  for (const std::string& path : {write("a.avi", Container::Avi, VideoCodec::Mjpeg),
                                  write("h.mp4", Container::Mp4, VideoCodec::H264)}) {
    SCOPED_TRACE(path);
    clock.ms = 5000;
    auto slot = load(path);
    const std::shared_ptr<PreparedClip>& prepared = slot->prepared();
    preparer.focus({prepared});
    preparer.settle();
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    auto shown = [&] {
      f.fill(0);
      EXPECT_EQ(slot->aviClip ? slot->aviClip->drawInto(f) : slot->movieClip->drawInto(f), 1);
      return codedFrame([&f](int x, int y) { return greyOf565(f.pixel(x, y)); }, 320, 240);
    };
    auto waiting = [&] {
      return slot->aviClip ? slot->aviClip->waiting() : slot->movieClip && slot->movieClip->waiting();
    };
    auto openedOn = [&] { return slot->aviClip ? slot->aviClip->openedOn() : slot->movieClip->openedOn(); };
    auto pressAndRelease = [&](bool waitForReader) {
      clock.ms = 5000;
      slot->playState = PlayState::Playing;
      slot->applyState();
      EXPECT_TRUE(waiting());
      EXPECT_EQ(shown(), 0);
      if (waitForReader) {
        // The clock runs from the press while the reader is on its way.
        clock.ms = 5100;
        EXPECT_EQ(shown(), 0);
        preparer.settle();
        clock.ms = 5400;
        EXPECT_EQ(shown(), 12);  // 0.4 s at 30 frames a second
        EXPECT_FALSE(waiting());
        EXPECT_NE(openedOn(), std::thread::id());
        EXPECT_NE(openedOn(), std::this_thread::get_id());
      }
      slot->playState = PlayState::Stopped;
      slot->applyState();
      preparer.settle();
      std::lock_guard<std::mutex> l(prepared->mutex);
      EXPECT_FALSE(prepared->pressed);
      EXPECT_FALSE(prepared->avi || prepared->movie);
    };
    pressAndRelease(true);
    pressAndRelease(false);

    VirtualClock waits;
    waits.set(5000);
    setAppClock(&waits);
    slot->playState = PlayState::Playing;
    slot->applyState();
    ASSERT_TRUE(slot->aviClip || slot->movieClip);
    EXPECT_FALSE(waiting());
    EXPECT_EQ(openedOn(), std::this_thread::get_id());
    EXPECT_EQ(shown(), 0);
    slot->playState = PlayState::Stopped;
    slot->applyState();
    setAppClock(&clock);
  }
}

TEST_F(PreparedPress, APressBeforeItsClipIsPreparedOpensNothingOnTheTick) {
  const std::string small = write("h.mp4", Container::Mp4, VideoCodec::H264);
  // A large movie loaded first keeps the preparer busy past the press.
  auto busy = load(write("big.mp4", Container::Mp4, VideoCodec::H264, 1920, 1080));
  auto slot = load(small);
  slot->playState = PlayState::Playing;
  slot->applyState();
  ASSERT_TRUE(slot->movieClip);
  EXPECT_TRUE(slot->movieClip->waiting());
  EXPECT_TRUE(slot->movieClip->awaitsFirstPicture());
  PixelFrame f(320, 240, PixelLayout::Rgb565);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (slot->movieClip->waiting() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.ms += 5;
    slot->movieClip->drawInto(f);
  }
  ASSERT_FALSE(slot->movieClip->waiting());
  EXPECT_NE(slot->movieClip->openedOn(), std::this_thread::get_id());
  slot->movieClip->drawInto(f);
  EXPECT_FALSE(slot->movieClip->awaitsFirstPicture());
  slot->playState = PlayState::Stopped;
  slot->applyState();
}

TEST_F(PreparedPress, TheBudgetBoundsTheOpenedReadersAndABankChangeClosesThem) {
  ClipPreparer& preparer = ClipPreparer::instance();
  std::vector<std::unique_ptr<ClipSlot>> slots;
  std::vector<std::shared_ptr<PreparedClip>> bank;
  for (int i = 0; i < 4; ++i) {
    slots.push_back(load(write("c" + std::to_string(i) + ".mp4", Container::Mp4, VideoCodec::H264, 1280, 720)));
    bank.push_back(slots.back()->prepared());
  }
  preparer.focus(bank);
  preparer.settle();
  size_t cost = 0;
  {
    std::lock_guard<std::mutex> l(bank[0]->mutex);
    ASSERT_TRUE(bank[0]->movie);
    cost = bank[0]->openBytes;
  }
  ASSERT_GT(cost, 0u);
  // Room for two: the first two keys keep theirs, the others close.
  preparer.setBudget(2 * cost + cost / 2);
  preparer.focus(bank);
  preparer.settle();
  auto opened = [&] {
    int n = 0;
    for (const auto& c : bank) {
      std::lock_guard<std::mutex> l(c->mutex);
      n += c->movie != nullptr;
      EXPECT_TRUE(c->first);
    }
    return n;
  };
  EXPECT_EQ(opened(), 2);
  {
    std::lock_guard<std::mutex> l(bank[2]->mutex);
    EXPECT_FALSE(bank[2]->movie);
  }
  // Another bank in front: every reader of this one closes, the pictures stay.
  preparer.focus({});
  preparer.settle();
  EXPECT_EQ(opened(), 0);
}

TEST_F(PreparedPress, SwitchingBetweenTwoFullBanksOpensEveryKeyOfTheBankOnScreenWithinTheBudget) {
  ClipPreparer& preparer = ClipPreparer::instance();
  const std::string path = write("m.mp4", Container::Mp4, VideoCodec::H264, 160, 120);
  constexpr int kKeys = 6;
  std::vector<std::unique_ptr<ClipSlot>> slots;
  std::vector<std::shared_ptr<PreparedClip>> banks[2];
  for (int b = 0; b < 2; ++b)
    for (int i = 0; i < kKeys; ++i) {
      slots.push_back(load(path));
      banks[b].push_back(slots.back()->prepared());
    }
  preparer.focus(banks[0]);
  preparer.settle();
  size_t cost = 0;
  {
    std::lock_guard<std::mutex> l(banks[0][0]->mutex);
    ASSERT_TRUE(banks[0][0]->movie);
    cost = banks[0][0]->openBytes;
  }
  ASSERT_GT(cost, 0u);
  // Room for one bank, not for two.
  const size_t budget = kKeys * cost + cost / 2;
  preparer.setBudget(budget);
  for (int turn = 0; turn < 20; ++turn) {
    const auto& bank = banks[turn % 2];
    preparer.focus(bank);
    preparer.settle();
    size_t held = 0;
    int ready = 0;
    for (const auto& b : banks)
      for (const auto& c : b) {
        std::lock_guard<std::mutex> l(c->mutex);
        if (c->movie) held += c->openBytes;
      }
    for (const auto& c : bank) {
      std::lock_guard<std::mutex> l(c->mutex);
      ready += c->movie != nullptr;
    }
    EXPECT_EQ(ready, kKeys) << "turn " << turn;
    EXPECT_LE(held, budget) << "turn " << turn;
  }
}

// An output that notes the thread it goes on.
class ThreadNotingOutput final : public AudioOutput {
 public:
  explicit ThreadNotingOutput(std::thread::id* gone) : gone_(gone) {}
  ~ThreadNotingOutput() override { *gone_ = std::this_thread::get_id(); }
  int sampleRate() const override { return 48000; }
  int channels() const override { return 2; }
  size_t write(const int16_t*, size_t frames) override { return frames; }
  void clear() override {}

 private:
  std::thread::id* gone_;
};

TEST(StoppedMovie, ItsSoundGoesOnTheTicksThreadAndTheRestOffIt) {
  TempDir dir;
  MovieSpec s;
  s.frames = 30;
  s.sound = true;
  const std::string path = dir.file("s.mp4");
  ASSERT_TRUE(media_writer::writeMovie(path, s, paintCoded).ok);
  std::thread::id gone;
  int made = 0;
  setAudioOutputFactory([&] {
    ++made;
    return std::make_unique<ThreadNotingOutput>(&gone);
  });
  VirtualClock clock;
  setAppClock(&clock);
  {
    ClipSlot slot;
    ASSERT_TRUE(slot.load(path));
    slot.playState = PlayState::Playing;
    slot.applyState();
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    for (uint32_t ms = 0; ms < 300; ms += 20) {
      clock.set(ms);
      slot.movieClip->drawInto(f);
    }
    ASSERT_EQ(made, 1);
    slot.playState = PlayState::Stopped;
    slot.applyState();
    EXPECT_FALSE(slot.movieClip);
    EXPECT_EQ(gone, std::this_thread::get_id());
    ClipPreparer::instance().settle();
  }
  setAppClock(nullptr);
  setAudioOutputFactory(nullptr);
}

}  // namespace

// A movie whose header tells no length comes to its press with the length
// learnt from its last packets, whichever way its reader was opened: ahead of
// the press (again for the next press), by the preparer for the press, or on
// a tick that waits for decoding; its reverse play wraps to its last picture.
TEST_F(PreparedPress, AMovieWithoutALengthComesWithItsLengthLearnt) {
  DecodeThreads ahead(2);  // the preparer's open meets a ring that decodes ahead
  MovieSpec s;
  s.video = VideoCodec::Mjpeg;
  s.frames = 40;
  const std::string path = dir.file("endless.mkv");
  const auto made = writeMovieWithoutLength(path, s, paintCoded);
  ASSERT_TRUE(made.ok) << made.error;
  ClipPreparer& preparer = ClipPreparer::instance();
  // Again: the same slot's next press, whose reader the preparer opened
  // again after the first press took one, with the length it learnt then.
  enum class Way { Ahead, Again, ForThePress, OnTheTick };
  std::unique_ptr<ClipSlot> slot;
  for (const Way way : {Way::Ahead, Way::Again, Way::ForThePress, Way::OnTheTick}) {
    SCOPED_TRACE(static_cast<int>(way));
    VirtualClock waits;
    waits.set(clock.ms);
    if (way == Way::OnTheTick) setAppClock(&waits);
    preparer.setBudget(way == Way::Ahead || way == Way::Again ? size_t{512} << 20 : 0);
    if (way != Way::Again) slot = load(path);
    preparer.focus({slot->prepared()});
    preparer.settle();
    slot->playState = PlayState::Playing;
    slot->applyState();
    ASSERT_TRUE(slot->movieClip);
    EXPECT_EQ(slot->movieClip->waiting(), way == Way::ForThePress);
    preparer.settle();
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    slot->movieClip->drawInto(f);
    ASSERT_FALSE(slot->movieClip->waiting());
    EXPECT_NEAR(slot->movieClip->lengthSeconds(), 40.0 / 30, 1e-3);
    slot->playState = PlayState::Reverse;
    slot->applyState();
    clock.ms += 20;
    waits.advance(20);
    // A clock that does not wait shows the first picture until the last is
    // decoded ahead.
    int shown = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      f.fill(0);
      slot->movieClip->drawInto(f);
      shown = codedFrameOf(f);
      if (shown == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } while (shown == 0 && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(shown, 39);
    slot->playState = PlayState::Stopped;
    slot->applyState();
    preparer.settle();
    setAppClock(&clock);
  }
}
