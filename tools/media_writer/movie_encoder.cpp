// Compressed movies through libavformat and libavcodec: the video painted frame
// by frame, the sound a sine tone, interleaved in time order.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <memory>
#include <vector>

#include "clips/ffmpeg_handles.h"
#include "media_writer.h"

namespace media_writer {
namespace {

struct OutputCloser {
  void operator()(AVFormatContext* oc) const {
    if (!(oc->oformat->flags & AVFMT_NOFILE)) avio_closep(&oc->pb);
    avformat_free_context(oc);
  }
};
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;
using Frame = std::unique_ptr<AVFrame, FrameCloser>;

const char* muxerOf(Container c) {
  switch (c) {
    case Container::Avi: return "avi";
    case Container::Mp4: return "mp4";
    case Container::Mov: return "mov";
    case Container::Mkv: return "matroska";
    case Container::Gif: return "gif";
    case Container::M4a: return "ipod";
    case Container::Png: return "image2";
  }
  return "mp4";
}

std::string errorText(int err) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return buf;
}

// One encoded stream and the muxer stream it feeds.
struct Track {
  Codec codec;
  AVStream* stream = nullptr;
  int64_t next = 0;  // pts of the next frame, in the codec's time base
  bool done = false;
};

bool drain(AVFormatContext* oc, Track& t, AVPacket* pkt, std::string& error) {
  for (;;) {
    const int r = avcodec_receive_packet(t.codec.get(), pkt);
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
    if (r < 0) {
      error = "encoder failed: " + errorText(r);
      return false;
    }
    av_packet_rescale_ts(pkt, t.codec->time_base, t.stream->time_base);
    pkt->stream_index = t.stream->index;
    const int w = av_interleaved_write_frame(oc, pkt);
    if (w < 0) {
      error = "cannot write a packet: " + errorText(w);
      return false;
    }
  }
}

bool send(AVFormatContext* oc, Track& t, AVFrame* frame, AVPacket* pkt, std::string& error) {
  const int r = avcodec_send_frame(t.codec.get(), frame);
  if (r < 0) {
    error = "encoder refused a frame: " + errorText(r);
    return false;
  }
  return drain(oc, t, pkt, error);
}

}  // namespace

MovieResult writeMovie(const std::string& path, const MovieSpec& spec, const PaintFn& paint) {
  MovieResult result;
  auto fail = [&](std::string why) {
    result.ok = false;
    result.error = std::move(why);
    return result;
  };
  const bool hasVideo = spec.video != VideoCodec::None;
  const bool hasSound =
      spec.sound && spec.container != Container::Gif && spec.container != Container::Png;
  if (!hasVideo && !hasSound) return fail("neither video nor sound asked for");
  if (hasVideo && (spec.width < 16 || spec.height < 16 || spec.width > 4096 ||
                   spec.height > 4096 || spec.frames < 1 || spec.fps < 1 || spec.fps > 240))
    return fail("video parameters out of range");
  if ((spec.video == VideoCodec::Gif) != (spec.container == Container::Gif))
    return fail("GIF video goes only into a GIF file");
  if ((spec.video == VideoCodec::Png) != (spec.container == Container::Png) ||
      (spec.container == Container::Png && spec.frames != 1))
    return fail("a PNG file holds one PNG picture");

  AVFormatContext* rawOc = nullptr;
  if (avformat_alloc_output_context2(&rawOc, nullptr, muxerOf(spec.container), path.c_str()) < 0 ||
      !rawOc)
    return fail("no muxer for this container");
  std::unique_ptr<AVFormatContext, OutputCloser> oc(rawOc);
  const bool globalHeader = oc->oformat->flags & AVFMT_GLOBALHEADER;

  Track video, audio;
  AVPixelFormat encoderFormat = AV_PIX_FMT_YUV420P;
  if (hasVideo) {
    const AVCodec* codec = nullptr;
    switch (spec.video) {
      case VideoCodec::Mjpeg:
        codec = avcodec_find_encoder_by_name("mjpeg");
        encoderFormat = AV_PIX_FMT_YUVJ420P;
        break;
      case VideoCodec::H264:
        codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) codec = avcodec_find_encoder_by_name("mpeg4");
        break;
      case VideoCodec::Mpeg4:
        codec = avcodec_find_encoder_by_name("mpeg4");
        break;
      case VideoCodec::Gif:
        codec = avcodec_find_encoder_by_name("gif");
        encoderFormat = AV_PIX_FMT_RGB8;
        break;
      case VideoCodec::Png:
        codec = avcodec_find_encoder_by_name("png");
        encoderFormat = AV_PIX_FMT_RGB24;
        break;
      case VideoCodec::None:
        break;
    }
    if (!codec) return fail("no video encoder");
    result.videoEncoder = codec->name;
    video.codec.reset(avcodec_alloc_context3(codec));
    AVCodecContext* c = video.codec.get();
    c->width = spec.width;
    c->height = spec.height;
    c->pix_fmt = encoderFormat;
    c->time_base = AVRational{1, spec.fps};
    c->framerate = AVRational{spec.fps, 1};
    c->gop_size = spec.gop;
    c->thread_count = 1;
    if (spec.video == VideoCodec::Mjpeg || spec.video == VideoCodec::Mpeg4 ||
        result.videoEncoder == "mpeg4") {
      // Fixed quantiser: the patterns in fixtures must survive.
      c->flags |= AV_CODEC_FLAG_QSCALE;
      c->global_quality = FF_QP2LAMBDA * 2;
    }
    if (result.videoEncoder == "libx264") {
      av_opt_set(c->priv_data, "preset", "veryfast", 0);
      av_opt_set(c->priv_data, "crf", "18", 0);
    }
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) return fail("cannot open the video encoder: " + errorText(r));
    video.stream = avformat_new_stream(oc.get(), nullptr);
    if (!video.stream) return fail("cannot add a video stream");
    video.stream->time_base = c->time_base;
    video.stream->avg_frame_rate = c->framerate;
    avcodec_parameters_from_context(video.stream->codecpar, c);
  }

  int sampleRate = 44100;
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
    av_channel_layout_default(&c->ch_layout, 2);
    c->bit_rate = pcm ? 0 : 128000;
    c->time_base = AVRational{1, sampleRate};
    if (globalHeader) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int r = avcodec_open2(c, codec, nullptr);
    if (r < 0) return fail("cannot open the audio encoder: " + errorText(r));
    audio.stream = avformat_new_stream(oc.get(), nullptr);
    if (!audio.stream) return fail("cannot add an audio stream");
    audio.stream->time_base = c->time_base;
    avcodec_parameters_from_context(audio.stream->codecpar, c);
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
  av_dict_free(&muxerOptions);
  if (int r = header; r < 0)
    return fail("cannot write the header: " + errorText(r));

  std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
  std::string error;

  std::vector<uint8_t> rgb;
  std::unique_ptr<SwsContext, SwsCloser> sws;
  Frame vframe;
  if (hasVideo) {
    rgb.resize(static_cast<size_t>(spec.width) * spec.height * 3);
    sws.reset(sws_getContext(spec.width, spec.height, AV_PIX_FMT_RGB24, spec.width, spec.height,
                             encoderFormat, SWS_BICUBIC, nullptr, nullptr, nullptr));
    vframe.reset(av_frame_alloc());
    vframe->format = encoderFormat;
    vframe->width = spec.width;
    vframe->height = spec.height;
    if (!sws || av_frame_get_buffer(vframe.get(), 0) < 0) return fail("cannot set up the scaler");
  } else {
    video.done = true;
  }
  Frame aframe;
  if (hasSound) {
    aframe.reset(av_frame_alloc());
    aframe->format = audio.codec->sample_fmt;
    aframe->sample_rate = sampleRate;
    av_channel_layout_copy(&aframe->ch_layout, &audio.codec->ch_layout);
    aframe->nb_samples = audio.codec->frame_size > 0 ? audio.codec->frame_size : 1024;
    if (av_frame_get_buffer(aframe.get(), 0) < 0) return fail("cannot allocate sound");
  } else {
    audio.done = true;
  }

  while (!video.done || !audio.done) {
    const bool videoFirst =
        !video.done && (audio.done || av_compare_ts(video.next, video.codec->time_base, audio.next,
                                                    audio.codec->time_base) <= 0);
    if (videoFirst) {
      if (video.next >= spec.frames) {
        if (!send(oc.get(), video, nullptr, pkt.get(), error)) return fail(error);
        video.done = true;
        continue;
      }
      std::fill(rgb.begin(), rgb.end(), 0);
      paint(static_cast<int>(video.next), Picture{rgb.data(), spec.width, spec.height});
      if (av_frame_make_writable(vframe.get()) < 0) return fail("frame not writable");
      const uint8_t* src[1] = {rgb.data()};
      const int srcStride[1] = {spec.width * 3};
      sws_scale(sws.get(), src, srcStride, 0, spec.height, vframe->data, vframe->linesize);
      vframe->pts = video.next++;
      if (!send(oc.get(), video, vframe.get(), pkt.get(), error)) return fail(error);
    } else {
      if (audio.next >= soundSamples) {
        if (!send(oc.get(), audio, nullptr, pkt.get(), error)) return fail(error);
        audio.done = true;
        continue;
      }
      if (av_frame_make_writable(aframe.get()) < 0) return fail("frame not writable");
      const int n = aframe->nb_samples;
      for (int i = 0; i < n; ++i) {
        const double t = static_cast<double>(audio.next + i) / sampleRate;
        const float v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * spec.toneHz * t));
        if (aframe->format == AV_SAMPLE_FMT_S16) {
          auto* s = reinterpret_cast<int16_t*>(aframe->data[0]);
          s[2 * i] = s[2 * i + 1] = static_cast<int16_t>(v * 32767.0f);
        } else {
          reinterpret_cast<float*>(aframe->data[0])[i] = v;
          reinterpret_cast<float*>(aframe->data[1])[i] = v;
        }
      }
      aframe->pts = audio.next;
      audio.next += n;
      if (!send(oc.get(), audio, aframe.get(), pkt.get(), error)) return fail(error);
    }
  }
  if (int r = av_write_trailer(oc.get()); r < 0)
    return fail("cannot finish the file: " + errorText(r));
  result.ok = true;
  return result;
}

}  // namespace media_writer
