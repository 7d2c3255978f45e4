// Compressed movies through libavformat and libavcodec: the video painted frame
// by frame, the sound a sine tone, interleaved in time order.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/display.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <vector>

#include "clips/ffmpeg_handles.h"
#include "clips/ffmpeg_log.h"
#include "media_writer.h"

namespace media_writer {
namespace {

// Encodes painted pictures and a computed sine tone and muxes both into one file. The writer
// checks the request, opens a muxer, then opens an encoder and adds a stream for each wanted kind,
// since streams must exist before the header is written. A loop then picks whichever track is
// behind in time, fills its one reusable frame and passes it through send, which calls drain to
// move finished packets into the muxer. Each track ends with a null frame that flushes its
// encoder, and the trailer follows once both are done. Early returns rely on the owning handles,
// with this closer shutting the file before freeing the muxer context.
struct OutputCloser {
  void operator()(AVFormatContext* oc) const {
    if (!(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
};
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameCloser>;

// The muxer is chosen by this name and not by the path's extension, so the container asked for
// wins even when the file name suggests another. The return after the switch covers values outside
// the enum.
const char* muxerOf(Container c) {
  switch (c) {
    case Container::Avi: return "avi";
    case Container::Mp4: return "mp4";
    case Container::Mov: return "mov";
    case Container::Mkv: return "matroska";
    case Container::Gif: return "gif";
    case Container::M4a: return "ipod";
    case Container::Png: return "image2";
    case Container::Webm: return "webm";
    case Container::Adts: return "adts";
  }
  return "mp4";
}

// FFmpeg writes the message into a caller's buffer. Starting it zeroed keeps it a terminated
// string in every case, and returning std::string copies it before the buffer goes away.
std::string errorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// One encoded stream and the muxer stream it feeds.
struct Track {
  // The codec context is owned here, while the stream belongs to the muxer context and is freed
  // with it, so the pointer must not outlive that context.
  Codec codec;
  AVStream* stream = nullptr;
  // Video counts in frames and audio in samples, so the two values can be compared only together
  // with their time bases.
  int64_t next = 0;  // pts of the next frame, in the codec's time base
  bool done = false;
};

// Takes packets until the encoder has no more for now. EAGAIN means it wants another frame, and
// EOF means a flush has finished; both are normal ends, so one call may write no packet or
// several.
bool drain(AVFormatContext* oc, Track& t, AVPacket* pkt, std::string& error) {
  for (;;) {
    const int r = avcodec_receive_packet(t.codec.get(), pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = "encoder failed: " + errorText(r);
      return false;
    }
    // Encoder timestamps are in the codec's time base, but the muxer may have replaced the
    // stream's own when the header was written. The stream value is therefore read here for each
    // packet, not remembered from setup.
    av_packet_rescale_ts(pkt, t.codec->time_base, t.stream->time_base);
    pkt->stream_index = t.stream->index;
    // This call takes over the packet's data and leaves the packet blank, which is why one
    // AVPacket can serve the whole movie. It may also hold packets back until it can order the
    // streams by time.
    const int w = av_interleaved_write_frame(oc, pkt);
    if (w < 0) {
      error = "cannot write a packet: " + errorText(w);
      return false;
    }
  }
}

// A null frame starts the flush, after which the encoder accepts no more frames. Draining after
// every send empties the encoder's output, so the next send is not turned away for pending
// packets.
bool send(AVFormatContext* oc, Track& t, AVFrame* frame, AVPacket* pkt, std::string& error) {
  const int r = avcodec_send_frame(t.codec.get(), frame);
  if (r < 0) {
    error = "encoder refused a frame: " + errorText(r);
    return false;
  }
  return drain(oc, t, pkt, error);
}

// The primaries and transfer that go with a matrix when a stream is tagged.
void tagColour(AVCodecContext* c, int matrix, bool fullRange) {
  // These fields only label the stream. The pixel conversion is set up separately in writeMovie
  // and must use the same matrix and range, or the labels would describe other colours than those
  // stored.
  c->colorspace = static_cast<AVColorSpace>(matrix);
  c->color_range = fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  switch (matrix) {
    case AVCOL_SPC_BT709:
      c->color_primaries = AVCOL_PRI_BT709;
      c->color_trc = AVCOL_TRC_BT709;
      break;
    case AVCOL_SPC_FCC:
      c->color_primaries = AVCOL_PRI_BT470M;
      c->color_trc = AVCOL_TRC_GAMMA22;
      break;
    case AVCOL_SPC_BT470BG:
      c->color_primaries = AVCOL_PRI_BT470BG;
      c->color_trc = AVCOL_TRC_GAMMA28;
      break;
    case AVCOL_SPC_SMPTE240M:
      c->color_primaries = AVCOL_PRI_SMPTE240M;
      c->color_trc = AVCOL_TRC_SMPTE240M;
      break;
    case AVCOL_SPC_BT2020_NCL:
      c->color_primaries = AVCOL_PRI_BT2020;
      c->color_trc = AVCOL_TRC_BT2020_10;
      break;
    default:
      // Matrix 6 lands here, as does any code without a case of its own; the matrix itself is
      // still stored as given.
      c->color_primaries = AVCOL_PRI_SMPTE170M;
      c->color_trc = AVCOL_TRC_SMPTE170M;
      break;
  }
}

// A deep picture as a palette of at most 256 colours (the first ones met;
// later ones take the nearest), alpha below half transparent.
bool toPalette(const std::vector<uint16_t>& rgba, int width, int height, AVFrame* f) {
  auto* palette = reinterpret_cast<uint32_t*>(f->data[1]);
  // Maps a packed colour to its palette slot. It starts empty on every call, so each frame gets
  // its own palette and the 256-colour limit counts per frame.
  std::map<uint32_t, int> index;
  int used = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint16_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
      const uint32_t a = p[3] >= 32768 ? 255 : 0;
      // The palette wants 0xAARRGGBB, so the high byte of each 16-bit channel is kept: opaque full
      // red becomes 0xFFFF0000. Every pixel with alpha below 32768 becomes 0 whatever its colour,
      // so all transparent pixels share one slot.
      const uint32_t v = a ? (a << 24 | (p[0] >> 8) << 16 | (p[1] >> 8) << 8 | (p[2] >> 8)) : 0;
      auto it = index.find(v);
      int i;
      if (it != index.end()) {
        i = it->second;
      } else if (used < 256) {
        i = used++;
        palette[i] = v;
        index.emplace(v, i);
      } else {
        // A 257th distinct colour ends the conversion with the frame partly filled, and the caller
        // then gives up on the movie.
        return false;
      }
      // Rows are stepped by linesize, which may exceed the width because FFmpeg pads rows for
      // alignment.
      f->data[0][static_cast<size_t>(y) * f->linesize[0] + x] = static_cast<uint8_t>(i);
    }
  // Unused slots get opaque black so that the reused frame carries no colours over from the
  // previous picture.
  for (int i = used; i < 256; ++i) palette[i] = 0xFF000000;
  return true;
}

}  // namespace

bool hasEncoder(const std::string& name) { return avcodec_find_encoder_by_name(name.c_str()) != nullptr; }

MovieResult writeMovie(const std::string& path, const MovieSpec& spec, const PaintFn& paint) {
  silenceFfmpegLog();
  MovieResult result;
  // Returns a copy of the result, so encoder names recorded before the failure still reach the
  // caller.
  auto fail = [&](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    return result;
  };
  // Sound asked for with a GIF or PNG container is dropped without an error. The checks below rely
  // on fps being at least 1, because it later becomes a time base and a divisor.
  const bool hasVideo = spec.video != VideoCodec::None;
  const bool hasSound =
      spec.sound && spec.container != Container::Gif && spec.container != Container::Png;
  if (!hasVideo && !hasSound) return fail("neither video nor sound asked for");
  if (hasVideo && (spec.width < 2 || spec.height < 2 || spec.width > 4096 ||
                   spec.height > 4096 || spec.frames < 1 || spec.fps < 1 || spec.fps > 240))
    return fail("video parameters out of range");
  if ((spec.video == VideoCodec::Gif) != (spec.container == Container::Gif))
    return fail("GIF video goes only into a GIF file");
  // PNG pictures go into a PNG file, one, or into an AVI, any number.
  if ((spec.container == Container::Png && (spec.video != VideoCodec::Png || spec.frames != 1)) ||
      (spec.video == VideoCodec::Png && spec.container != Container::Png && spec.container != Container::Avi))
    return fail("a PNG file holds one PNG picture");

  AVFormatContext* rawOc = nullptr;
  if (avformat_alloc_output_context2(&rawOc, nullptr, muxerOf(spec.container), path.c_str()) < 0 ||
      !rawOc)
    return fail("no muxer for this container");
  // Declared before the tracks and frames, so it is destroyed after them; every return from here
  // on closes the output and frees the context.
  std::unique_ptr<AVFormatContext, OutputCloser> oc(rawOc);
  const bool globalHeader = oc->oformat->flags & AVFMT_GLOBALHEADER;

  Track video, audio;
  AVPixelFormat encoderFormat = AV_PIX_FMT_YUV420P;
  const bool deep = static_cast<bool>(spec.deepPaint);
  bool fullRange = spec.fullRange;
  if (hasVideo) {
    const AVCodec* codec = nullptr;
    // Keeps the first encoder name tried, which is the one the error reports.
    const char* wanted = "";
    switch (spec.video) {
      case VideoCodec::Mjpeg:
        codec = avcodec_find_encoder_by_name(wanted = "mjpeg");
        encoderFormat = AV_PIX_FMT_YUVJ420P;
        fullRange = true;
        break;
      case VideoCodec::H264:
        codec = avcodec_find_encoder_by_name(wanted = "libx264");
        // The fallback is skipped when a pixel format was named, because that format was chosen
        // for the wanted encoder. The code below tests the name of the encoder actually found, so
        // a fallback gets the MPEG-4 settings and not the x264 ones.
        if (!codec && spec.pixelFormat.empty()) codec = avcodec_find_encoder_by_name("mpeg4");
        break;
      case VideoCodec::Mpeg4:
        codec = avcodec_find_encoder_by_name(wanted = "mpeg4");
        break;
      case VideoCodec::Gif:
        codec = avcodec_find_encoder_by_name(wanted = "gif");
        encoderFormat = deep ? AV_PIX_FMT_PAL8 : AV_PIX_FMT_RGB8;
        break;
      case VideoCodec::Png:
        codec = avcodec_find_encoder_by_name(wanted = "png");
        encoderFormat = deep ? AV_PIX_FMT_RGBA : AV_PIX_FMT_RGB24;
        break;
      case VideoCodec::Hevc:
        codec = avcodec_find_encoder_by_name(wanted = "libx265");
        break;
      case VideoCodec::ProRes:
        codec = avcodec_find_encoder_by_name(wanted = "prores_ks");
        encoderFormat = AV_PIX_FMT_YUV422P10LE;
        break;
      case VideoCodec::Hap:
        codec = avcodec_find_encoder_by_name(wanted = "hap");
        encoderFormat = AV_PIX_FMT_RGBA;
        break;
      case VideoCodec::Vp9:
        codec = avcodec_find_encoder_by_name(wanted = "libvpx-vp9");
        break;
      case VideoCodec::None:
        break;
    }
    if (!codec) return fail(std::string("no video encoder ") + wanted);
    if (!spec.pixelFormat.empty()) {
      encoderFormat = av_get_pix_fmt(spec.pixelFormat.c_str());
      if (encoderFormat == AV_PIX_FMT_NONE) return fail("no pixel format " + spec.pixelFormat);
    }
    result.videoEncoder = codec->name;
    video.codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = video.codec.get();
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = encoderFormat;
    // One tick is one frame, so a frame's number serves directly as its pts.
    c->time_base = AVRational{1, spec.fps};
    c->framerate = AVRational{spec.fps, 1};
    c->gop_size = spec.gop;
    if (result.videoEncoder == "mpeg4") c->max_b_frames = std::clamp(spec.bFrames, 0, 4);
    c->thread_count = 1;
    if (spec.video == VideoCodec::Mjpeg || spec.video == VideoCodec::Mpeg4 ||
        result.videoEncoder == "mpeg4") {
      // Fixed quantiser: the patterns in fixtures must survive.
      c->flags |= AV_CODEC_FLAG_QSCALE;
      // Quality is given in lambda units, so this product asks for quantiser 2. It takes effect
      // through the flag set just above.
      c->global_quality = FF_QP2LAMBDA * 2;
    }
    if (result.videoEncoder == "libx264") {
      av_opt_set(c->priv_data, "preset", "veryfast", 0);
      av_opt_set(c->priv_data, "crf", "18", 0);
    }
    if (result.videoEncoder == "libx265") {
      av_opt_set(c->priv_data, "preset", "veryfast", 0);
      av_opt_set(c->priv_data, "x265-params", "log-level=error", 0);
    }
    // RGB and palette formats hold no YUV, so a matrix tag would be meaningless there and is left
    // out even when asked for.
    if (spec.tagColour && !(av_pix_fmt_desc_get(encoderFormat)->flags &
                            (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)))
      tagColour(c, spec.matrix, fullRange);
    // Each option is tried on the encoder's private settings first, then on the general codec
    // context. This runs after the presets, so a caller can override them, and before opening,
    // when the encoder reads its settings.
    for (const auto& [key, value] : spec.encoderOptions)
      if (av_opt_set(c->priv_data, key.c_str(), value.c_str(), 0) < 0 &&
          av_opt_set(c, key.c_str(), value.c_str(), 0) < 0)
        return fail("the encoder takes no option " + key);
    // Some containers keep the codec's setup data in their own header rather than in the packets.
    // The flag has to be set before the encoder opens, since that is when the setup data is
    // produced.
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) return fail("cannot open the video encoder: " + errorText(r));
    video.stream = avformat_new_stream(oc.get(), nullptr);
    if (!video.stream) return fail("cannot add a video stream");
    video.stream->time_base = c->time_base;
    video.stream->avg_frame_rate = c->framerate;
    // Must follow avcodec_open2, so that the setup data and the values the encoder settled on are
    // copied too.
    avcodec_parameters_from_context(video.stream->codecpar, c);
    if (spec.rotation != 0 || spec.mirror) {
      auto* m = reinterpret_cast<int32_t*>(
          av_stream_new_side_data(video.stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
      if (!m) return fail("cannot add the display matrix");
      av_display_rotation_set(m, spec.rotation);
      if (spec.mirror) av_display_matrix_flip(m, 1, 0);
    }
  }

  // Checked even for a silent movie, so bad sound values fail either way.
  if (spec.channels < 1 || spec.channels > 2 || spec.sampleRate < 8000 || spec.sampleRate > 96000)
    return fail("sound parameters out of range");
  if (spec.container == Container::Adts && hasVideo) return fail("an ADTS file holds sound only");
  const int sampleRate = spec.sampleRate;
  int64_t soundSamples = 0;
  if (hasSound) {
    const bool pcm = spec.container == Container::Avi;
    const AVCodec* codec = avcodec_find_encoder_by_name(pcm ? "pcm_s16le" : "aac");
    if (!codec) return fail("no audio encoder");
    result.audioEncoder = codec->name;
    audio.codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = audio.codec.get();
    c->sample_fmt = pcm ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    c->sample_rate = sampleRate;
    av_channel_layout_default(&c->ch_layout, spec.channels);
    c->bit_rate = pcm ? 0 : 128000;
    c->time_base = AVRational{1, sampleRate};
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) return fail("cannot open the audio encoder: " + errorText(r));
    audio.stream = avformat_new_stream(oc.get(), nullptr);
    if (!audio.stream) return fail("cannot add an audio stream");
    audio.stream->time_base = c->time_base;
    avcodec_parameters_from_context(audio.stream->codecpar, c);
    // With video the length comes from the frame count: 45 frames at 30 fps give 1.5 s, or 66150
    // samples at 44100 Hz. A sound-only file lasts at least 0.05 s.
    const double seconds =
        hasVideo ? static_cast<double>(spec.frames) / spec.fps : std::max(0.05, spec.soundSeconds);
    soundSamples = static_cast<int64_t>(seconds * sampleRate);
  }

  if (!(oc->oformat->flags & AVFMT_NOFILE)) {
    const int r = avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (r < 0) return fail("cannot create the file: " + errorText(r));
  }
  AVDictionary* muxerOptions = nullptr;
  // The image muxer writes one file by that very name rather than a numbered series.
  if (spec.container == Container::Png) av_dict_set(&muxerOptions, "update", "1", 0);
  const int header = avformat_write_header(oc.get(), &muxerOptions);
  // Freed before the result is examined, so success and failure both release the options.
  av_dict_free(&muxerOptions);
  if (int r = header; r < 0)
    return fail("cannot write the header: " + errorText(r));

  std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
  std::string error;

  std::vector<uint8_t> rgb;
  std::vector<uint16_t> rgba;
  std::unique_ptr<SwsContext, SwsCloser> sws;
  Frame vframe;
  const bool palette = encoderFormat == AV_PIX_FMT_PAL8;
  if (hasVideo) {
    if (deep) {
      rgba.resize(static_cast<size_t>(spec.width) * spec.height * 4);
    } else {
      rgb.resize(static_cast<size_t>(spec.width) * spec.height * 3);
    }
    vframe.reset(av_frame_alloc());
    vframe->format = encoderFormat;
    vframe->width = spec.width;
    vframe->height = spec.height;
    if (!palette) {
      // Source and target sizes are equal, so this converts pixel format rather than scaling the
      // picture. RGBA64 is in the machine's own byte order, which matches the uint16_t buffer.
      // Palette output bypasses it and uses toPalette.
      sws.reset(sws_getContext(spec.width, spec.height, deep ? AV_PIX_FMT_RGBA64 : AV_PIX_FMT_RGB24,
                               spec.width, spec.height, encoderFormat, SWS_BICUBIC, nullptr,
                               nullptr, nullptr));
      if (sws) {
        const int* coefficients = sws_getCoefficients(spec.matrix);
        // The input is marked full range, and the output follows fullRange, which MJPEG forces on.
        // Brightness 0 with contrast and saturation at 1 << 16, which is 1.0 in 16.16 fixed point,
        // leaves the levels otherwise unchanged.
        sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, fullRange ? 1 : 0, 0,
                                 1 << 16, 1 << 16);
      }
    }
    if ((!palette && !sws) || av_frame_get_buffer(vframe.get(), 0) < 0)
      return fail("cannot set up the scaler");
  } else {
    video.done = true;
  }
  Frame aframe;
  if (hasSound) {
    aframe.reset(av_frame_alloc());
    aframe->format = audio.codec->sample_fmt;
    aframe->sample_rate = sampleRate;
    av_channel_layout_copy(&aframe->ch_layout, &audio.codec->ch_layout);
    // AAC demands frames of its own fixed size; PCM reports 0 and takes any size, so 1024 is used.
    aframe->nb_samples = audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
    if (av_frame_get_buffer(aframe.get(), 0) < 0) return fail("cannot allocate sound");
  } else {
    audio.done = true;
  }

  while (!video.done || !audio.done) {
    // A tie goes to video. At 30 fps and 44100 Hz with 1024-sample frames, picture 0 goes first,
    // then sound at 0 and 1024, then picture 1, which is due at sample 1470. The done tests come
    // first because a missing track has no codec to read a time base from.
    const bool videoFirst =
        !video.done && (audio.done || av_compare_ts(video.next, video.codec->time_base, audio.next,
                                                    audio.codec->time_base) <= 0);
    if (videoFirst) {
      if (video.next >= spec.frames) {
        if (!send(oc.get(), video, nullptr, pkt.get(), error)) return fail(error);
        video.done = true;
        continue;
      }
      // The encoder may still hold a reference to the last picture's buffer. This gives the frame
      // a fresh buffer in that case, so painting the next picture cannot alter one still waiting
      // to be encoded.
      if (av_frame_make_writable(vframe.get()) < 0) return fail("frame not writable");
      if (deep) {
        // Zero includes alpha, so pixels a deep painter leaves alone are transparent, not opaque
        // black.
        std::fill(rgba.begin(), rgba.end(), 0);
        spec.deepPaint(static_cast<int>(video.next), DeepPicture{rgba.data(), spec.width, spec.height});
        if (palette) {
          if (!toPalette(rgba, spec.width, spec.height, vframe.get()))
            return fail("more than 256 colours for a palette");
        } else {
          const uint8_t* src[1] = {reinterpret_cast<const uint8_t*>(rgba.data())};
          // Four channels of two bytes each make 8 bytes a pixel.
          const int srcStride[1] = {spec.width * 8};
          sws_scale(sws.get(), src, srcStride, 0, spec.height, vframe->data, vframe->linesize);
        }
      } else {
        std::fill(rgb.begin(), rgb.end(), 0);
        paint(static_cast<int>(video.next), Picture{rgb.data(), spec.width, spec.height});
        const uint8_t* src[1] = {rgb.data()};
        const int srcStride[1] = {spec.width * 3};
        sws_scale(sws.get(), src, srcStride, 0, spec.height, vframe->data, vframe->linesize);
      }
      vframe->pts = video.next++;
      if (!send(oc.get(), video, vframe.get(), pkt.get(), error)) return fail(error);
    } else {
      // Tested between frames, so the tone runs on to a whole frame: 44100 samples in frames of
      // 1024 take 44 frames, or 45056 samples.
      if (audio.next >= soundSamples) {
        if (!send(oc.get(), audio, nullptr, pkt.get(), error)) return fail(error);
        audio.done = true;
        continue;
      }
      if (av_frame_make_writable(aframe.get()) < 0) return fail("frame not writable");
      const int n = aframe->nb_samples;
      for (int i = 0; i < n; ++i) {
        // Time comes from the absolute sample number, so the wave continues smoothly from one
        // frame to the next.
        const double t = static_cast<double>(audio.next + i) / sampleRate;
        const float v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * spec.toneHz * t));
        // S16 interleaves its channels in one plane, while the AAC encoder's float format has a
        // plane for each channel. Both carry the same tone, peaking at 0.3 of full scale.
        if (aframe->format == AV_SAMPLE_FMT_S16) {
          auto* s = reinterpret_cast<int16_t*>(aframe->data[0]);
          for (int ch = 0; ch < spec.channels; ++ch)
            s[spec.channels * i + ch] = static_cast<int16_t>(v * 32767.0f);
        } else {
          for (int ch = 0; ch < spec.channels; ++ch) reinterpret_cast<float*>(aframe->data[ch])[i] = v;
        }
      }
      aframe->pts = audio.next;
      audio.next += n;
      if (!send(oc.get(), audio, aframe.get(), pkt.get(), error)) return fail(error);
    }
  }
  // Needs both encoders flushed first. It writes out packets still held for interleaving and
  // whatever the container puts at its end.
  if (int r = av_write_trailer(oc.get()); r < 0)
    return fail("cannot finish the file: " + errorText(r));
  result.ok = true;
  return result;
}

}  // namespace media_writer
