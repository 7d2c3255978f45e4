#include "pixels/canvas.h"

#include <atomic>
#include <cstdint>

namespace {

// Width and height in one word, so a reader on a decode worker never sees a
// width of one size with the height of another.
std::atomic<uint32_t>& packed() {
  static std::atomic<uint32_t> size{static_cast<uint32_t>(kDesignCanvas.width) << 16 |
                                    static_cast<uint32_t>(kDesignCanvas.height)};
  return size;
}

}  // namespace

CanvasSize canvasSize() {
  const uint32_t v = packed().load(std::memory_order_acquire);
  return CanvasSize{static_cast<int>(v >> 16), static_cast<int>(v & 0xFFFF)};
}

void setCanvasSize(CanvasSize size) {
  packed().store(static_cast<uint32_t>(size.width) << 16 | (static_cast<uint32_t>(size.height) & 0xFFFF),
                 std::memory_order_release);
}
