/*
 * Builds the files, pictures and sockets the clip tests run on, and reads back what a movie
 * showed. A test paints numbered pictures through paintCoded, and shownFrame draws the movie into
 * a 565 frame, whose green levels codedFrame turns back into the number. Both sides must agree on
 * kBlocks and on which half holds which digit. The classes tie a folder, a listening socket and
 * the decode thread count to a scope.
 */
#include "fixtures.h"

#include <gtest/gtest.h>

#include "clips/decode_ring.h"
#include "clips/movie_clip.h"

#include <atomic>
#include <fstream>
#include <iterator>
#include <random>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

TempDir::TempDir() {
  static std::atomic<int> serial{0};
  root_ = std::filesystem::temp_directory_path() /
          ("velmora-clips-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
  // A folder left by an earlier process with the same id would otherwise leak its files into this
  // one.
  std::filesystem::remove_all(root_);
  std::filesystem::create_directories(root_);
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

Rgb patternPixel(int frame, int x, int y) {
  return Rgb{static_cast<uint8_t>(x), static_cast<uint8_t>(y),
             static_cast<uint8_t>((frame * 37 + 11) & 0xFF)};
}

void paintPattern(int frame, const media_writer::Picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const Rgb c = patternPixel(frame, x, y);
      p.set(x, y, c.r, c.g, c.b);
    }
}

constexpr int kBlocks = 36;

void paintCoded(int frame, const media_writer::Picture& p) {
  for (int y = 0; y < p.height; ++y) {
    // Two base-36 digits, so numbers repeat from 1296 on: frame 40 lights block 4 above and block
    // 1 below.
    const int digit = y < p.height / 2 ? frame % kBlocks : (frame / kBlocks) % kBlocks;
    for (int x = 0; x < p.width; ++x) {
      const uint8_t v = x * kBlocks / p.width == digit ? 255 : 0;
      p.set(x, y, v, v, v);
    }
  }
}

int codedFrame(const std::function<int(int x, int y)>& green, int width, int height) {
  auto digitAt = [&](int y) {
    int best = 0, bestLevel = -1;
    for (int k = 0; k < kBlocks; ++k) {
      // Samples the middle of block k, away from edges that scaling blurs: at width 320, blocks 0
      // and 1 are read at x = 4 and 13.
      const int level = green((2 * k + 1) * width / (2 * kBlocks), y);
      // Ties keep the leftmost block, so an all-black picture reads as frame 0.
      if (level > bestLevel) best = k, bestLevel = level;
    }
    return best;
  };
  return digitAt(height / 4) + kBlocks * digitAt(3 * height / 4);
}

int codedFrameOf(const PixelFrame& picture) {
  return codedFrame([&picture](int x, int y) { return greyOf565(picture.pixel(x, y)); }, picture.width(),
                    picture.height());
}

int shownFrame(MovieClip& movie) {
  PixelFrame f(320, 240, PixelLayout::Rgb565);
  f.fill(0);
  EXPECT_EQ(movie.drawInto(f), 1);
  return codedFrameOf(f);
}

uint16_t to565(Rgb c) {
  return static_cast<uint16_t>((c.r >> 3) << 11 | (c.g >> 2) << 5 | (c.b >> 3));
}
uint16_t to555(Rgb c) {
  return static_cast<uint16_t>((c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3));
}
// The two lost low bits stay zero, so white reads as 252.
int greyOf565(uint16_t pixel) { return ((pixel >> 5) & 0x3F) << 2; }

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Overwrites the format chunk's size fields of an AVI file written by the
// media writer: a header no encoder would make.
bool patchFormat(const std::string& path, int32_t width, int32_t height, uint16_t planes,
                 uint16_t bits) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t at = bytes.find("strf");
  if (at == std::string::npos || at + 8 + 16 > bytes.size()) return false;
  auto put = [&](size_t off, uint32_t v, int n) {
    // Little-endian, counted from the chunk's data, which follows its four-byte tag and four-byte
    // size.
    for (int i = 0; i < n; ++i) bytes[at + 8 + off + i] = static_cast<char>(v >> (8 * i));
  };
  put(4, static_cast<uint32_t>(width), 4);
  put(8, static_cast<uint32_t>(height), 4);
  put(12, planes, 2);
  put(14, bits, 2);
  f.seekp(0);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}


SilentServer::SilentServer() {
  // Non-blocking, so that rescue() returns once the queue is empty instead of waiting.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The port is left zero for bind to pick a free one, which getsockname then reports.
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no loopback server");
  port_ = ntohs(a.sin_port);
}

SilentServer::~SilentServer() {
  if (fd_ >= 0) ::close(fd_);
}

bool SilentServer::rescue() {
  bool any = false;
  for (;;) {
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return any;
    ::close(c);
    any = true;
  }
}

DecodeThreads::DecodeThreads(int n) { DecodeWorkers::instance().setThreadCount(n); }
// Restores the default, not the count found at construction, so an inner guard's end also undoes
// an outer one.
DecodeThreads::~DecodeThreads() { DecodeWorkers::instance().setThreadCount(defaultDecodeThreads()); }
