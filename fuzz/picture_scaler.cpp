// The picture scaler over every pixel format FFmpeg's scaler takes, sizes 1 ..
// 400 on both sides, every target, upright or turned, with the buffers FFmpeg
// writes into guarded: a write of FFmpeg's past them faults or trips a canary,
// which the sanitizers alone would not see.
//
// Input: format index (2 bytes), source width and height, target, target
// width and height (2 bytes each, taken modulo 400), then a byte of flags
// (codec, rotation, mirror, stride sign) and the colour tags; the rest fills
// the picture's planes.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "clips/ffmpeg_buffer.h"
#include "clips/picture_scaler.h"
#include "fuzz_input.h"

namespace {

std::vector<AVPixelFormat> scalerInputs() {
  std::vector<AVPixelFormat> formats;
  for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
    const AVPixelFormat f = av_pix_fmt_desc_get_id(d);
    if (!(d->flags & AV_PIX_FMT_FLAG_HWACCEL) && sws_isSupportedInput(f)) formats.push_back(f);
  }
  return formats;
}

struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  unsigned byte() { return at < size ? data[at++] : 0; }
  unsigned u16() { return byte() | byte() << 8; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<AVPixelFormat> formats = scalerInputs();
  static AVFormatContext* container = avformat_alloc_context();
  static AVStream* stream = avformat_new_stream(container, nullptr);
  setFfmpegGuards(true);
  av_log_set_level(AV_LOG_QUIET);
  FUZZ_CHECK(!formats.empty() && stream);

  Reader in{data, size};
  const AVPixelFormat format = formats[in.u16() % formats.size()];
  const int srcW = static_cast<int>(in.u16() % 400) + 1;
  const int srcH = static_cast<int>(in.u16() % 400) + 1;
  const auto target = static_cast<PictureScaler::Target>(in.byte() % 3);
  const int dstW = static_cast<int>(in.u16() % 400) + 1;
  const int dstH = static_cast<int>(in.u16() % 400) + 1;
  const unsigned flags = in.byte();
  const unsigned colourSpace = in.byte() % AVCOL_SPC_NB;
  const unsigned range = in.byte() % AVCOL_RANGE_NB;

  stream->codecpar->codec_id = flags & 1 ? AV_CODEC_ID_MJPEG : AV_CODEC_ID_H264;
  PictureScaler scaler;
  scaler.describeStream(*stream, true);

  AVFrame* f = av_frame_alloc();
  FUZZ_CHECK(f);
  f->format = format;
  f->width = srcW;
  f->height = srcH;
  f->colorspace = static_cast<AVColorSpace>(colourSpace);
  f->color_range = static_cast<AVColorRange>(range);
  if (av_frame_get_buffer(f, 0) < 0) {
    av_frame_free(&f);
    return 0;
  }
  for (AVBufferRef* b : f->buf) {
    if (!b) continue;
    for (size_t i = 0; i < b->size; ++i) b->data[i] = in.at < size ? data[in.at++] : static_cast<uint8_t>(i * 7);
  }
  if (const unsigned turn = flags >> 1 & 3) {
    AVFrameSideData* sd = av_frame_new_side_data(f, AV_FRAME_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t));
    if (sd) {
      auto* m = reinterpret_cast<int32_t*>(sd->data);
      av_display_rotation_set(m, 90.0 * turn);
      if (flags & 8) av_display_matrix_flip(m, 1, 0);
    }
  }

  // The caller's memory is exactly the picture asked for: only our own copy
  // writes it, and the sanitizers watch that.
  const int bpp = target == PictureScaler::Target::Bgr24 ? 3 : 2;
  const int stride = dstW * bpp;
  std::vector<uint8_t> out(static_cast<size_t>(stride) * dstH);
  const bool bottomUp = (flags & 16) != 0;
  uint8_t* first = bottomUp ? out.data() + static_cast<size_t>(dstH - 1) * stride : out.data();
  const bool ok = scaler.scale(*f, target, dstW, dstH, first, bottomUp ? -stride : stride);
  if (ok) {
    volatile uint8_t sum = 0;
    for (size_t i = 0; i < out.size(); i += 97) sum = sum + out[i];
  }
  av_frame_free(&f);
  return 0;
}
