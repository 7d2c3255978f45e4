#include "headless/screen_dumps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <cerrno>
#include <cstring>
#include <vector>

bool writeDumpFile(const std::string& path, const void* data, size_t size, std::string& error) {
  // Design note: a dump goes to a fresh temporary file in the target's folder
  // and is renamed into place once every byte is written and the file closed
  // without error, so a failed dump never leaves a cut file where a complete
  // one is expected (an older dump there stays as it was). A target that
  // exists and is no regular file (a device, a FIFO) is written directly,
  // since renaming over it would replace it; every write and the close are
  // checked all the same.
  auto failed = [&](const char* what, int err) {
    error = path + ": " + what + ": " + std::strerror(err);
    return false;
  };
  auto writeAll = [&](int fd) {
    const auto* p = static_cast<const uint8_t*>(data);
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::write(fd, p + done, size - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return n < 0 ? errno : ENOSPC;
      done += static_cast<size_t>(n);
    }
    return 0;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return failed("cannot be written", errno);
    const int err = writeAll(fd);
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if (err || closed) return failed("write failed", err ? err : closed);
    return true;
  }
  const size_t slash = path.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = folder + "/." + name + ".partial-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return failed("cannot be written", errno);
  ::fchmod(fd, 0644);
  const int err = writeAll(fd);
  const int closed = ::close(fd) == 0 ? 0 : errno;
  if (err || closed) {
    ::unlink(temp.c_str());
    return failed("write failed", err ? err : closed);
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int e = errno;
    ::unlink(temp.c_str());
    return failed("cannot be written", e);
  }
  return true;
}

bool writeScreenPng(const Surface& screen, const std::string& path, std::string& error) {
  const QImage::Format format =
      screen.layout() == PixelLayout::Rgb555 ? QImage::Format_RGB555 : QImage::Format_RGB16;
  const QImage wrapped(reinterpret_cast<const uchar*>(screen.row(0)), screen.width(), screen.height(),
                       screen.pitch(), format);
  // Encoded in memory first: the encoder's own writes are not all checked.
  QByteArray png;
  QBuffer buffer(&png);
  if (!buffer.open(QIODevice::WriteOnly) || !wrapped.convertToFormat(QImage::Format_RGB888).save(&buffer, "PNG")) {
    error = path + ": cannot be written as PNG";
    return false;
  }
  return writeDumpFile(path, png.constData(), static_cast<size_t>(png.size()), error);
}

namespace {

// The pixels of rect of the surface, rows top to bottom, little-endian.
std::vector<uint8_t> rawBytes(const Surface& s, int left, int top, int width, int height) {
  std::vector<uint8_t> bytes;
  bytes.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 2);
  for (int y = 0; y < height; ++y) {
    const uint16_t* row = s.row(top + y) + left;
    for (int x = 0; x < width; ++x) {
      bytes.push_back(static_cast<uint8_t>(row[x] & 0xFF));
      bytes.push_back(static_cast<uint8_t>(row[x] >> 8));
    }
  }
  return bytes;
}

constexpr int kPreviewLeft = 7, kPreviewTop = 7;

bool holdsPreview(const Surface& screen, const std::string& path, std::string& error) {
  if (screen.width() >= kPreviewLeft + kDesignCanvas.width && screen.height() >= kPreviewTop + kDesignCanvas.height)
    return true;
  error = path + ": the screen holds no preview";
  return false;
}

}  // namespace

bool writePreviewRaw(const Surface& screen, const std::string& path, std::string& error) {
  if (!holdsPreview(screen, path, error)) return false;
  const std::vector<uint8_t> bytes =
      rawBytes(screen, kPreviewLeft, kPreviewTop, kDesignCanvas.width, kDesignCanvas.height);
  return writeDumpFile(path, bytes.data(), bytes.size(), error);
}

bool writePreviewPng(const Surface& screen, const std::string& path, std::string& error) {
  if (!holdsPreview(screen, path, error)) return false;
  Surface preview(kDesignCanvas.width, kDesignCanvas.height, screen.layout());
  for (int y = 0; y < preview.height(); ++y)
    std::memcpy(preview.mutableRow(y), screen.row(kPreviewTop + y) + kPreviewLeft,
                static_cast<size_t>(preview.width()) * 2);
  return writeScreenPng(preview, path, error);
}

bool writeSurfaceRaw(const Surface& surface, const std::string& path, std::string& error) {
  const std::vector<uint8_t> bytes = rawBytes(surface, 0, 0, surface.width(), surface.height());
  return writeDumpFile(path, bytes.data(), bytes.size(), error);
}
