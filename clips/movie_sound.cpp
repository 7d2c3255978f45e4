#include "clips/movie_sound.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <vector>

#include "clips/audio_output.h"
#include "clips/ffmpeg_buffer.h"
#include "clips/ffmpeg_handles.h"
#include "clips/ffmpeg_log.h"

namespace {


// Sound is decoded this far ahead of the movie's position, in movie seconds.
constexpr double kLeadSeconds = 0.2;
// At most this much sound waits for the output, in output seconds.
constexpr int kQueueSeconds = 1;
// Packets read per service, so one tick never reads without end.
constexpr int kMaxPacketsPerService = 256;
// A position this far from the sound's own is a jump: the sound follows it.
constexpr double kJumpSeconds = 0.5;
// Design note: sound outside these rates (the lowest and highest in use) is
// refused like sound that does not decode, and the movie plays silent. The
// resampler builds a filter as long as the rate is above the output's, so a
// header claiming hundreds of megahertz kept a tick busy for seconds; one
// claiming a few hertz made each frame come out thousands of times longer
// (a 20 KB file at 1 Hz took 2 GB).
constexpr int kMinSampleRate = 4000;
constexpr int kMaxSampleRate = 384000;

}  // namespace

struct MovieSound::Impl {
  std::unique_ptr<AVFormatContext, InputCloser> format;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> frame{av_frame_alloc()};
  std::unique_ptr<SwrContext, SwrCloser> swr;
  std::unique_ptr<AudioOutput> output;
  AVStream* stream = nullptr;
  double speed = 1;  // the speed the movie plays at: 1, 2 when fast, another when fitted to a tempo
  // What the resampler was made for: a frame that differs in any of these
  // (streams switch between stereo and mono, or change rate, mid-stream)
  // gets a new one.
  double swrSpeed = 0;
  int swrFormat = -1;
  int swrRate = 0;
  AVChannelLayout swrLayout{};
  std::vector<int16_t> queue;  // interleaved samples waiting for the output
  FfmpegBuffer converted;      // the resampler's output
  size_t queueRead = 0;        // samples of `queue` already taken
  double next = 0;             // movie time of the next sample to queue
  double lastPosition = -1;
  bool positioned = false;
  bool atEnd = false;
  double length = 0;
  uint64_t written = 0;

  double startSeconds() const {
    return stream->start_time == AV_NOPTS_VALUE ? 0.0 : stream->start_time * av_q2d(stream->time_base);
  }
  size_t queuedSamples() const { return queue.size() - queueRead; }
  void dropQueue() {
    queue.clear();
    queueRead = 0;
  }
  ~Impl() { av_channel_layout_uninit(&swrLayout); }
  bool seek(double position);
  bool resamplerFits(const AVFrame& f) const {
    return swr && swrSpeed == speed && swrFormat == f.format && swrRate == f.sample_rate &&
           av_channel_layout_compare(&swrLayout, &f.ch_layout) == 0;
  }
  bool makeResampler(const AVFrame& f);
  void take(const AVFrame& f, double position);
  void pump(double position);
  void flushToOutput();
};

bool MovieSound::Impl::seek(double position) {
  const int64_t ts = static_cast<int64_t>((std::max(0.0, position) + startSeconds()) /
                                          av_q2d(stream->time_base));
  const bool ok = av_seek_frame(format.get(), stream->index, ts, AVSEEK_FLAG_BACKWARD) >= 0;
  avcodec_flush_buffers(codec.get());
  dropQueue();
  next = position;
  atEnd = !ok;
  positioned = ok;
  return ok;
}

bool MovieSound::Impl::makeResampler(const AVFrame& f) {
  if (resamplerFits(f)) return true;
  swr.reset();
  av_channel_layout_uninit(&swrLayout);
  swrSpeed = 0;
  if (f.ch_layout.nb_channels <= 0 || f.sample_rate < kMinSampleRate || f.sample_rate > kMaxSampleRate ||
      f.format < 0)
    return false;
  // A layout that names no channels (an unspecified order) resamples as the
  // default layout of its channel count.
  AVChannelLayout inLayout{};
  if (f.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
    av_channel_layout_default(&inLayout, f.ch_layout.nb_channels);
  else if (av_channel_layout_copy(&inLayout, &f.ch_layout) < 0)
    return false;
  SwrContext* s = nullptr;
  AVChannelLayout outLayout;
  av_channel_layout_default(&outLayout, output->channels());
  // Declaring the input faster than it is makes fast play's sound keep pace
  // with its pictures.
  const int ret = swr_alloc_set_opts2(&s, &outLayout, AV_SAMPLE_FMT_S16, output->sampleRate(),
                                      &inLayout, static_cast<AVSampleFormat>(f.format),
                                      static_cast<int>(std::lround(f.sample_rate * speed)), 0, nullptr);
  av_channel_layout_uninit(&outLayout);
  av_channel_layout_uninit(&inLayout);
  swr.reset(s);
  if (ret < 0 || !swr || swr_init(swr.get()) < 0 ||
      av_channel_layout_copy(&swrLayout, &f.ch_layout) < 0) {
    swr.reset();
    return false;
  }
  swrSpeed = speed;
  swrFormat = f.format;
  swrRate = f.sample_rate;
  return true;
}

void MovieSound::Impl::take(const AVFrame& f, double position) {
  if (f.nb_samples <= 0 || f.sample_rate <= 0 || !f.extended_data) return;
  const int64_t ts = f.best_effort_timestamp;
  const double t =
      ts == AV_NOPTS_VALUE ? next : ts * av_q2d(stream->time_base) - startSeconds();
  const double end = t + static_cast<double>(f.nb_samples) / f.sample_rate;
  next = end;
  if (end <= position) return;  // before the position asked for: not heard
  int skip = 0;
  if (t < position) skip = static_cast<int>((position - t) * f.sample_rate);
  skip = std::clamp(skip, 0, f.nb_samples);
  // The frame is not heard when no resampler takes it; the next frame that
  // differs tries again.
  if (!makeResampler(f)) return;
  const int channels = output->channels();
  const size_t cap = static_cast<size_t>(output->sampleRate()) * kQueueSeconds * channels;
  const int room = swr_get_out_samples(swr.get(), f.nb_samples - skip);
  if (room <= 0) return;
  // The resampler writes into aligned, padded memory of ours, never into the
  // queue itself.
  const int outBytes = av_samples_get_buffer_size(nullptr, channels, room, AV_SAMPLE_FMT_S16, 0);
  if (outBytes <= 0 || !converted.reserve(static_cast<size_t>(outBytes))) return;
  uint8_t* dst[1] = {converted.data()};
  const uint8_t** src = const_cast<const uint8_t**>(f.extended_data);
  std::vector<const uint8_t*> shifted;
  if (skip > 0) {
    const int bytes = av_get_bytes_per_sample(static_cast<AVSampleFormat>(f.format));
    const bool planar = av_sample_fmt_is_planar(static_cast<AVSampleFormat>(f.format));
    const int planes = planar ? f.ch_layout.nb_channels : 1;
    const int step = planar ? bytes : bytes * f.ch_layout.nb_channels;
    for (int p = 0; p < planes; ++p) shifted.push_back(f.extended_data[p] + skip * step);
    src = shifted.data();
  }
  const int got = swr_convert(swr.get(), dst, room, src, f.nb_samples - skip);
  converted.check("sound resampler");
  if (got <= 0) return;
  const auto* out = reinterpret_cast<const int16_t*>(converted.data());
  if (queueRead > 0 && queueRead >= queue.size() / 2) {
    queue.erase(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(queueRead));
    queueRead = 0;
  }
  queue.insert(queue.end(), out, out + static_cast<ptrdiff_t>(std::min(got, room)) * channels);
  // Past the bound the oldest sound goes: it is late by now anyway.
  if (queuedSamples() > cap) queueRead = queue.size() - cap;
}

void MovieSound::Impl::pump(double position) {
  const int channels = output->channels();
  const size_t cap = static_cast<size_t>(output->sampleRate()) * kQueueSeconds * channels;
  const double target = position + kLeadSeconds * speed;
  for (int reads = 0; reads < kMaxPacketsPerService && !atEnd; ++reads) {
    while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
      take(*frame, position);
      av_frame_unref(frame.get());
    }
    if (next >= target || queuedSamples() >= cap) return;
    AVPacket* pkt = packet.get();
    const int r = av_read_frame(format.get(), pkt);
    if (r < 0) {
      avcodec_send_packet(codec.get(), nullptr);
      while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
        take(*frame, position);
        av_frame_unref(frame.get());
      }
      atEnd = true;
      return;
    }
    if (pkt->stream_index == stream->index) avcodec_send_packet(codec.get(), pkt);
    av_packet_unref(pkt);
  }
}

void MovieSound::Impl::flushToOutput() {
  const int channels = output->channels();
  const size_t frames = queuedSamples() / channels;
  if (frames == 0) return;
  const size_t took = output->write(queue.data() + queueRead, frames);
  queueRead += took * channels;
  written += took;
}

MovieSound::MovieSound() = default;
MovieSound::~MovieSound() = default;

void MovieSound::close() { impl_.reset(); }

bool MovieSound::open(const std::string& path, const std::string& formatName) {
  silenceFfmpegLog();
  impl_.reset();
  auto d = std::make_unique<Impl>();
  if (!d->packet || !d->frame) return false;
  AVFormatContext* raw = nullptr;
  const AVInputFormat* known = formatName.empty() ? nullptr : av_find_input_format(formatName.c_str());
  if (!known || openLocalInput(&raw, path, known) < 0) {
    raw = nullptr;  // a failed open frees the context it made
    if (openLocalInput(&raw, path, nullptr) < 0) return false;
  }
  d->format.reset(raw);
  int index = av_find_best_stream(d->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (index < 0 || d->format->streams[index]->codecpar->sample_rate <= 0) {
    if (findStreamInfo(d->format.get()) < 0) return false;
    index = av_find_best_stream(d->format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }
  if (index < 0) return false;
  d->stream = d->format->streams[index];
  for (unsigned i = 0; i < d->format->nb_streams; ++i)
    if (static_cast<int>(i) != index) d->format->streams[i]->discard = AVDISCARD_ALL;
  const AVCodec* codec = avcodec_find_decoder(d->stream->codecpar->codec_id);
  if (!codec) return false;
  d->codec.reset(avcodec_alloc_context3(codec));
  if (!d->codec || avcodec_parameters_to_context(d->codec.get(), d->stream->codecpar) < 0)
    return false;
  d->codec->thread_count = 1;
  if (avcodec_open2(d->codec.get(), codec, nullptr) < 0) return false;
  if (d->codec->sample_rate < kMinSampleRate || d->codec->sample_rate > kMaxSampleRate ||
      d->codec->ch_layout.nb_channels <= 0)
    return false;
  if (d->stream->duration != AV_NOPTS_VALUE && d->stream->duration > 0)
    d->length = d->stream->duration * av_q2d(d->stream->time_base);
  else if (d->format->duration > 0)
    d->length = static_cast<double>(d->format->duration) / AV_TIME_BASE;
  impl_ = std::move(d);
  return true;
}

double MovieSound::duration() const { return impl_ ? impl_->length : 0.0; }
uint64_t MovieSound::framesWritten() const { return impl_ ? impl_->written : 0; }

void MovieSound::silence() {
  if (!impl_) return;
  impl_->dropQueue();
  impl_->positioned = false;
  if (impl_->output) impl_->output->clear();
}

void MovieSound::service(double position, int32_t rate) {
  if (!impl_) return;
  Impl& d = *impl_;
  if (rate <= 0) {
    if (d.positioned || d.queuedSamples()) silence();
    d.lastPosition = -1;
    return;
  }
  // The device is asked for only when the movie first sounds, not for the
  // file check or the thumbnail.
  if (!d.output) d.output = makeAudioOutput();
  d.speed = static_cast<double>(rate) / 0x10000;
  const bool wentBack = d.lastPosition >= 0 && position < d.lastPosition;
  const bool fellBehind = position > d.next + kJumpSeconds;
  armInputDeadline(d.format.get());
  if (!d.positioned || wentBack || fellBehind) d.seek(position);
  d.lastPosition = position;
  d.pump(position);
  d.flushToOutput();
}
