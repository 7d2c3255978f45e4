/*
 * Encodes pictures and 16-bit sound with the FFmpeg libraries into a file or an SRT or UDP stream.
 * Opening sets up the muxer, the encoders, the I/O and then the header, which needs the streams to
 * be known. A picture is widened row by row, converted to YUV where the codec wants it, encoded
 * and handed to the muxer; sound is gathered into the encoder's frame size and leaves by the same
 * packet loop. Finishing drains the encoders before the trailer, and a failed write makes later
 * writes refuse. Separately, a finished video can be copied packet by packet into a new file with
 * raw sound encoded beside it.
 */
#include "render/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

#include "clips/ffmpeg_handles.h"
#include "clips/ffmpeg_log.h"
#include "render/canvas_pixels.h"

namespace {

std::string ffmpegText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Encoders are found by name because FFmpeg may hold several for one codec, and the options set in
// openVideoEncoder belong to these.
const char* encoderNameOf(VideoCodecChoice codec) {
  switch (codec) {
    case VideoCodecChoice::H264: return "libx264";
    case VideoCodecChoice::Hevc: return "libx265";
    case VideoCodecChoice::ProRes: return "prores_ks";
    case VideoCodecChoice::Hap: return "hap";
    case VideoCodecChoice::Ffv1: return "ffv1";
  }
  return "";
}

// The YUV formats go through the scaler in writePicture; the RGBA and BGR0 ones are filled
// straight from the canvas rows.
AVPixelFormat encoderFormatOf(VideoCodecChoice codec) {
  switch (codec) {
    case VideoCodecChoice::H264:
    case VideoCodecChoice::Hevc: return AV_PIX_FMT_YUV420P;
    case VideoCodecChoice::ProRes: return AV_PIX_FMT_YUV422P10LE;
    case VideoCodecChoice::Hap: return AV_PIX_FMT_RGBA;
    case VideoCodecChoice::Ffv1: return AV_PIX_FMT_BGR0;
  }
  return AV_PIX_FMT_NONE;
}

const char* extensionOf(Container c) {
  switch (c) {
    case Container::Mp4: return ".mp4";
    case Container::Mov: return ".mov";
    case Container::Mkv: return ".mkv";
    case Container::MpegTs: return "MPEG-TS";
  }
  return "";
}

// Freeing the context does not close its I/O, so that comes first. After finish the pointer is
// already null, and nothing is closed twice.
struct OutputCloser {
  void operator()(AVFormatContext* f) const {
    if (!f) return;
    if (f->pb && !(f->oformat->flags & AVFMT_NOFILE)) avio_closep(&f->pb);
    avformat_free_context(f);
  }
};

// The output's I/O: a file by its path alone (never a protocol), or a
// stream on the one protocol its address names.
int openOutputIo(AVFormatContext* f, const std::string& target, bool stream) {
  AVDictionary* opts = nullptr;
  std::string url;
  if (stream) {
    url = target;
    av_dict_set(&opts, "protocol_whitelist", target.starts_with("srt://") ? "srt" : "udp", 0);
  } else {
    // The prefix keeps a colon in the name from being read as a protocol: take:1.mkv stays a file
    // name.
    url = "file:" + target;
    av_dict_set(&opts, "protocol_whitelist", "file", 0);
    // Created afresh, never appended to.
    av_dict_set(&opts, "truncate", "1", 0);
  }
  const int r = avio_open2(&f->pb, url.c_str(), AVIO_FLAG_WRITE, nullptr, &opts);
  av_dict_free(&opts);
  return r;
}

// Sends a frame (null: drains) and writes every packet it gives.
int encodeAndWrite(AVCodecContext* codec, AVFrame* frame, AVStream* stream, AVFormatContext* out,
                   AVPacket* packet) {
  int r = avcodec_send_frame(codec, frame);
  // Draining an encoder that is already drained gives EOF, which counts as done.
  if (r < 0 && !(frame == nullptr && r == AVERROR_EOF)) return r;
  for (;;) {
    r = avcodec_receive_packet(codec, packet);
    // EAGAIN means the encoder wants more pictures or samples before it gives another packet, EOF
    // that it is empty; both end the loop without an error. One frame in may therefore give no
    // packet or several.
    if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return 0;
    if (r < 0) return r;
    // The muxer may have chosen another time base for the stream: at 1/60 for the codec and 1/1000
    // for the stream, time 90 becomes 1500.
    av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
    packet->stream_index = stream->index;
    r = av_interleaved_write_frame(out, packet);
    if (r < 0) return r;
    // Output is buffered, so a failed write may show in the I/O context's error and not in the
    // muxer's result.
    if (out->pb && out->pb->error < 0) return out->pb->error;
  }
}

// The sound stream's encoder: samples arrive in any amounts and leave in the
// encoder's frames.
struct SoundEncoder {
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVFrame, FrameCloser> frame{av_frame_alloc()};
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  AVStream* stream = nullptr;
  SoundSettings settings;
  // Interleaved samples that do not yet fill an encoder frame.
  std::vector<int16_t> pending;
  // Counts sample frames handed to the encoder; with a time base of one over the sample rate it is
  // also the next frame's timestamp.
  int64_t pts = 0;

  bool open(AVFormatContext* out, Container container, const SoundSettings& s, std::string& error) {
    settings = s;
    // Matroska gets lossless FLAC, the other containers AAC. The choice also fixes the sample
    // format, on which sendFrame's copying depends.
    const bool flac = container == Container::Mkv;
    const AVCodec* c = avcodec_find_encoder(flac ? AV_CODEC_ID_FLAC : AV_CODEC_ID_AAC);
    if (!c) {
      error = std::string("this FFmpeg has no ") + (flac ? "flac" : "aac") + " encoder for the sound";
      return false;
    }
    codec.reset(avcodec_alloc_context3(c));
    stream = avformat_new_stream(out, nullptr);
    if (!codec || !stream || !frame || !packet) {
      error = "out of memory";
      return false;
    }
    codec->sample_fmt = flac ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = s.sampleRate;
    av_channel_layout_default(&codec->ch_layout, s.channels);
    codec->time_base = AVRational{1, s.sampleRate};
    if (!flac) codec->bit_rate = 96000 * s.channels;
    // Some containers, MP4 among them, keep the codec's setup in their header and not in the
    // packets. The flag has to be set before the encoder is opened.
    if (out->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    int r = avcodec_open2(codec.get(), c, nullptr);
    if (r >= 0) r = avcodec_parameters_from_context(stream->codecpar, codec.get());
    if (r < 0) {
      error = "the sound encoder refused: " + ffmpegText(r);
      return false;
    }
    // This is a wish: writing the header may replace it, which is why packets are rescaled to the
    // stream's value when written.
    stream->time_base = codec->time_base;
    return true;
  }

  // An encoder that reports 0 takes frames of any length, and 4096 is then used.
  int frameSize() const {
    return codec->frame_size > 0 ? codec->frame_size : 4096;
  }

  // One encoder frame of `n` sample frames from the front of pending.
  int sendFrame(int n, AVFormatContext* out) {
    // A fresh buffer is taken for each frame, since the encoder may still hold a reference to the
    // last one.
    av_frame_unref(frame.get());
    frame->nb_samples = n;
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout);
    int r = av_frame_get_buffer(frame.get(), 0);
    if (r < 0) return r;
    const int ch = settings.channels;
    if (codec->sample_fmt == AV_SAMPLE_FMT_S16) {
      std::memcpy(frame->data[0], pending.data(), static_cast<size_t>(n) * ch * sizeof(int16_t));
    } else {
      // The float format is planar, so the interleaved samples are split into one plane per
      // channel and scaled: 16384 becomes 0.5, -32768 becomes -1.
      for (int c = 0; c < ch; ++c) {
        float* plane = reinterpret_cast<float*>(frame->extended_data[c]);
        for (int i = 0; i < n; ++i) plane[i] = pending[static_cast<size_t>(i * ch + c)] / 32768.0f;
      }
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<ptrdiff_t>(n) * ch);
    frame->pts = pts;
    pts += n;
    return encodeAndWrite(codec.get(), frame.get(), stream, out, packet.get());
  }

  int write(const int16_t* samples, size_t frames, AVFormatContext* out) {
    pending.insert(pending.end(), samples, samples + frames * static_cast<size_t>(settings.channels));
    const size_t size = static_cast<size_t>(frameSize());
    // With frames of 1024, a first call of 800 sends nothing; a second makes 1600 pending, sends
    // 1024 and leaves 576 for later.
    while (pending.size() >= size * static_cast<size_t>(settings.channels)) {
      const int r = sendFrame(static_cast<int>(size), out);
      if (r < 0) return r;
    }
    return 0;
  }

  int drain(AVFormatContext* out) {
    // After write has returned without error less than one full frame is left, so filling up to
    // frameSize only ever adds samples. That silence counts in pts as well.
    const int left = static_cast<int>(pending.size() / static_cast<size_t>(settings.channels));
    if (left > 0) {
      // An encoder that takes no short last frame gets silence to fill it.
      const bool shortOk = codec->codec->capabilities &
                           (AV_CODEC_CAP_SMALL_LAST_FRAME | AV_CODEC_CAP_VARIABLE_FRAME_SIZE);
      const int n = shortOk ? left : frameSize();
      pending.resize(static_cast<size_t>(n) * settings.channels, 0);
      const int r = sendFrame(n, out);
      if (r < 0) return r;
    }
    return encodeAndWrite(codec.get(), nullptr, stream, out, packet.get());
  }

  // Counts what went to the encoder, not what waits in pending; addSoundTrack paces the sound by
  // it.
  double secondsWritten() const { return static_cast<double>(pts) / settings.sampleRate; }
};

}  // namespace

// The streams belong to the muxer context, so the stream pointers here and in the sound encoder
// are valid only as long as it is. Frame and packet are allocated with the object, and open checks
// them before use.
struct VideoFile::Impl {
  std::string target;
  bool stream = false;
  Container container = Container::Mkv;
  VideoSettings settings;
  std::unique_ptr<AVFormatContext, OutputCloser> out;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVFrame, FrameCloser> frame{av_frame_alloc()};
  // The canvas widened to bgr0, for the scaler that makes the codec's YUV.
  std::unique_ptr<AVFrame, FrameCloser> wide{av_frame_alloc()};
  std::unique_ptr<SwsContext, SwsCloser> sws;
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  AVStream* video = nullptr;
  std::unique_ptr<SoundEncoder> sound;
  // Starting at -1 lets index 0 be the first picture; indices may leave gaps but must rise.
  int64_t lastIndex = -1;
  int64_t written = 0;
  bool headerWritten = false;
  bool failed = false;

  // Building the message also marks the output as failed for good, so this is for errors after
  // which no more may be written.
  std::string failure(const std::string& what, int code) {
    failed = true;
    return target + ": " + what + ": " + ffmpegText(code);
  }

  bool open(const SoundSettings* soundSettings, std::string& error);
  bool openVideoEncoder(std::string& error);
};

bool VideoFile::Impl::openVideoEncoder(std::string& error) {
  const char* name = encoderNameOf(settings.codec);
  const AVCodec* c = avcodec_find_encoder_by_name(name);
  if (!c) {
    error = std::string(videoCodecName(settings.codec)) + ": this FFmpeg has no " + name + " encoder";
    return false;
  }
  // Asked before the encoder is opened, so that an unfit pair of codec and container gets a plain
  // message.
  if (!stream && avformat_query_codec(out->oformat, c->id, FF_COMPLIANCE_NORMAL) != 1) {
    error = std::string(videoCodecName(settings.codec)) + " cannot be stored in a " + extensionOf(container) +
            " file";
    return false;
  }
  codec.reset(avcodec_alloc_context3(c));
  if (!codec) {
    error = "out of memory";
    return false;
  }
  AVCodecContext& k = *codec;
  k.width = settings.width;
  k.height = settings.height;
  k.pix_fmt = encoderFormatOf(settings.codec);
  // The time base is one frame's length, so a picture's timestamp is simply its index: at
  // 30000/1001, picture 30 stands at 1.001 s.
  k.time_base = AVRational{settings.rate.den, settings.rate.num};
  k.framerate = AVRational{settings.rate.num, settings.rate.den};
  k.sample_aspect_ratio = AVRational{1, 1};
  const bool yuv = k.pix_fmt == AV_PIX_FMT_YUV420P || k.pix_fmt == AV_PIX_FMT_YUV422P10LE;
  // Design note: the YUV the picture becomes follows the reading rule for
  // untagged clips (BT.709 from 720 lines, BT.601 below), limited range, and
  // says so in its tags, so a player and this program read it back alike.
  const bool hd = settings.height >= 720;
  if (yuv) {
    k.colorspace = hd ? AVCOL_SPC_BT709 : AVCOL_SPC_SMPTE170M;
    k.color_primaries = hd ? AVCOL_PRI_BT709 : AVCOL_PRI_SMPTE170M;
    k.color_trc = hd ? AVCOL_TRC_BT709 : AVCOL_TRC_SMPTE170M;
    k.color_range = AVCOL_RANGE_MPEG;
  }
  // As with the sound, this must be known before the encoder is opened.
  if (out->oformat->flags & AVFMT_GLOBALHEADER) k.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  AVDictionary* opts = nullptr;
  // What goes into the dictionary are the encoder's own options, while key distance and thread
  // count are fields of the context; both must be set before avcodec_open2. The live key distance
  // is rounded down: 2 * 30000 / 1001 gives 59 pictures.
  switch (settings.codec) {
    case VideoCodecChoice::H264:
    case VideoCodecChoice::Hevc: {
      const bool x265 = settings.codec == VideoCodecChoice::Hevc;
      av_dict_set(&opts, "preset", settings.stream ? "ultrafast" : settings.live ? "veryfast" : "medium", 0);
      if (settings.stream) av_dict_set(&opts, "tune", "zerolatency", 0);
      // A lower value means better quality and a larger file. The two encoders' scales differ,
      // hence a default for each.
      av_dict_set_int(&opts, "crf", settings.quality.value_or(x265 ? 22 : 18), 0);
      // libx265 prints its messages itself, past FFmpeg's log, so it is quieted by its own
      // parameter.
      if (x265) av_dict_set(&opts, "x265-params", "log-level=error", 0);
      // A key picture every two seconds: a stream is joined there, and a
      // recording cut short plays from its last one.
      if (settings.live || settings.stream)
        k.gop_size = std::max(1, 2 * settings.rate.num / settings.rate.den);
      break;
    }
    case VideoCodecChoice::ProRes:
      // Here the quality setting picks a ProRes profile and not a rate factor.
      av_dict_set_int(&opts, "profile", settings.quality.value_or(3), 0);
      break;
    case VideoCodecChoice::Hap:
      // The texture is compressed in chunks, one per thread.
      av_dict_set_int(&opts, "chunks", 4, 0);
      // 0 lets FFmpeg choose the number of threads.
      k.thread_count = 0;
      break;
    case VideoCodecChoice::Ffv1:
      av_dict_set(&opts, "level", "3", 0);
      // Makes each picture a key picture, decodable without its neighbours.
      k.gop_size = 1;
      break;
  }
  const int r = avcodec_open2(codec.get(), c, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    error = std::string(videoCodecName(settings.codec)) + ": the encoder refused " + std::to_string(settings.width) +
            " x " + std::to_string(settings.height) + ": " + ffmpegText(r);
    return false;
  }
  // Made after the encoder is open, because opening may produce the setup data that is copied into
  // the stream. It is also made before the sound's stream and so has index 0, the one
  // addSoundTrack reads.
  video = avformat_new_stream(out.get(), nullptr);
  if (!video || avcodec_parameters_from_context(video->codecpar, codec.get()) < 0) {
    error = "out of memory";
    return false;
  }
  video->time_base = k.time_base;
  video->avg_frame_rate = k.framerate;
  video->r_frame_rate = k.framerate;

  frame->format = k.pix_fmt;
  frame->width = k.width;
  frame->height = k.height;
  if (av_frame_get_buffer(frame.get(), 0) < 0) {
    error = "out of memory";
    return false;
  }
  if (yuv) {
    wide->format = AV_PIX_FMT_BGR0;
    wide->width = k.width;
    wide->height = k.height;
    // Both sizes are equal, so only the pixel format changes; for 4:2:0 and 4:2:2 that includes
    // averaging the colour down.
    sws.reset(sws_getContext(k.width, k.height, AV_PIX_FMT_BGR0, k.width, k.height, k.pix_fmt,
                             SWS_BICUBIC | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr));
    if (av_frame_get_buffer(wide.get(), 0) < 0 || !sws) {
      error = "out of memory";
      return false;
    }
    const int* coefficients = sws_getCoefficients(hd ? SWS_CS_ITU709 : SWS_CS_ITU601);
    // Full range in, limited range out, with brightness, contrast and saturation left neutral.
    // Without this call the scaler would use BT.601 weights at any height, against the BT.709 tag
    // of an HD picture.
    sws_setColorspaceDetails(sws.get(), coefficients, 1, coefficients, 0, 0, 1 << 16, 1 << 16);
  }
  return true;
}

bool VideoFile::Impl::open(const SoundSettings* soundSettings, std::string& error) {
  silenceFfmpegLog();
  if (!frame || !wide || !packet) {
    error = "out of memory";
    return false;
  }
  if (const std::string problem = settingsProblem(settings); !problem.empty()) {
    error = problem;
    return false;
  }
  AVFormatContext* raw = nullptr;
  const int made = avformat_alloc_output_context2(&raw, nullptr, containerFormatName(container), nullptr);
  // Owned from here on, so the returns below free the context and close what was opened.
  out.reset(raw);
  if (made < 0 || !out) {
    error = std::string("this FFmpeg cannot write ") + containerFormatName(container);
    return false;
  }
  if (!openVideoEncoder(error)) return false;
  if (soundSettings) {
    sound = std::make_unique<SoundEncoder>();
    if (!sound->open(out.get(), container, *soundSettings, error)) return false;
  }
  // The target is touched only after the encoders have accepted the settings, so a refused codec
  // or size does not empty an existing file.
  const int io = openOutputIo(out.get(), target, stream);
  if (io < 0) {
    error = target + ": cannot be " + (stream ? "opened" : "created") + ": " + ffmpegText(io);
    return false;
  }
  AVDictionary* opts = nullptr;
  // A live output is written so that whatever reached the disk plays: MP4
  // in fragments (a second at most), Matroska in clusters of a second, each
  // flushed as it is written.
  if (settings.live) {
    // The fragment duration is in microseconds and the cluster limit in milliseconds, so both come
    // to one second. The empty index at the front lets a player start without a trailer.
    if (container == Container::Mp4 || container == Container::Mov) {
      av_dict_set(&opts, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
      av_dict_set_int(&opts, "frag_duration", 1000000, 0);
    }
    if (container == Container::Mkv) av_dict_set_int(&opts, "cluster_time_limit", 1000, 0);
    av_dict_set(&opts, "flush_packets", "1", 0);
  }
  const int r = avformat_write_header(out.get(), &opts);
  av_dict_free(&opts);
  if (r < 0) {
    error = target + ": the container refused the streams: " + ffmpegText(r);
    return false;
  }
  headerWritten = true;
  return true;
}

VideoFile::VideoFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
VideoFile::~VideoFile() = default;

std::unique_ptr<VideoFile> VideoFile::openFile(const std::string& path, Container container,
                                               const VideoSettings& video, const SoundSettings* sound,
                                               std::string& error) {
  auto d = std::make_unique<Impl>();
  d->target = path;
  d->container = container;
  d->settings = video;
  if (!d->open(sound, error)) return nullptr;
  return std::unique_ptr<VideoFile>(new VideoFile(std::move(d)));
}

std::unique_ptr<VideoFile> VideoFile::openStream(const std::string& url, const VideoSettings& video,
                                                 const SoundSettings* sound, std::string& error) {
  if (const std::string problem = streamAddressProblem(url); !problem.empty()) {
    error = problem;
    return nullptr;
  }
  auto d = std::make_unique<Impl>();
  d->target = url;
  d->stream = true;
  d->container = Container::MpegTs;
  d->settings = video;
  // Set whatever the caller passed, so that a stream gets the fast preset, low delay and the
  // two-second key distance of the H.264 and HEVC branch.
  d->settings.live = true;
  d->settings.stream = true;
  if (!d->open(sound, error)) return nullptr;
  return std::unique_ptr<VideoFile>(new VideoFile(std::move(d)));
}

// Pictures accepted by the encoder, which may still hold some of them back until finish.
int64_t VideoFile::picturesWritten() const { return impl_->written; }

bool VideoFile::writePicture(const uint16_t* pixels, int pitchBytes, int64_t index, std::string& error) {
  Impl& d = *impl_;
  if (d.failed) {
    error = d.target + ": the output failed before";
    return false;
  }
  // A repeated or earlier index is refused without marking the output as failed, so a later call
  // with a higher index still works.
  if (index <= d.lastIndex) {
    error = d.target + ": frame " + std::to_string(index) + " comes after frame " + std::to_string(d.lastIndex);
    return false;
  }
  // The encoder may keep a reference to the frame of an earlier call. Where it does, this gives
  // the frame a new buffer; writing into the old one would change a picture still waiting to be
  // encoded.
  int r = av_frame_make_writable(d.frame.get());
  if (r < 0) {
    error = d.failure("no memory for a picture", r);
    return false;
  }
  const int w = d.settings.width;
  const int h = d.settings.height;
  // With a scaler the rows go into the wide frame first, otherwise directly into the encoder's.
  AVFrame* into = d.sws ? d.wide.get() : d.frame.get();
  if (d.sws && (r = av_frame_make_writable(into)) < 0) {
    error = d.failure("no memory for a picture", r);
    return false;
  }
  const bool rgba = d.codec->pix_fmt == AV_PIX_FMT_RGBA;
  for (int y = 0; y < h; ++y) {
    const uint16_t* src =
        reinterpret_cast<const uint16_t*>(reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitchBytes);
    // A frame's rows may be padded for alignment, so linesize gives the step and not the width.
    uint8_t* dst = into->data[0] + static_cast<ptrdiff_t>(y) * into->linesize[0];
    if (rgba) canvasRowToRgba(src, w, d.settings.layout, dst);
    else canvasRowToBgr0(src, w, d.settings.layout, dst);
  }
  if (d.sws) sws_scale(d.sws.get(), d.wide->data, d.wide->linesize, 0, h, d.frame->data, d.frame->linesize);
  d.frame->pts = index;
  r = encodeAndWrite(d.codec.get(), d.frame.get(), d.video, d.out.get(), d.packet.get());
  if (r < 0) {
    error = d.failure(d.stream ? "cannot be sent" : "cannot be written", r);
    return false;
  }
  // Moved on only after success, so a failed picture is not counted.
  d.lastIndex = index;
  ++d.written;
  return true;
}

bool VideoFile::writeSound(const int16_t* samples, size_t frames, std::string& error) {
  Impl& d = *impl_;
  // Without a sound track the samples are ignored and the call succeeds, even after a failure of
  // the pictures.
  if (!d.sound || frames == 0) return true;
  if (d.failed) {
    error = d.target + ": the output failed before";
    return false;
  }
  const int r = d.sound->write(samples, frames, d.out.get());
  if (r < 0) {
    error = d.failure(d.stream ? "cannot be sent" : "cannot be written", r);
    return false;
  }
  return true;
}

bool VideoFile::finish(std::string& error) {
  Impl& d = *impl_;
  if (d.failed || !d.headerWritten) {
    error = d.target + ": the output failed before";
    return false;
  }
  // The order matters: packets still inside the encoders must reach the muxer before the trailer
  // closes the file's index.
  int r = encodeAndWrite(d.codec.get(), nullptr, d.video, d.out.get(), d.packet.get());
  if (r >= 0 && d.sound) r = d.sound->drain(d.out.get());
  if (r >= 0) r = av_write_trailer(d.out.get());
  // Makes a second call to finish fail instead of writing another trailer.
  d.headerWritten = false;
  // Flushing forces out the buffered bytes, so a full disk is noticed here and not lost.
  if (r >= 0 && d.out->pb) {
    avio_flush(d.out->pb);
    if (d.out->pb->error < 0) r = d.out->pb->error;
  }
  // The I/O is closed even after an error, and closing may report one of its own; the earlier
  // error is the one told.
  const int closed = d.out->pb && !(d.out->oformat->flags & AVFMT_NOFILE) ? avio_closep(&d.out->pb) : 0;
  if (r >= 0 && closed < 0) r = closed;
  if (r < 0) {
    error = d.failure("cannot be finished", r);
    return false;
  }
  return true;
}

std::string streamAddressProblem(const std::string& url) {
  const bool srt = url.starts_with("srt://");
  const bool udp = url.starts_with("udp://");
  if (!srt && !udp) return "--stream takes an srt:// or udp:// address, not " + url;
  // Both prefixes are six characters long.
  const std::string rest = url.substr(6);
  const size_t colon = rest.find(':');
  const size_t end = rest.find_first_of("?/");
  if (colon == std::string::npos || colon == 0 || (end != std::string::npos && colon > end) ||
      colon + 1 >= std::min(rest.size(), end))
    return "--stream " + url + ": the address needs a host and a port (srt://HOST:PORT)";
  return {};
}

bool encoderAvailable(VideoCodecChoice codec) {
  return avcodec_find_encoder_by_name(encoderNameOf(codec)) != nullptr;
}

bool addSoundTrack(const std::string& videoPath, const std::string& pcmPath, const std::string& outPath,
                   Container container, const SoundSettings& sound, std::string& error) {
  silenceFfmpegLog();
  AVFormatContext* rawIn = nullptr;
  AVDictionary* inOpts = nullptr;
  av_dict_set(&inOpts, "protocol_whitelist", "file", 0);
  // FFmpeg's mov reader handles MP4 and MOV alike, so two formats cover the files.
  int r = avformat_open_input(&rawIn, ("file:" + videoPath).c_str(),
                              av_find_input_format(container == Container::Mkv ? "matroska" : "mov"), &inOpts);
  av_dict_free(&inOpts);
  if (r < 0) {
    error = videoPath + ": cannot be read back: " + ffmpegText(r);
    return false;
  }
  struct InClose {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
  };
  std::unique_ptr<AVFormatContext, InClose> in(rawIn);
  if ((r = avformat_find_stream_info(in.get(), nullptr)) < 0 || in->nb_streams < 1) {
    error = videoPath + ": cannot be read back: " + ffmpegText(r);
    return false;
  }
  std::FILE* pcm = std::fopen(pcmPath.c_str(), "rb");
  if (!pcm) {
    error = pcmPath + ": cannot be read back: " + std::strerror(errno);
    return false;
  }
  struct FileClose {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, FileClose> pcmFile(pcm);

  AVFormatContext* rawOut = nullptr;
  avformat_alloc_output_context2(&rawOut, nullptr, containerFormatName(container), nullptr);
  std::unique_ptr<AVFormatContext, OutputCloser> out(rawOut);
  if (!out) {
    error = "out of memory";
    return false;
  }
  // Only the first stream is copied; packets of others are skipped in the loop below.
  AVStream* inVideo = in->streams[0];
  AVStream* video = avformat_new_stream(out.get(), nullptr);
  if (!video || avcodec_parameters_copy(video->codecpar, inVideo->codecpar) < 0) {
    error = "out of memory";
    return false;
  }
  // The tag read from the input belongs to that file; 0 lets the muxer choose one that suits the
  // output.
  video->codecpar->codec_tag = 0;
  video->time_base = inVideo->time_base;
  video->avg_frame_rate = inVideo->avg_frame_rate;
  video->r_frame_rate = inVideo->r_frame_rate;
  SoundEncoder encoder;
  if (!encoder.open(out.get(), container, sound, error)) return false;
  if ((r = openOutputIo(out.get(), outPath, false)) < 0) {
    error = outPath + ": cannot be created: " + ffmpegText(r);
    return false;
  }
  if ((r = avformat_write_header(out.get(), nullptr)) < 0) {
    error = outPath + ": the container refused the streams: " + ffmpegText(r);
    return false;
  }
  std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
  // Holds one encoder frame of interleaved samples, read from the raw file as they are.
  std::vector<int16_t> chunk(static_cast<size_t>(encoder.frameSize()) * sound.channels);
  bool pcmLeft = true;
  // The sound is encoded half a second ahead of the pictures copied, so the
  // muxer interleaves the two closely.
  auto soundUpTo = [&](double seconds) -> int {
    // For a picture at 2.0 s the caller passes 2.5, and frames are encoded until that much is
    // written or the raw file ends.
    while (pcmLeft && encoder.secondsWritten() < seconds) {
      const size_t got = std::fread(chunk.data(), sizeof(int16_t) * sound.channels,
                                    static_cast<size_t>(encoder.frameSize()), pcmFile.get());
      if (got == 0) {
        pcmLeft = false;
        break;
      }
      const int w = encoder.write(chunk.data(), got, out.get());
      if (w < 0) return w;
    }
    return 0;
  };
  while ((r = av_read_frame(in.get(), packet.get())) >= 0) {
    if (packet->stream_index != 0) {
      av_packet_unref(packet.get());
      continue;
    }
    // Decoding time is preferred because packets are stored in that order, while display times
    // jump back and forth when pictures are reordered.
    const int64_t at = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    const double seconds = at == AV_NOPTS_VALUE ? 0 : at * av_q2d(inVideo->time_base);
    if ((r = soundUpTo(seconds + 0.5)) < 0) break;
    av_packet_rescale_ts(packet.get(), inVideo->time_base, video->time_base);
    packet->stream_index = video->index;
    // The byte position was that in the input file and means nothing in the new one.
    packet->pos = -1;
    r = av_interleaved_write_frame(out.get(), packet.get());
    if (r < 0 || (out->pb->error < 0 && (r = out->pb->error) < 0)) break;
  }
  // The end of the input is the normal way out of the loop; other negative values are real errors
  // and skip the steps below.
  if (r == AVERROR_EOF) r = 0;
  // A time beyond any recording takes in all the remaining sound, also where it outlasts the
  // pictures.
  if (r >= 0) r = soundUpTo(1e18);
  if (r >= 0) r = encoder.drain(out.get());
  if (r >= 0) r = av_write_trailer(out.get());
  if (r >= 0) {
    avio_flush(out->pb);
    if (out->pb->error < 0) r = out->pb->error;
  }
  // Closed on failure too; the pointer becomes null, so the context's deleter does not close it
  // again.
  const int closed = avio_closep(&out->pb);
  if (r >= 0 && closed < 0) r = closed;
  if (r < 0) {
    error = outPath + ": cannot be written: " + ffmpegText(r);
    return false;
  }
  return true;
}
