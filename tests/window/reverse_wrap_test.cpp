#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <string>
#include <vector>

#include "clips/clip_preparer.h"
#include "display/panel_geometry.h"
#include "display/presenter.h"
#include "lengthless_movie.h"
#include "window/message_loop.h"
#include "window_fixture.h"

namespace {

// Thirty pictures at thirty a second, each one grey level: picture n is
// 8 n + 4, so the green field of a 565 pixel tells n whatever the coding's
// rounding.
constexpr int kPictures = 30;
int pictureOf(uint16_t pixel) { return static_cast<int>((pixel >> 5) & 0x3F) >> 1; }

struct ReverseWrapTest : LoadingWindowTest {
  std::string folder =
      QDir::temp().filePath(QStringLiteral("velmora-reverse-wrap-%1").arg(QCoreApplication::applicationPid())).toStdString();
  std::string path = folder + "/endless.mkv";

  ReverseWrapTest() {
    std::filesystem::create_directories(folder);
    media_writer::MovieSpec spec;
    spec.video = media_writer::VideoCodec::Mjpeg;
    spec.frames = kPictures;
    const auto made = writeMovieWithoutLength(path, spec, [](int n, const media_writer::Picture& p) {
      const auto v = static_cast<uint8_t>(8 * n + 4);
      for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) p.set(x, y, v, v, v);
    });
    EXPECT_TRUE(made.ok) << made.error;
  }
  ~ReverseWrapTest() override { std::filesystem::remove_all(folder); }

  // The pictures the preview shows, looked at every 10 ms for ms under the
  // loop that sleeps between ticks.
  std::vector<int> watch(int ms) {
    std::vector<int> seen;
    QElapsedTimer clock;
    clock.start();
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
      const Rect& r = kPreviewRect;
      seen.push_back(pictureOf(theApp->primary->screen().pixel((r.left + r.right) / 2, (r.top + r.bottom) / 2)));
    });
    look.start(10);
    runMessageLoop([&] { return clock.elapsed() >= ms; });
    return seen;
  }
};

}  // namespace

// Started in reverse before it ever reached its end, a movie whose header
// tells no length wraps at its start to its last picture and plays on
// backwards from there, whether its reader was opened ahead of the press or
// for it.
TEST_F(ReverseWrapTest, AMovieWithoutALengthWrapsToItsLastPicture) {
  for (const bool openedAhead : {true, false}) {
    SCOPED_TRACE(openedAhead ? "reader opened ahead" : "reader opened for the press");
    ASSERT_TRUE(theApp->matrix->addClipToRow(path, 0, 0));
    if (openedAhead) ClipPreparer::instance().settle();
    // The clip key, then the reverse key in the same tick: the movie never
    // plays forwards.
    theApp->matrix->keyboard->push({2, true});
    theApp->matrix->keyboard->push({203, true});
    const std::vector<int> seen = watch(800);
    ASSERT_NE(theApp->matrix->channelClip[0], nullptr);
    std::string shown;
    for (const int n : seen) shown += std::to_string(n) + " ";
    // The wrap shows one of the last pictures within the first 500 ms (the
    // picture before it is the movie's first, or the last one presented);
    // the look goes on for less than the movie's second, so no second wrap.
    size_t wrapped = seen.size();
    for (size_t i = 0; i < seen.size() && i < 50; ++i)
      if (seen[i] >= kPictures - 4) {
        wrapped = i;
        break;
      }
    ASSERT_LT(wrapped, seen.size()) << "never showed the movie's end: " << shown;
    // From there on it plays backwards: later looks show earlier pictures.
    EXPECT_LT(seen.back(), seen[wrapped]) << shown;
    for (size_t i = wrapped + 1; i < seen.size(); ++i) EXPECT_LE(seen[i], seen[i - 1]) << shown;
    theApp->matrix->keyboard->push({203, false});
    theApp->matrix->keyboard->push({2, false});
    theApp->tick();
    ASSERT_EQ(theApp->matrix->channelClip[0], nullptr);
    theApp->matrix->clearRow(0, 0);
  }
}
