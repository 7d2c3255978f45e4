/*
 * Hands out aligned memory for FFmpeg to write into, from the heap or, in guard mode, from a
 * private mapping with an inaccessible page at each end. The mode is decided once from the
 * environment unless it was set before, and is read again at each reserve. A later check compares
 * the bytes around the requested range with the pattern that reserve laid down.
 */
#include "clips/ffmpeg_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// -1: not decided yet (the environment decides at the first buffer).
std::atomic<int> guardMode{-1};

size_t alignUp(size_t n, size_t to) { return (n + to - 1) / to * to; }

// The value depends on the offset from the mapping's start, so reserve and check must count from
// the same base.
uint8_t canary(size_t i) { return static_cast<uint8_t>(0x5A + i * 17); }

}  // namespace

void setFfmpegGuards(bool on) { guardMode.store(on ? 1 : 0); }

bool ffmpegGuards() {
  int mode = guardMode.load();
  if (mode < 0) {
    const char* env = std::getenv("VELMORA_FFMPEG_GUARDS");
    const int fromEnv = env && std::strcmp(env, "1") == 0 ? 1 : 0;
    // Stores only while the mode is still undecided, so a concurrent setFfmpegGuards wins; the
    // reload picks up whichever value stands.
    guardMode.compare_exchange_strong(mode, fromEnv);
    mode = guardMode.load();
  }
  return mode == 1;
}

int ffmpegRowStride(int width, int bytesPerPixel) {
  if (width <= 0 || bytesPerPixel <= 0) return 0;
  const auto align = static_cast<int64_t>(kFfmpegBufferAlign);
  int64_t w = width;
  // Tries ever coarser width roundings until the row is a multiple of 64 bytes. Width 322 at 2
  // bytes stops at step 32: 352 pixels, stride 704.
  for (int64_t step = 1; step <= align; step *= 2) {
    w = (static_cast<int64_t>(width) + step - 1) / step * step;
    if (w * bytesPerPixel % align == 0) break;
  }
  const int64_t stride = (w * bytesPerPixel + align - 1) / align * align;
  return stride > INT32_MAX ? 0 : static_cast<int>(stride);
}

FfmpegBuffer::~FfmpegBuffer() { release(); }

void FfmpegBuffer::release() {
  if (mapping_) munmap(mapping_, mappingBytes_);
  else std::free(data_);
  data_ = mapping_ = nullptr;
  size_ = capacity_ = mappingBytes_ = 0;
  guarded_ = false;
}

uint8_t* FfmpegBuffer::reserve(size_t bytes) {
  if (bytes == 0) bytes = 1;
  // Keeps the rounding and page sums below from overflowing.
  if (bytes > (SIZE_MAX >> 2)) return nullptr;
  const bool guard = ffmpegGuards();
  // A guarded buffer must end where it is used up to, so it is made anew for
  // every other size; a plain one is kept while it is large enough.
  if (data_ && guard == guarded_ && (guard ? bytes == size_ : bytes <= capacity_)) {
    size_ = bytes;
    return data_;
  }
  release();
  const size_t usable = alignUp(bytes, kFfmpegBufferAlign) + kFfmpegBufferTail;
  if (!guard) {
    data_ = static_cast<uint8_t*>(std::aligned_alloc(kFfmpegBufferAlign, usable));
    if (!data_) return nullptr;
    size_ = bytes;
    capacity_ = usable - kFfmpegBufferTail;
    return data_;
  }
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t inner = alignUp(usable, page);
  void* m = mmap(nullptr, inner + 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) return nullptr;
  mapping_ = static_cast<uint8_t*>(m);
  mappingBytes_ = inner + 2 * page;
  // The mapping's address and length are already recorded, so release can unmap it on failure.
  if (mprotect(mapping_, page, PROT_NONE) != 0 || mprotect(mapping_ + page + inner, page, PROT_NONE) != 0) {
    release();
    return nullptr;
  }
  guarded_ = true;
  size_ = bytes;
  capacity_ = bytes;
  // The padding's end meets the last page. For 100 bytes and 4096-byte pages, usable is 192 and
  // data starts at offset 8000; canaries fill 4096 to 7999 and 8100 to 8191.
  data_ = mapping_ + page + inner - usable;
  // Everything of the mapping's middle but the bytes asked for is canary.
  for (uint8_t* p = mapping_ + page; p < data_; ++p) *p = canary(static_cast<size_t>(p - mapping_));
  for (uint8_t* p = data_ + bytes; p < mapping_ + page + inner; ++p)
    *p = canary(static_cast<size_t>(p - mapping_));
  return data_;
}

void FfmpegBuffer::check(const char* what) const {
  if (!guarded_) return;
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const uint8_t* end = mapping_ + mappingBytes_ - page;
  for (const uint8_t* p = mapping_ + page; p < end; ++p) {
    // Jumps over the caller's own bytes, which may hold anything.
    if (p == data_) p += size_;
    if (p >= end) break;
    if (*p != canary(static_cast<size_t>(p - mapping_))) {
      // A negative byte number means the write landed before the buffer.
      std::fprintf(stderr, "FFmpeg wrote outside its buffer (%s): byte %td of %zu\n", what,
                   p - data_, size_);
      std::abort();
    }
  }
}
