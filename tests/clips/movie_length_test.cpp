#include "clips/movie_clip.h"
#include "clips/movie_length.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "clips/clock.h"
#include "fixtures.h"
#include "lengthless_movie.h"

namespace {

using media_writer::Container;
using media_writer::MovieSpec;
using media_writer::VideoCodec;

// Thirty pictures at thirty a second: one second.
constexpr double kSeconds = 1.0;
constexpr double kFrame = 1.0 / 30;

class MovieLengthTest : public ::testing::Test {
 protected:
  void SetUp() override { setAppClock(&clock); }
  void TearDown() override { setAppClock(nullptr); }

  static MovieSpec spec(Container c, VideoCodec v) {
    MovieSpec s;
    s.container = c;
    s.video = v;
    return s;
  }
  std::string write(const std::string& name, MovieSpec s, bool withLength) {
    const std::string path = dir.file(name);
    const auto made = withLength ? media_writer::writeMovie(path, s, paintCoded)
                                 : writeMovieWithoutLength(path, s, paintCoded);
    EXPECT_TRUE(made.ok) << name << ": " << made.error;
    return path;
  }
  static std::string read(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  // The file cut to `keep` of its bytes.
  static void cut(const std::string& path, double keep) {
    std::filesystem::resize_file(path, static_cast<uintmax_t>(std::filesystem::file_size(path) * keep));
  }
  // The bytes from `from` of the file on overwritten with noise.
  static void damage(const std::string& path, double from) {
    std::string bytes = read(path);
    std::mt19937 noise(7);
    for (size_t i = static_cast<size_t>(bytes.size() * from); i < bytes.size(); ++i)
      bytes[i] = static_cast<char>(noise());
    writeBytes(path, bytes);
  }
  VirtualClock clock;
  TempDir dir;
};

}  // namespace

// What a movie knows of its length once opened and measured: the header's
// when it has one, else the end of its last packets, else (nothing to be told
// from the file) none, left to be learnt at its end.
TEST_F(MovieLengthTest, TheLengthLearntAtOpen) {
  enum class Expect { Whole, Shorter, None };
  const struct Case {
    const char* name;
    MovieSpec spec;
    bool withLength;
    void (*spoil)(const std::string&);
    Expect expect;
  } cases[] = {
      {"mjpeg.mkv", spec(Container::Mkv, VideoCodec::Mjpeg), false, nullptr, Expect::Whole},
      // Reordered pictures: the last packet read is not the last to show.
      {"h264.mkv", spec(Container::Mkv, VideoCodec::H264), false, nullptr, Expect::Whole},
      {"h264.mp4", spec(Container::Mp4, VideoCodec::H264), true, nullptr, Expect::Whole},
      // A recording cut short: its index goes with its tail.
      {"cut.mkv", spec(Container::Mkv, VideoCodec::Mjpeg), false, [](const std::string& p) { cut(p, 0.6); },
       Expect::Shorter},
      {"damaged.mkv", spec(Container::Mkv, VideoCodec::Mjpeg), false,
       [](const std::string& p) { damage(p, 0.7); }, Expect::Shorter},
      // Cut inside the first picture: no packet tells a time.
      {"header-only.mkv", spec(Container::Mkv, VideoCodec::Mjpeg), false,
       [](const std::string& p) {
         const std::string bytes = read(p);
         // The first cluster's ID, and a few bytes of it.
         const size_t at = bytes.find("\x1F\x43\xB6\x75");
         ASSERT_NE(at, std::string::npos);
         std::filesystem::resize_file(p, at + 16);
       },
       Expect::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.spec, c.withLength);
    if (c.spoil) c.spoil(path);
    MovieClip m;
    ASSERT_EQ(m.openMovie(path), 1);
    const double before = m.lengthSeconds();
    EXPECT_EQ(before > 0, c.withLength);
    const int learnt = m.learnLength();
    const double length = m.lengthSeconds();
    switch (c.expect) {
      case Expect::Whole:
        EXPECT_EQ(learnt, 1);
        EXPECT_NEAR(length, kSeconds, 1e-3);
        if (c.withLength) {
          EXPECT_EQ(length, before) << "a header's length stays as it was";
        }
        break;
      case Expect::Shorter:
        EXPECT_EQ(learnt, 1);
        EXPECT_GT(length, 0.2);
        EXPECT_LT(length, kSeconds - kFrame);
        break;
      case Expect::None:
        EXPECT_EQ(learnt, 0);
        EXPECT_EQ(length, 0.0);
        break;
    }
    // Whatever was learnt, the movie plays forwards from its start and comes
    // round to it again within its length and a frame.
    ASSERT_EQ(m.start(), 1);
    clock.set(0);
    if (c.expect == Expect::None) continue;  // no picture to show
    EXPECT_EQ(shownFrame(m), 0);
    bool cameRound = false;
    int last = 0;
    for (uint32_t ms = 10; ms <= 1400 && !cameRound; ms += 10) {
      clock.set(ms);
      const int f = shownFrame(m);
      cameRound = f < last;
      last = f;
    }
    EXPECT_TRUE(cameRound);
    m.close();
  }
}

// A sound-only file has no picture stream to measure: its length is the
// sound's, as before.
TEST_F(MovieLengthTest, ASoundOnlyFileKeepsItsSoundsLength) {
  MovieSpec s = spec(Container::Mkv, VideoCodec::None);
  s.sound = true;
  for (const bool withLength : {true, false}) {
    SCOPED_TRACE(withLength ? "with its length" : "without");
    const std::string path = write(withLength ? "tone.mkv" : "tone-endless.mkv", s, withLength);
    MovieClip m;
    ASSERT_EQ(m.openMovie(path), 1);
    ASSERT_TRUE(m.soundOnly);
    const double before = m.lengthSeconds();
    EXPECT_EQ(m.learnLength(), 0);
    EXPECT_EQ(m.lengthSeconds(), before);
    // The measuring itself refuses a stream that is no picture stream.
    EXPECT_EQ(lengthFromLastPackets(path, nullptr, 0, kFrame), 0.0);
  }
}

// Reverse play from the start of a movie without a length in its header wraps
// to its last picture once the length is learnt, and the length is what the
// tempo's fit reads.
TEST_F(MovieLengthTest, ReverseFromTheStartWrapsToTheLastPicture) {
  const std::string path = write("endless.mkv", spec(Container::Mkv, VideoCodec::Mjpeg), false);
  for (const bool learn : {true, false}) {
    SCOPED_TRACE(learn ? "learnt at open" : "not learnt");
    MovieClip m;
    clock.set(0);
    ASSERT_EQ(m.openMovie(path), 1);
    if (learn) {
      ASSERT_EQ(m.learnLength(), 1);
    }
    ASSERT_EQ(m.start(), 1);
    ASSERT_EQ(m.playReverse(), 1);
    clock.set(10);
    const int f = shownFrame(m);
    if (learn) {
      EXPECT_EQ(f, 29);
      EXPECT_NEAR(m.lengthSeconds(), kSeconds, 1e-3);
    } else {
      // Today's fallback: the furthest picture seen, the first.
      EXPECT_EQ(f, 0);
      EXPECT_EQ(m.lengthSeconds(), 0.0);
    }
  }
}

// Packets whose pictures do not decode at the end of the file count for the
// length learnt, but once the movie has met its last picture that decodes it
// loops after it, going forwards and wrapping backwards: it never stands on
// that picture for the pictures that are missing.
TEST_F(MovieLengthTest, ALengthPastTheLastPictureThatDecodesGivesWayToIt) {
  const std::string path = write("broken-tail.mkv", spec(Container::Mkv, VideoCodec::Mjpeg), false);
  {
    // The last five pictures' JPEG data blanked, the blocks around them kept.
    std::string bytes = read(path);
    size_t at = bytes.size();
    for (int n = 0; n < 5; ++n) {
      at = bytes.rfind("\xFF\xD8\xFF", at - 1);
      ASSERT_NE(at, std::string::npos);
      const size_t end = bytes.find("\xFF\xD9", at);
      ASSERT_NE(end, std::string::npos);
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.begin() + static_cast<std::ptrdiff_t>(end + 2), '\0');
    }
    writeBytes(path, bytes);
  }
  for (const bool forwards : {true, false}) {
    SCOPED_TRACE(forwards ? "forwards" : "backwards");
    MovieClip m;
    clock.set(0);
    ASSERT_EQ(m.openMovie(path), 1);
    ASSERT_EQ(m.learnLength(), 1);
    EXPECT_NEAR(m.lengthSeconds(), kSeconds, 1e-3);
    ASSERT_EQ(m.start(), 1);
    if (!forwards) {
      ASSERT_EQ(m.playReverse(), 1);
    }
    // Two passes; the last picture that decodes is 24, at 0.8 s.
    int last = shownFrame(m);
    int longest = 0, held = 0;
    for (uint32_t ms = 10; ms <= 2000; ms += 10) {
      clock.set(ms);
      const int f = shownFrame(m);
      EXPECT_LE(f, 24);
      held = f == last ? held + 1 : 0;
      // Backwards, the first wrap finds the end only as it decodes its way
      // back to it, as with a length from the header; from then on it knows.
      if (forwards || ms > 400) longest = std::max(longest, held);
      last = f;
    }
    // A picture lasts 33 ms: four looks.
    EXPECT_LE(longest, 4);
    EXPECT_NEAR(m.lengthSeconds(), 25.0 / 30, 1e-3);
  }
}
