#include "headless/screen_dumps.h"

#include <QImage>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

bool writeBytes(const std::string& path, const void* data, size_t size, std::string& error) {
  std::unique_ptr<std::FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) {
    error = path + ": cannot be written";
    return false;
  }
  if (std::fwrite(data, 1, size, f.get()) != size || std::fflush(f.get()) != 0) {
    error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace

bool writeScreenPng(const Surface& screen, const std::string& path, std::string& error) {
  const QImage::Format format =
      screen.layout() == PixelLayout::Rgb555 ? QImage::Format_RGB555 : QImage::Format_RGB16;
  const QImage wrapped(reinterpret_cast<const uchar*>(screen.row(0)), screen.width(), screen.height(),
                       screen.pitch(), format);
  if (!wrapped.convertToFormat(QImage::Format_RGB888).save(QString::fromStdString(path), "PNG")) {
    error = path + ": cannot be written as PNG";
    return false;
  }
  return true;
}

bool writePreviewRaw(const Surface& screen, const std::string& path, std::string& error) {
  constexpr int kLeft = 7, kTop = 7;
  if (screen.width() < kLeft + kFrameWidth || screen.height() < kTop + kFrameHeight) {
    error = path + ": the screen holds no preview";
    return false;
  }
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(kFramePixels) * 2);
  for (int y = 0; y < kFrameHeight; ++y) {
    const uint16_t* row = screen.row(kTop + y) + kLeft;
    for (int x = 0; x < kFrameWidth; ++x) {
      bytes.push_back(static_cast<uint8_t>(row[x] & 0xFF));
      bytes.push_back(static_cast<uint8_t>(row[x] >> 8));
    }
  }
  return writeBytes(path, bytes.data(), bytes.size(), error);
}
