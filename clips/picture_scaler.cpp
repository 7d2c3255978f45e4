#include "clips/picture_scaler.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <string_view>

#include "clips/ffmpeg_handles.h"

namespace {

// A colour tag as the number it is. FFmpeg copies some tags from the file into
// its enum fields unchecked (a Matroska colour element may hold any number),
// and a number outside an enum's values cannot be read as that enum.
template <typename Enum>
int tagNumber(const Enum& field) {
  static_assert(sizeof(Enum) == sizeof(int));
  int n = 0;
  std::memcpy(&n, &field, sizeof n);
  return n;
}

// The JPEG formats are their plain YUV twins read at full range. Handing the
// scaler the twin (and the range apart) keeps one context for a whole clip:
// given a JPEG format, it would swap it for the twin itself and then find the
// cached context never matching the frames again.
AVPixelFormat plainTwin(AVPixelFormat f) {
  switch (f) {
    case AV_PIX_FMT_YUVJ420P: return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P: return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P: return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P: return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P: return AV_PIX_FMT_YUV411P;
    default: return f;
  }
}

bool isJpegFormat(AVPixelFormat f) { return plainTwin(f) != f; }

bool isJpegCodec(AVCodecID id) {
  switch (id) {
    case AV_CODEC_ID_MJPEG:
    case AV_CODEC_ID_MJPEGB:
    case AV_CODEC_ID_LJPEG:
    case AV_CODEC_ID_JPEGLS:
    case AV_CODEC_ID_SP5X:
    case AV_CODEC_ID_AMV:
    case AV_CODEC_ID_SMVJPEG:
      return true;
    default:
      return false;
  }
}

bool orientationFrom(const uint8_t* data, size_t size, Orientation& out) {
  if (!data || size < 9 * sizeof(int32_t)) return false;
  std::array<int32_t, 9> m;
  std::memcpy(m.data(), data, sizeof m);
  out = orientationOf(m);
  return true;
}

}  // namespace

struct PictureScaler::Context {
  std::unique_ptr<SwsContext, SwsCloser> sws;
  int srcW = 0, srcH = 0;
  AVPixelFormat srcFormat = AV_PIX_FMT_NONE;
  AVPixelFormat dstFormat = AV_PIX_FMT_NONE;
  int dstW = 0, dstH = 0;
  ColourReading reading;

  bool matches(const Context& o) const {
    return srcW == o.srcW && srcH == o.srcH && srcFormat == o.srcFormat &&
           dstFormat == o.dstFormat && dstW == o.dstW && dstH == o.dstH &&
           reading.useMatrix == o.reading.useMatrix && reading.matrix == o.reading.matrix &&
           reading.fullRange == o.reading.fullRange;
  }
};

PictureScaler::PictureScaler() = default;
PictureScaler::~PictureScaler() = default;

void PictureScaler::describeStream(const AVStream& stream, bool orient) {
  jpegCodec_ = isJpegCodec(stream.codecpar->codec_id);
  orient_ = orient;
  streamOriented_ = false;
  streamOrientation_ = Orientation{};
  if (!orient) return;
  size_t size = 0;
  const uint8_t* m = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  streamOriented_ = orientationFrom(m, size, streamOrientation_);
}

bool PictureScaler::scale(const AVFrame& f, Target target, int width, int height, uint8_t* dst,
                          int stride) {
  const auto format = static_cast<AVPixelFormat>(f.format);
  const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
  if (!desc || f.width <= 0 || f.height <= 0 || width <= 0 || height <= 0 || !dst) return false;

  // Design note: grey pictures take the range rule of the JPEG family (full
  // unless tagged): they come from still-image codecs far more often than
  // from video, and a matrix does not touch them.
  SourceColour source;
  const bool rgb = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) != 0;
  const bool grey = !rgb && desc->nb_components <= 2;
  source.kind = rgb                                                 ? SourceColour::Kind::Rgb
                : (grey || jpegCodec_ || isJpegFormat(format)) ? SourceColour::Kind::JpegYuv
                                                                    : SourceColour::Kind::Yuv;
  source.matrixCode = tagNumber(f.colorspace);
  const int range = tagNumber(f.color_range);
  source.range = range == AVCOL_RANGE_MPEG  ? SourceColour::Range::Limited
                 : range == AVCOL_RANGE_JPEG ? SourceColour::Range::Full
                 : isJpegFormat(format)      ? SourceColour::Range::Full
                                             : SourceColour::Range::Unspecified;
  source.lines = f.height;

  Orientation o;
  if (orient_ && target != Target::Bgr24) {
    o = streamOrientation_;
    const AVFrameSideData* sd = av_frame_get_side_data(&f, AV_FRAME_DATA_DISPLAYMATRIX);
    if (!streamOriented_ && sd) orientationFrom(sd->data, sd->size, o);
  }
  const bool alpha = (desc->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;

  Context want;
  want.srcW = f.width;
  want.srcH = f.height;
  want.srcFormat = plainTwin(format);
  want.dstW = scaledWidth(o, width, height);
  want.dstH = scaledHeight(o, width, height);
  want.dstFormat = alpha                        ? AV_PIX_FMT_RGBA
                   : target == Target::Rgb565 ? AV_PIX_FMT_RGB565LE
                   : target == Target::Rgb555 ? AV_PIX_FMT_RGB555LE
                                              : AV_PIX_FMT_BGR24;
  want.reading = readColour(source);
  if (!context_ || !context_->matches(want)) {
    context_.reset();
    // An RGB source keeps its full horizontal colour resolution through the
    // scaler's inner YUV; a picture of the target's size is copied per pixel.
    int flags = want.dstW == f.width && want.dstH == f.height ? SWS_POINT : SWS_BILINEAR;
    if (rgb) flags |= SWS_FULL_CHR_H_INP;
    want.sws.reset(sws_getContext(f.width, f.height, want.srcFormat, want.dstW, want.dstH,
                                  want.dstFormat, flags, nullptr, nullptr, nullptr));
    if (!want.sws) return false;
    ++builds_;
    // RGB sources pass through the same matrix both ways inside the scaler,
    // which leaves their colours as they are.
    const int* coefficients = sws_getCoefficients(static_cast<int>(want.reading.matrix));
    sws_setColorspaceDetails(want.sws.get(), coefficients, want.reading.fullRange ? 1 : 0,
                             coefficients, 1, 0, 1 << 16, 1 << 16);
    context_ = std::make_unique<Context>(std::move(want));
  }
  SwsContext* sws = context_->sws.get();
  const int sw = context_->dstW, sh = context_->dstH;

  // Design note: the scaler never writes into the caller's memory. Its vector
  // loops run past a row's last pixel (and past the last row), so it writes
  // into a buffer of ours with aligned rows and padding, and the rows the
  // caller asked for are copied out: a copy of the small target picture costs
  // little beside the scaling, and no caller's stride or size can be too
  // tight.
  const int bpp = alpha ? 4 : target == Target::Bgr24 ? 3 : 2;
  const int outStride = ffmpegRowStride(sw, bpp);
  uint8_t* out = outStride > 0 ? out_.reserve(static_cast<size_t>(outStride) * sh) : nullptr;
  if (!out) return false;
  uint8_t* planes[1] = {out};
  const int strides[1] = {outStride};
  const int rows = sws_scale(sws, f.data, f.linesize, 0, f.height, planes, strides);
  out_.check("picture scaler");
  if (rows <= 0) return false;
  auto row = [&](int y) { return out + static_cast<size_t>(y) * outStride; };
  auto into = [&](int y) { return dst + static_cast<ptrdiff_t>(y) * stride; };

  if (target == Target::Bgr24) {
    for (int y = 0; y < height; ++y) {
      if (alpha) rgbaOverBlackBgr24(row(y), static_cast<size_t>(width), into(y));
      else std::memcpy(into(y), row(y), static_cast<size_t>(width) * 3);
    }
    return true;
  }

  const PixelLayout layout = target == Target::Rgb555 ? PixelLayout::Rgb555 : PixelLayout::Rgb565;
  if (o.upright()) {
    for (int y = 0; y < height; ++y) {
      if (alpha) rgbaOverBlack(row(y), static_cast<size_t>(width), reinterpret_cast<uint16_t*>(into(y)), layout);
      else std::memcpy(into(y), row(y), static_cast<size_t>(width) * 2);
    }
    return true;
  }
  turned_.resize(static_cast<size_t>(sw) * sh);
  for (int y = 0; y < sh; ++y) {
    uint16_t* t = turned_.data() + static_cast<size_t>(y) * sw;
    if (alpha) rgbaOverBlack(row(y), static_cast<size_t>(sw), t, layout);
    else std::memcpy(t, row(y), static_cast<size_t>(sw) * 2);
  }
  const bool packed = stride == width * 2;
  uint16_t* oriented = packed ? reinterpret_cast<uint16_t*>(dst) : nullptr;
  if (!oriented) {
    oriented_.resize(static_cast<size_t>(width) * height);
    oriented = oriented_.data();
  }
  orientPixels(turned_.data(), oriented, width, height, o);
  if (packed) return true;
  for (int y = 0; y < height; ++y)
    std::memcpy(into(y), oriented + static_cast<size_t>(y) * width, static_cast<size_t>(width) * 2);
  return true;
}

const AVCodec* findPictureDecoder(const AVStream& stream) {
  const AVCodecID id = stream.codecpar->codec_id;
  if (id == AV_CODEC_ID_VP8 || id == AV_CODEC_ID_VP9) {
    // The WebM demuxer marks streams whose blocks carry an alpha plane.
    const AVDictionaryEntry* e = av_dict_get(stream.metadata, "alpha_mode", nullptr, 0);
    if (e && std::string_view(e->value) == "1")
      if (const AVCodec* c = avcodec_find_decoder_by_name(id == AV_CODEC_ID_VP9 ? "libvpx-vp9" : "libvpx"))
        return c;
  }
  return avcodec_find_decoder(id);
}
