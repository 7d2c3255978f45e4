// The AVI reader: the file check a load runs, then frames pulled by index (as
// the check and the thumbnail do) and by the clock in each play mode (as the
// frame tick does).
#include <algorithm>
#include <cstring>

#include "clips/avi_clip.h"
#include "clips/clip_slot.h"
#include "clips/clock.h"
#include "fuzz_input.h"
#include "pixels/dib.h"

namespace {

// Every delivered frame is a whole DIB: its header and as many row bytes as
// the header says, all readable.
void touchFrame(const uint8_t* frame) {
  if (!frame) return;
  const BitmapInfoHeader h = readDibHeader(frame);
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < h.biSizeImage; i += 61) sum = sum + frame[kDibHeaderBytes + i];
  if (h.biSizeImage) sum = sum + frame[kDibHeaderBytes + h.biSizeImage - 1];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static VirtualClock clock;
  setAppClock(&clock);
  clock.set(1000);
  const std::string& path = writeFuzzInput(data, size, ".avi");

  ClipSlot slot;
  slot.load(path);

  AviClip clip;
  if (!clip.openStream(path)) return 0;
  const int64_t length = clip.streamInfo.dwLength;
  const int64_t last = std::max<int64_t>(0, std::min<int64_t>(length - 1, 1 << 20));
  for (const int64_t index : {int64_t{0}, int64_t{1}, last, int64_t{2}, last / 2, int64_t{0}, last + 1,
                              int64_t{40}, int64_t{-1}})
    touchFrame(clip.frameAt(static_cast<int32_t>(index)));

  PixelFrame frame(canvasSize().width, canvasSize().height, PixelLayout::Rgb565);
  clip.start();
  for (const PlayState mode : {PlayState::Playing, PlayState::Reverse, PlayState::Fast}) {
    clip.setMode(mode);
    for (int tick = 0; tick < 4; ++tick) {
      clock.advance(tick == 3 ? 5000 : 40);
      clip.drawInto(frame);
    }
  }
  return 0;
}
