#include "clips/riff_header.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The header list holds a few hundred bytes in practice; OpenDML files add
// their super index there. Anything larger is not a file we read.
constexpr uint32_t kMaxHeaderList = 1u << 20;

uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
bool isId(const uint8_t* p, const char* id) { return std::memcmp(p, id, 4) == 0; }

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Walks the chunks of [begin, end) of `data`; calls visit(id, body, size) for
// each one whose body lies wholly inside. Returns false on a chunk that
// overruns its list.
template <typename Visit>
bool forEachChunk(const uint8_t* data, size_t begin, size_t end, Visit visit) {
  size_t at = begin;
  while (at + 8 <= end) {
    const uint32_t size = le32(data + at + 4);
    if (size > end - at - 8) return false;
    if (!visit(data + at, data + at + 8, size)) return true;
    at += 8 + size + (size & 1);
  }
  return true;
}

bool readStreamList(const uint8_t* body, uint32_t size, AviVideoHeader& h, bool& isVideo) {
  bool haveStrh = false, haveStrf = false, bad = false;
  const bool ok = forEachChunk(body, 4, size, [&](const uint8_t* ck, const uint8_t* b, uint32_t n) {
    if (isId(ck, "strh") && !haveStrh) {
      if (n < 36) {
        bad = true;
        return false;
      }
      haveStrh = true;
      isVideo = isId(b, "vids");
      h.fccHandler = le32(b + 4);
      h.dwScale = le32(b + 20);
      h.dwRate = le32(b + 24);
      h.dwLength = le32(b + 32);
    } else if (isId(ck, "strf") && haveStrh && !haveStrf) {
      haveStrf = true;
      if (isVideo) {
        if (n < 40) {
          bad = true;
          return false;
        }
        h.biWidth = static_cast<int32_t>(le32(b + 4));
        h.biHeight = static_cast<int32_t>(le32(b + 8));
        h.biPlanes = le16(b + 12);
        h.biBitCount = le16(b + 14);
        h.biCompression = le32(b + 16);
      }
    }
    return true;
  });
  return ok && !bad && haveStrh && (!isVideo || haveStrf);
}

}  // namespace

bool aviFormatIsSane(const AviVideoHeader& h) {
  // Design note: 16384 pixels a side is far beyond any clip this program
  // plays (it shows 320 x 240) and keeps width x depth x height within 64 bits
  // with room to spare; a larger claim is a damaged or crafted file.
  const int64_t rows = h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight) : h.biHeight;
  if (h.biWidth < 1 || h.biWidth > kMaxAviSide || rows < 1 || rows > kMaxAviSide) return false;
  if (h.biBitCount > kMaxAviBitCount) return false;
  constexpr uint32_t kBiRgb = 0, kBiBitfields = 3;
  const bool stored = h.biCompression == kBiRgb || h.biCompression == kBiBitfields;
  if (!stored) return true;
  if (h.biPlanes != 1) return false;
  switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32: return true;
    default: return false;
  }
}

namespace {

// A regular file only, opened without waiting: a FIFO or a device in the
// file's place is refused, not read.
FILE* openRegular(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  FILE* f = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::fdopen(fd, "rb") : nullptr;
  if (!f) ::close(fd);
  return f;
}

}  // namespace

bool readAviVideoHeader(const std::string& path, AviVideoHeader& out) {
  std::unique_ptr<FILE, FileCloser> file(openRegular(path));
  if (!file) return false;
  uint8_t head[24];
  if (std::fread(head, 1, sizeof head, file.get()) != sizeof head) return false;
  if (!isId(head, "RIFF") || !isId(head + 8, "AVI ")) return false;
  // The header list comes first in every AVI we accept.
  if (!isId(head + 12, "LIST") || !isId(head + 20, "hdrl")) return false;
  const uint32_t listSize = le32(head + 16);
  if (listSize < 4 || listSize > kMaxHeaderList) return false;

  std::vector<uint8_t> list(listSize);
  std::memcpy(list.data(), head + 20, 4);
  if (std::fread(list.data() + 4, 1, listSize - 4, file.get()) != listSize - 4) return false;

  int streams = 0;
  bool found = false, broken = false;
  forEachChunk(list.data(), 4, listSize, [&](const uint8_t* ck, const uint8_t* b, uint32_t n) {
    if (!isId(ck, "LIST") || n < 4 || !isId(b, "strl")) return true;
    AviVideoHeader h;
    bool isVideo = false;
    if (!readStreamList(b, n, h, isVideo)) {
      broken = true;
      return false;
    }
    if (isVideo) {
      h.streamIndex = streams;
      out = h;
      found = true;
      return false;
    }
    ++streams;
    return true;
  });
  return found && !broken && aviFormatIsSane(out);
}
