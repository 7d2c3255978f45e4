/*
 * Tests the two writers that turn a Surface into a file: writePreviewRaw for a headerless 320 x
 * 240 block of 16-bit pixels, writeScreenPng for the whole screen. Screens are painted in memory,
 * written to a temporary path and read back as plain bytes or through QImage. The failure runs use
 * a missing folder, /dev/full and a file size limit, and expect false with the reason in the error
 * string. A failed write must keep the old file's content and leave no extra file beside it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <QImage>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "file_size_limit.h"
#include "headless/screen_dumps.h"

namespace {

// The process id keeps test processes that run at the same time from writing over one another's
// files.
std::string tempPath(const std::string& name) {
  return (std::filesystem::temp_directory_path() / ("velmora-dumps-" + std::to_string(::getpid()) + "-" + name)).string();
}

// A screen whose pixel at (x, y) encodes its own position, so any shift shows.
void paintPositions(Surface& s) {
  // The mask keeps the values within 15 bits, so they fit both layouts. A step right adds 7 and a
  // step down adds 331: (1, 0) holds 7, (0, 1) holds 331.
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) s.mutableRow(y)[x] = static_cast<uint16_t>((y * 331 + x * 7) & 0x7FFF);
}

}  // namespace

TEST(ScreenDumps, PreviewIsTheRegionAtSevenSevenLittleEndianTopDown) {
  for (PixelLayout layout : {PixelLayout::Rgb565, PixelLayout::Rgb555}) {
    Surface screen(334, 396, layout);
    paintPositions(screen);
    const std::string path = tempPath("preview.raw");
    std::string error;
    ASSERT_TRUE(writePreviewRaw(screen, path, error)) << error;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 153600u);
    // A wrong row length already shows at y = 1. The last sample, (319, 239), is bytes 153598 and
    // 153599 of the file and comes from (326, 246) on the screen.
    for (int y : {0, 1, 120, 239})
      for (int x : {0, 1, 160, 319}) {
        const size_t i = (static_cast<size_t>(y) * 320 + static_cast<size_t>(x)) * 2;
        EXPECT_EQ(bytes[i] | bytes[i + 1] << 8, screen.pixel(x + 7, y + 7)) << x << "," << y;
      }
    std::filesystem::remove(path);
  }
}

TEST(ScreenDumps, PngShowsTheScreenInRgb) {
  Surface screen(334, 396, PixelLayout::Rgb565);
  screen.fill(0xF800);                 // red
  screen.mutableRow(395)[333] = 0x001F;  // blue in the last corner
  const std::string path = tempPath("shot.png");
  std::string error;
  ASSERT_TRUE(writeScreenPng(screen, path, error)) << error;
  const QImage img(QString::fromStdString(path));
  ASSERT_EQ(img.size(), QSize(334, 396));
  EXPECT_EQ(img.pixelColor(0, 0), QColor(255, 0, 0));
  EXPECT_EQ(img.pixelColor(333, 395), QColor(0, 0, 255));
  std::filesystem::remove(path);
}

TEST(ScreenDumps, UnwritablePathsAreReported) {
  Surface screen(334, 396, PixelLayout::Rgb565);
  std::string error;
  EXPECT_FALSE(writePreviewRaw(screen, "/nonexistent/dir/p.raw", error));
  EXPECT_NE(error.find("/nonexistent/dir/p.raw"), std::string::npos);
  EXPECT_FALSE(writeScreenPng(screen, "/nonexistent/dir/s.png", error));
}

std::string contentOf(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A full disk: every write and the close are checked, and the file at the
// path stays as it was instead of being left cut.
TEST(ScreenDumps, WritesThatFailAreReportedAndLeaveNoCutFile) {
  Surface screen(334, 396, PixelLayout::Rgb565);
  paintPositions(screen);
  std::string error;
  EXPECT_FALSE(writeScreenPng(screen, "/dev/full", error));
  EXPECT_EQ(error.rfind("/dev/full: write failed: ", 0), 0u) << error;
  EXPECT_FALSE(writePreviewRaw(screen, "/dev/full", error));
  EXPECT_EQ(error.rfind("/dev/full: write failed: ", 0), 0u) << error;

  // A file size limit stands in for a full file system on a regular file.
  const std::string folder = tempPath("full");
  std::filesystem::create_directories(folder);
  const std::string png = folder + "/s.png", raw = folder + "/p.raw";
  for (const std::string& p : {png, raw}) std::ofstream(p) << "old";
  // Both start as true, so the checks below fail if the callback does not set them.
  bool pngWritten = true, rawWritten = true;
  std::string pngError;
  ASSERT_TRUE(testsupport::withFileSizeLimit(4096, [&] {
    pngWritten = writeScreenPng(screen, png, error);
    // The next write reuses error, so the PNG's message is copied first.
    pngError = error;
    rawWritten = writePreviewRaw(screen, raw, error);
  }));
  EXPECT_FALSE(pngWritten);
  EXPECT_EQ(pngError.rfind(png + ": write failed: ", 0), 0u) << pngError;
  EXPECT_FALSE(rawWritten);
  EXPECT_EQ(error.rfind(raw + ": write failed: ", 0), 0u) << error;
  EXPECT_EQ(contentOf(png), "old");
  EXPECT_EQ(contentOf(raw), "old");
  // Just s.png and p.raw may remain: a temporary file left by a failed write would raise the
  // count.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 2);
  // Room again: the dump replaces the old file whole.
  EXPECT_TRUE(writePreviewRaw(screen, raw, error)) << error;
  EXPECT_EQ(contentOf(raw).size(), 153600u);
  std::filesystem::remove_all(folder);
}
