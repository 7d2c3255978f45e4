#include "clips/decode_ring.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "clips/avi_clip.h"
#include "clips/clock.h"
#include "clips/movie_clip.h"
#include "fixtures.h"

namespace {

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::VideoCodec;

// A source whose pictures are their key, filled in one value, and whose steps
// can be held back at a gate: the ring's hand-over on its own.
class GatedSource final : public RingSource {
 public:
  Produced produce(double target, int direction, PixelFrame& out) override {
    std::unique_lock<std::mutex> l(m_);
    ++running_;
    changed_.notify_all();
    changed_.wait(l, [this] { return open_; });
    --running_;
    ++made_;
    const auto key = static_cast<int>(target);
    highest_ = std::max(highest_, key);
    changed_.notify_all();
    l.unlock();
    out.fill(static_cast<uint16_t>(key));
    Produced p;
    p.picture = key != kBlankKey;
    p.t = key;
    p.lo = key;
    p.hi = key + 1;
    p.hasNext = true;
    p.next = key + direction;
    return p;
  }
  void setOpen(bool open) {
    std::lock_guard<std::mutex> l(m_);
    open_ = open;
    changed_.notify_all();
  }
  bool isOpen() {
    std::lock_guard<std::mutex> l(m_);
    return open_;
  }
  // A step waits at the closed gate, holding none of the ring's locks.
  bool held() {
    std::lock_guard<std::mutex> l(m_);
    return running_ > 0;
  }
  void waitRunning() {
    std::unique_lock<std::mutex> l(m_);
    changed_.wait(l, [this] { return running_ > 0; });
  }
  int made() {
    std::lock_guard<std::mutex> l(m_);
    return made_;
  }
  // Waits until a step has made the picture for key or one after it, and a
  // moment more for the step to hand it to the ring.
  bool waitMade(int key) {
    std::unique_lock<std::mutex> l(m_);
    if (!changed_.wait_for(l, std::chrono::seconds(10), [&] { return highest_ >= key; })) return false;
    l.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return true;
  }
  static constexpr int kBlankKey = 99;

 private:
  std::mutex m_;
  std::condition_variable changed_;
  bool open_ = true;
  int running_ = 0;
  int made_ = 0;
  int highest_ = -1;
};

uint16_t shownValue(const DecodeRing& r) { return r.shown() ? r.shown()->pixel(3, 3) : 0xFFFF; }

TEST(DecodeRing, ATickThatCannotWaitShowsTheLastPicture) {
  DecodeThreads workers(2);
  GatedSource source;
  DecodeRing ring(source);
  // The first picture is waited for, whatever the clock.
  EXPECT_EQ(ring.take(0, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Picture);
  EXPECT_EQ(shownValue(ring), 0);
  // Held at the gate: frame 20 cannot be there in time.
  source.setOpen(false);
  EXPECT_EQ(ring.take(20, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Late);
  EXPECT_EQ(shownValue(ring), 0);
  source.setOpen(true);
  // Made next, then the frames after it ahead.
  EXPECT_EQ(ring.take(20, 1, PixelLayout::Rgb565, true), DecodeRing::Due::Picture);
  EXPECT_EQ(shownValue(ring), 20);
  for (int k = 21; k < 21 + DecodeRing::kAhead; ++k) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    DecodeRing::Due due = DecodeRing::Due::Late;
    while (due == DecodeRing::Due::Late && std::chrono::steady_clock::now() < deadline)
      due = ring.take(k, 1, PixelLayout::Rgb565, false);
    EXPECT_EQ(due, DecodeRing::Due::Picture) << k;
    EXPECT_EQ(shownValue(ring), k);
  }
}

// A clock set by hand that, like the real one, does not wait for decoding.
class HandClock final : public Clock {
 public:
  uint32_t milliseconds() const override { return ms; }
  uint32_t ms = 0;
};

// Ticks a ring on a hand clock whose key moves at one picture every
// msPerPicture, with its decoding held back at the gate where a test says.
struct SlowedRing {
  explicit SlowedRing(double msPerPicture) : perPicture(msPerPicture) { setAppClock(&clock); }
  ~SlowedRing() { setAppClock(nullptr); }
  // A tick's take does not wait for the lock a worker holds for a moment
  // around each step: it shows the last picture, a late one by design. The
  // test's ticks come while the worker waits at the gate or has nothing to do,
  // so that only the pictures held back at the gate are late.
  DecodeRing::Due at(uint32_t ms) {
    const bool open = source.isOpen();
    source.setOpen(false);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!source.held() && DecodeWorkers::instance().holds(&ring) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    clock.ms = ms;
    const DecodeRing::Due due = ring.take(ms / perPicture, 1, PixelLayout::Rgb565, false);
    source.setOpen(open);
    return due;
  }
  // The picture for key made and handed to the ring, however slowly the
  // machine runs the step's end; only while the gate is open.
  bool waitMade(int key) {
    if (!source.waitMade(key)) return false;
    ring.withSourceIdle([] {});
    return true;
  }
  double perPicture;
  HandClock clock;
  GatedSource source;
  DecodeRing ring{source};
};

TEST(DecodeRing, LatePicturesAreThoseShownAFrameAfterTheyWereDueAndSkippedOnesNeverShown) {
  DecodeThreads workers(1);
  const uint64_t late0 = lateFrames(), skipped0 = skippedFrames();
  {
    SlowedRing r(40);  // 25 pictures a second, ticks every 20 ms
    ASSERT_EQ(r.ring.take(0, 1, PixelLayout::Rgb565, true), DecodeRing::Due::Picture);
    ASSERT_TRUE(r.waitMade(DecodeRing::kAhead));
    r.source.setOpen(false);  // the decoder stalls on picture 7
    for (uint32_t ms = 20; ms <= 240; ms += 20) EXPECT_EQ(r.at(ms), DecodeRing::Due::Picture) << ms;
    // Ticks that find nothing new count nothing by themselves.
    EXPECT_EQ(r.at(280), DecodeRing::Due::Late);
    EXPECT_EQ(r.at(300), DecodeRing::Due::Late);
    EXPECT_EQ(lateFrames(), late0);
    r.source.setOpen(true);
    ASSERT_TRUE(r.waitMade(9));
    // Picture 7, due at 280 ms, is shown at 310: late.
    EXPECT_EQ(r.at(310), DecodeRing::Due::Picture);
    EXPECT_EQ(shownValue(r.ring), 7);
    EXPECT_EQ(lateFrames(), late0 + 1);
    ASSERT_TRUE(r.waitMade(13));
    r.source.setOpen(false);  // stalls on picture 14
    for (uint32_t ms = 320; ms <= 520; ms += 40) EXPECT_EQ(r.at(ms), DecodeRing::Due::Picture) << ms;
    EXPECT_EQ(r.at(560), DecodeRing::Due::Late);
    EXPECT_EQ(r.at(600), DecodeRing::Due::Late);
    EXPECT_EQ(r.at(640), DecodeRing::Due::Late);
    r.source.setOpen(true);
    ASSERT_TRUE(r.waitMade(16));
    // Picture 16, due at 640 ms, shown 10 ms on: in time; 14 (decoded) and 15
    // (never decoded) were passed over.
    EXPECT_EQ(r.at(650), DecodeRing::Due::Picture);
    EXPECT_EQ(shownValue(r.ring), 16);
    EXPECT_EQ(lateFrames(), late0 + 1);
    EXPECT_EQ(skippedFrames(), skipped0 + 2);
  }
  {
    // Eight milliseconds a picture (double speed over a 60-a-second movie,
    // say) passes every other picture at a tick every 16 ms by design.
    SlowedRing r(8);
    ASSERT_EQ(r.ring.take(0, 1, PixelLayout::Rgb565, true), DecodeRing::Due::Picture);
    for (uint32_t ms = 16; ms <= 160; ms += 16) {
      ASSERT_TRUE(r.waitMade(static_cast<int>(ms / 8)));
      EXPECT_EQ(r.at(ms), DecodeRing::Due::Picture) << ms;
      EXPECT_EQ(shownValue(r.ring), ms / 8);
    }
    EXPECT_EQ(lateFrames(), late0 + 1);
    EXPECT_EQ(skippedFrames(), skipped0 + 2);
  }
}

TEST(DecodeRing, APlayingMovieDoesNotWaitForItsFirstPictureAndJoinsWhenItComes) {
  DecodeThreads workers(1);
  TempDir dir;
  MovieSpec spec;
  spec.container = Container::Mp4;
  spec.video = VideoCodec::H264;
  spec.frames = 10;
  const std::string path = dir.file("first.mp4");
  ASSERT_TRUE(media_writer::writeMovie(path, spec, paintCoded).ok);
  HandClock clock;
  setAppClock(&clock);
  // The only worker is held at a gate by another clip: the movie's first
  // picture cannot be made yet.
  GatedSource other;
  DecodeRing blocker(other);
  other.setOpen(false);
  EXPECT_EQ(blocker.take(0, 1, PixelLayout::Rgb565, false, false), DecodeRing::Due::Late);
  other.waitRunning();
  {
    // A tick that waited would be freed by opening the gate after a while.
    HangGuard guard([&] {
      other.setOpen(true);
      return true;
    });
    MovieClip m;
    ASSERT_EQ(m.openAndStart(path), 1);
    m.playWithoutWaiting();
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    f.fill(0x1234);
    m.drawInto(f);
    EXPECT_TRUE(m.awaitsFirstPicture());
    EXPECT_EQ(f.pixel(5, 5), 0x1234);
    EXPECT_FALSE(guard.rescued());
    other.setOpen(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m.awaitsFirstPicture() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      m.drawInto(f);
    }
    EXPECT_FALSE(m.awaitsFirstPicture());
    EXPECT_EQ(codedFrame([&f](int x, int y) { return greyOf565(f.pixel(x, y)); }, 320, 240), 0);
  }
  setAppClock(nullptr);
}

TEST(DecodeRing, BlanksAnswerUntilAPictureAndALayoutChangeRemakes) {
  DecodeThreads inlineOnly(0);
  GatedSource source;
  DecodeRing ring(source);
  ASSERT_EQ(ring.take(5, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Picture);
  EXPECT_EQ(ring.take(GatedSource::kBlankKey, 1, PixelLayout::Rgb565, false), DecodeRing::Due::NoPicture);
  // The picture before the blank is no answer for its own key any more: the
  // decoder is asked again.
  const int made = source.made();
  EXPECT_EQ(ring.take(5, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Picture);
  EXPECT_EQ(source.made(), made + 1);
  // Repeats of the key shown are answered without decoding.
  EXPECT_EQ(ring.take(5, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Picture);
  EXPECT_EQ(source.made(), made + 1);
  // Another layout is another picture.
  EXPECT_EQ(ring.take(5, 1, PixelLayout::Rgb555, false), DecodeRing::Due::Picture);
  EXPECT_EQ(ring.shown()->layout(), PixelLayout::Rgb555);
  EXPECT_EQ(source.made(), made + 2);
}

TEST(DecodeRing, DestroyedWhileAWorkerIsInsideAStep) {
  DecodeThreads workers(3);
  GatedSource source;
  std::thread opener;
  auto ring = std::make_unique<DecodeRing>(source);
  const void* address = ring.get();
  ASSERT_EQ(ring->take(0, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Picture);
  source.setOpen(false);
  EXPECT_EQ(ring->take(40, -1, PixelLayout::Rgb565, false), DecodeRing::Due::Late);
  source.waitRunning();
  // Asked for again while the worker holds it: it would be queued anew.
  EXPECT_EQ(ring->take(41, -1, PixelLayout::Rgb565, false), DecodeRing::Due::Late);
  // The ring goes while a worker's step is held; it waits for the step.
  opener = std::thread([&source] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.setOpen(true);
  });
  ring.reset();
  // No worker keeps it queued or in hand once it is gone.
  EXPECT_FALSE(DecodeWorkers::instance().holds(address));
  opener.join();
  // Nothing runs for the ring after it went: no step was started since.
  const int made = source.made();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(source.made(), made);
  // And the workers serve the next clip: none is left waiting on a ring
  // that went.
  GatedSource next;
  DecodeRing nextRing(next);
  ASSERT_EQ(nextRing.take(0, 1, PixelLayout::Rgb565, false), DecodeRing::Due::Picture);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  DecodeRing::Due due = DecodeRing::Due::Late;
  while (due == DecodeRing::Due::Late && std::chrono::steady_clock::now() < deadline) {
    due = nextRing.take(3, 1, PixelLayout::Rgb565, false);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(due, DecodeRing::Due::Picture);
}

// The same performance, tick by tick, with the decoding done on the tick and
// on one or more workers: the same pictures.
class SameOnAnyThreadCount : public ::testing::Test {
 protected:
  void SetUp() override { setAppClock(&clock); }
  void TearDown() override { setAppClock(nullptr); }

  // A checksum of each tick's picture.
  std::vector<uint64_t> playMovie(const std::string& path, int threads) {
    DecodeThreads count(threads);
    std::vector<uint64_t> sums;
    MovieClip m;
    clock.set(0);
    EXPECT_EQ(m.openAndStart(path), 1);
    PixelFrame f(320, 240, PixelLayout::Rgb565);
    uint32_t ms = 0;
    auto tick = [&](uint32_t step, int count) {
      for (int i = 0; i < count; ++i) {
        clock.set(ms += step);
        f.fill(0);
        m.drawInto(f);
        sums.push_back(checksum(f));
      }
    };
    tick(17, 150);  // forward past a loop
    m.playFast();
    tick(13, 60);
    m.playReverse();
    tick(17, 260);  // back over several groups and round the start
    m.start();
    tick(40, 30);
    return sums;
  }
  std::vector<uint64_t> playAvi(const std::string& path, int threads) {
    DecodeThreads count(threads);
    std::vector<uint64_t> sums;
    clock.set(0);
    AviClip r;
    EXPECT_EQ(r.open(path), 1);
    PixelFrame f(320, 240, PixelLayout::Rgb555);
    uint32_t ms = 0;
    auto tick = [&](uint32_t step, int count) {
      for (int i = 0; i < count; ++i) {
        clock.set(ms += step);
        f.fill(0);
        sums.push_back(static_cast<uint64_t>(r.drawInto(f)) * 1000003u + checksum(f));
      }
    };
    tick(10, 120);
    r.setMode(PlayState::Reverse);
    tick(5, 200);  // requests faster than twice the rate: backwards
    r.setMode(PlayState::Fast);
    tick(10, 80);
    r.start();
    tick(25, 40);
    return sums;
  }
  static uint64_t checksum(const PixelFrame& f) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < f.height(); ++y)
      for (int x = 0; x < f.width(); ++x) h = (h ^ f.pixel(x, y)) * 1099511628211ull;
    return h;
  }

  VirtualClock clock;
  TempDir dir;
};

TEST_F(SameOnAnyThreadCount, MoviesWithReorderedPicturesAndAnAviReader) {
  MovieSpec s;
  s.container = Container::Mp4;
  s.video = VideoCodec::H264;
  s.frames = 90;
  s.gop = 30;
  const std::string movie = dir.file("b.mp4");
  ASSERT_TRUE(media_writer::writeMovie(movie, s, paintCoded).ok);
  const std::vector<uint64_t> inlineMovie = playMovie(movie, 0);
  MovieSpec a = s;
  a.container = Container::Avi;
  a.video = VideoCodec::Mjpeg;
  a.frames = 40;
  const std::string avi = dir.file("m.avi");
  ASSERT_TRUE(media_writer::writeMovie(avi, a, paintCoded).ok);
  const std::vector<uint64_t> inlineAvi = playAvi(avi, 0);
  for (int threads : {1, 4}) {
    EXPECT_EQ(playMovie(movie, threads), inlineMovie) << threads;
    EXPECT_EQ(playAvi(avi, threads), inlineAvi) << threads;
  }
}

}  // namespace
