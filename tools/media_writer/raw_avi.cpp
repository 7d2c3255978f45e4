// Uncompressed AVI files written byte by byte: RIFF 'AVI ' with the header
// list, one 'movi' chunk per frame and an 'idx1' index.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "media_writer.h"

namespace media_writer {
namespace {

// Builds a complete AVI in memory and writes it to disk in one go. The byte buffer appends
// little-endian values and lets chunks nest: begin leaves a blank size and returns its position,
// and end fills it in, so chunks must be closed innermost first. The writer lays down the headers,
// then asks the callback for each picture, converts it to the stored layout and notes its offset
// for the index that follows. Header overrides change only the declared values, never how the
// pixels are laid out.
class Bytes {
 public:
  void u8(uint8_t v) { data_.push_back(v); }
  void u16(uint16_t v) {
    u8(static_cast<uint8_t>(v));
    u8(static_cast<uint8_t>(v >> 8));
  }
  void u32(uint32_t v) {
    u16(static_cast<uint16_t>(v));
    u16(static_cast<uint16_t>(v >> 16));
  }
  void fourcc(const char* c) { data_.insert(data_.end(), c, c + 4); }
  void raw(const uint8_t* p, size_t n) { data_.insert(data_.end(), p, p + n); }
  // Starts a chunk (or, with a list type, a list) and returns where its size goes.
  size_t begin(const char* id, const char* listType = nullptr) {
    fourcc(id);
    const size_t at = data_.size();
    u32(0);
    if (listType) fourcc(listType);
    return at;
  }
  void end(size_t sizeAt) {
    // The size leaves out the id and the size field but counts a list's type, so an empty list has
    // size 4. The padding byte comes after this sum: a chunk's own size excludes it, while the
    // enclosing list, closed later, includes it.
    const uint32_t size = static_cast<uint32_t>(data_.size() - sizeAt - 4);
    for (int i = 0; i < 4; ++i) data_[sizeAt + i] = static_cast<uint8_t>(size >> (8 * i));
    if (data_.size() % 2) u8(0);
  }
  size_t size() const { return data_.size(); }
  const std::vector<uint8_t>& data() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

struct FileCloser {
  // unique_ptr skips its deleter for null, so a failed fopen never gets here.
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

bool writeRawAvi(const std::string& path, const RawAviSpec& spec, const PaintFn& paint,
                 std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return false;
  };
  if (spec.width <= 0 || spec.height <= 0 || spec.width > 4096 || spec.height > 4096)
    return fail("picture size out of range");
  if (spec.bitCount != 24 && spec.bitCount != 16) return fail("depth must be 24 or 16");
  if (spec.frames < 0 || spec.frames > 100000) return fail("frame count out of range");

  const int w = spec.width, h = spec.height;
  // Rows are padded to a multiple of 4 bytes, as the bitmap format requires: 5 pixels at 24 bits
  // take 15 bytes and are stored in 16, and at 16 bits they take 10, stored in 12.
  const size_t rowBytes = (static_cast<size_t>(w) * spec.bitCount / 8 + 3) & ~size_t{3};
  const size_t frameBytes = rowBytes * h;
  // The limit keeps sizes and offsets within their 32-bit fields and bounds the buffer that holds
  // the whole file. At 4096 x 4096 and 24 bits, 21 frames pass and 22 do not.
  if (frameBytes * static_cast<size_t>(spec.frames) > (size_t{1} << 30))
    return fail("file would exceed 1 GiB");
  const uint32_t length = spec.headerLength.value_or(static_cast<uint32_t>(spec.frames));
  const int32_t biWidth = spec.headerWidth.value_or(w);
  const int32_t biHeightAbs = spec.headerHeight.value_or(h);
  const int32_t biHeight = spec.topDown ? -biHeightAbs : biHeightAbs;

  Bytes b;
  const size_t riff = b.begin("RIFF", "AVI ");
  const size_t hdrl = b.begin("LIST", "hdrl");
  const size_t avih = b.begin("avih");
  // Microseconds per frame: rate 30 and scale 1 give 33333. The product is formed in 64 bits so a
  // large scale cannot wrap, and rate 0 writes 0 instead of dividing. This main header keeps the
  // real frame count and size; the overrides go into the stream header and format below.
  b.u32(spec.rate ? static_cast<uint32_t>(1000000ull * spec.scale / spec.rate) : 0);
  b.u32(0);     // max bytes per second
  b.u32(0);     // padding granularity
  b.u32(0x10);  // AVIF_HASINDEX
  b.u32(static_cast<uint32_t>(spec.frames));
  b.u32(0);  // initial frames
  b.u32(1);  // streams
  b.u32(static_cast<uint32_t>(frameBytes));
  b.u32(static_cast<uint32_t>(w));
  b.u32(static_cast<uint32_t>(h));
  for (int i = 0; i < 4; ++i) b.u32(0);
  b.end(avih);

  const size_t strl = b.begin("LIST", "strl");
  const size_t strh = b.begin("strh");
  b.fourcc("vids");
  b.u32(0);  // handler: uncompressed
  b.u32(0);  // flags
  b.u16(0);  // priority
  b.u16(0);  // language
  b.u32(0);  // initial frames
  b.u32(spec.scale);
  b.u32(spec.rate);
  b.u32(0);  // start
  b.u32(length);
  b.u32(static_cast<uint32_t>(frameBytes));
  b.u32(0xFFFFFFFFu);  // quality
  b.u32(0);            // sample size
  b.u16(0);
  b.u16(0);
  b.u16(static_cast<uint16_t>(w));
  b.u16(static_cast<uint16_t>(h));
  b.end(strh);
  const size_t strf = b.begin("strf");
  // The format block's own size, which must match the 40 bytes written from here to its end.
  b.u32(40);
  b.u32(static_cast<uint32_t>(biWidth));
  b.u32(static_cast<uint32_t>(biHeight));
  b.u16(1);
  b.u16(static_cast<uint16_t>(spec.bitCount));
  b.u32(0);  // BI_RGB
  b.u32(static_cast<uint32_t>(frameBytes));
  for (int i = 0; i < 4; ++i) b.u32(0);
  b.end(strf);
  b.end(strl);
  b.end(hdrl);

  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  std::vector<uint8_t> stored(frameBytes);
  std::vector<uint32_t> offsets;
  const size_t movi = b.begin("LIST", "movi");
  const size_t moviStart = movi + 4;  // idx1 offsets count from the 'movi' type
  for (int f = 0; f < spec.frames; ++f) {
    std::fill(rgb.begin(), rgb.end(), 0);
    paint(f, Picture{rgb.data(), w, h});
    std::fill(stored.begin(), stored.end(), 0);
    for (int y = 0; y < h; ++y) {
      // The painter's top row goes last unless topDown is set: with 240 rows, row 0 is stored as
      // row 239.
      const int storedRow = spec.topDown ? y : h - 1 - y;
      uint8_t* out = stored.data() + storedRow * rowBytes;
      const uint8_t* in = rgb.data() + static_cast<size_t>(y) * w * 3;
      for (int x = 0; x < w; ++x) {
        const uint8_t r = in[3 * x], g = in[3 * x + 1], bl = in[3 * x + 2];
        if (spec.bitCount == 24) {
          out[3 * x] = bl;
          out[3 * x + 1] = g;
          out[3 * x + 2] = r;
        } else {
          // Keeps the top 5 bits of each channel, with red highest and the top bit clear. Pure red
          // becomes 0x7C00, stored as 00 7C.
          const uint16_t p = static_cast<uint16_t>((r >> 3) << 10 | (g >> 3) << 5 | (bl >> 3));
          out[2 * x] = static_cast<uint8_t>(p);
          out[2 * x + 1] = static_cast<uint8_t>(p >> 8);
        }
      }
    }
    // Taken before begin, so it points at the chunk's id and not its pixels. The first frame is at
    // 4, just past the type; with 320 x 240 frames of 24 bits the second is at 4 + 8 + 230400 =
    // 230412.
    offsets.push_back(static_cast<uint32_t>(b.size() - moviStart));
    const size_t chunk = b.begin("00db");
    b.raw(stored.data(), stored.size());
    b.end(chunk);
  }
  b.end(movi);

  const size_t idx1 = b.begin("idx1");
  for (uint32_t off : offsets) {
    b.fourcc("00db");
    b.u32(0x10);  // AVIIF_KEYFRAME
    b.u32(off);
    b.u32(static_cast<uint32_t>(frameBytes));
  }
  b.end(idx1);
  // Closed last, since its size covers everything before it, index included.
  b.end(riff);

  // Opened only once all the bytes are ready, so a rejected spec neither creates nor truncates a
  // file.
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return fail("cannot create the file");
  if (std::fwrite(b.data().data(), 1, b.size(), file.get()) != b.size())
    return fail("cannot write the file");
  return true;
}

}  // namespace media_writer
