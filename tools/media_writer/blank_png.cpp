// A black PNG of any size written without holding its pixels: every byte of
// the image data (each row's filter byte and its RGB bytes) is zero, so the
// compressed stream is one literal and a run of back references.
#include <array>
#include <cstdio>
#include <memory>
#include <vector>

#include "media_writer.h"

namespace media_writer {
namespace {

uint32_t crc32Of(const uint8_t* data, size_t n, uint32_t crc = 0xFFFFFFFFu) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = table[(crc ^ data[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

// Deflate's bits go least significant first; Huffman codes most significant
// first.
class BitWriter {
 public:
  void bits(uint32_t value, int count) {
    for (int i = 0; i < count; ++i) put((value >> i) & 1);
  }
  void code(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) put((value >> i) & 1);
  }
  std::vector<uint8_t> finish() {
    if (used_) out_.push_back(cur_);
    cur_ = 0;
    used_ = 0;
    return std::move(out_);
  }

 private:
  void put(uint32_t bit) {
    cur_ = static_cast<uint8_t>(cur_ | bit << used_);
    if (++used_ == 8) {
      out_.push_back(cur_);
      cur_ = 0;
      used_ = 0;
    }
  }
  std::vector<uint8_t> out_;
  uint8_t cur_ = 0;
  int used_ = 0;
};

// A zlib stream of `count` zero bytes: one block of the fixed codes.
std::vector<uint8_t> zlibZeros(uint64_t count) {
  BitWriter w;
  w.bits(1, 1);  // the last block
  w.bits(1, 2);  // fixed Huffman codes
  uint64_t left = count;
  if (left > 0) {
    w.code(0x30, 8);  // literal 0
    --left;
  }
  for (; left >= 258; left -= 258) {
    w.code(0xC5, 8);  // length 258 (symbol 285)
    w.code(0, 5);     // distance 1
  }
  for (; left > 0; --left) w.code(0x30, 8);
  w.code(0, 7);  // end of block
  std::vector<uint8_t> body = w.finish();
  std::vector<uint8_t> out = {0x78, 0x01};
  out.insert(out.end(), body.begin(), body.end());
  // Adler-32 of zeros: a stays 1, b adds it once a byte.
  const uint32_t adler = static_cast<uint32_t>((count % 65521) << 16 | 1);
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(adler >> s));
  return out;
}

void be32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}

void chunk(std::vector<uint8_t>& file, const char* type, const std::vector<uint8_t>& data) {
  be32(file, static_cast<uint32_t>(data.size()));
  std::vector<uint8_t> typed(type, type + 4);
  typed.insert(typed.end(), data.begin(), data.end());
  file.insert(file.end(), typed.begin(), typed.end());
  be32(file, crc32Of(typed.data(), typed.size()) ^ 0xFFFFFFFFu);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool writeBlankPng(const std::string& path, uint32_t width, uint32_t height, std::string* error) {
  if (width == 0 || height == 0 || width > 100000 || height > 100000) {
    if (error) *error = "picture size out of range";
    return false;
  }
  std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> ihdr;
  be32(ihdr, width);
  be32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter choice, not interlaced
  chunk(file, "IHDR", ihdr);
  chunk(file, "IDAT", zlibZeros(static_cast<uint64_t>(height) * (1 + 3ull * width)));
  chunk(file, "IEND", {});
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f || std::fwrite(file.data(), 1, file.size(), f.get()) != file.size() || std::fflush(f.get()) != 0) {
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}

}  // namespace media_writer
