#pragma once
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pixels/kernels/simd_dispatch.h"
#include "pixels/surface.h"

// The vector paths this machine runs: each is compared with the scalar reference.
inline std::vector<SimdPath> fastPaths() {
  std::vector<SimdPath> out;
  for (SimdPath p : availableSimdPaths())
    if (p != SimdPath::Scalar) out.push_back(p);
  return out;
}

inline std::vector<SimdPath> allPaths() {
  const auto paths = availableSimdPaths();
  return std::vector<SimdPath>(paths.begin(), paths.end());
}

inline std::string pathParamName(SimdPath p) { return std::string(simdPathName(p)); }

// Makes one path active for a scope, then puts back the one before.
class ActivePath {
 public:
  explicit ActivePath(SimdPath path) : before_(activeSimdPath()) { ok_ = selectSimdPath(path); }
  ~ActivePath() { selectSimdPath(before_); }
  bool ok() const { return ok_; }

 private:
  SimdPath before_;
  bool ok_;
};

inline std::vector<uint16_t> randomPixels(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(n);
  for (auto& p : v) p = static_cast<uint16_t>(rng());
  return v;
}

inline void fillRandom(Surface& s, uint32_t seed) {
  std::mt19937 rng(seed);
  for (int y = 0; y < s.height(); ++y)
    for (int x = 0; x < s.width(); ++x) s.mutableRow(y)[x] = static_cast<uint16_t>(rng());
}

inline std::vector<uint16_t> pixelsOf(const Surface& s) {
  std::vector<uint16_t> v;
  for (int y = 0; y < s.height(); ++y) v.insert(v.end(), s.row(y), s.row(y) + s.width());
  return v;
}

// Bytes whose last one is the last readable byte before an inaccessible page,
// so that a read past the end faults at once.
class PageEndBuffer {
 public:
  explicit PageEndBuffer(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    span_ = (size + page - 1) / page * page + page;
    void* m = mmap(nullptr, span_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    base_ = m == MAP_FAILED ? nullptr : static_cast<uint8_t*>(m);
    if (base_) mprotect(base_ + span_ - page, page, PROT_NONE);
  }
  ~PageEndBuffer() {
    if (base_) munmap(base_, span_);
  }
  PageEndBuffer(const PageEndBuffer&) = delete;
  PageEndBuffer& operator=(const PageEndBuffer&) = delete;

  bool ok() const { return base_ != nullptr; }
  uint8_t* data() const {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return base_ + (span_ - page - size_);
  }
  size_t size() const { return size_; }

 private:
  size_t size_;
  size_t span_ = 0;
  uint8_t* base_ = nullptr;
};
