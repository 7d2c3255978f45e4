#include "clips/movie_length.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "clips/ffmpeg_handles.h"

namespace {

// Packets one tail may take to read: a group of pictures of a camera's or an
// encoder's (a key frame every 250) with its sound many times over, and a
// bound on a file that cannot seek near its end.
constexpr int kMaxTailPackets = 1 << 14;

}  // namespace

double lengthFromLastPackets(const std::string& path, const AVInputFormat* format, int streamIndex,
                             double frameSeconds) {
  AVFormatContext* raw = nullptr;
  if (openLocalInput(&raw, path, format) < 0) return 0;
  std::unique_ptr<AVFormatContext, InputCloser> fmt(raw);
  if (streamIndex < 0 || streamIndex >= static_cast<int>(fmt->nb_streams)) return 0;
  AVStream* st = fmt->streams[streamIndex];
  if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  if (!fmt->pb || !(fmt->pb->seekable & AVIO_SEEKABLE_NORMAL)) return 0;
  const AVRational tb = st->time_base;
  if (tb.num <= 0 || tb.den <= 0) return 0;
  for (unsigned i = 0; i < fmt->nb_streams; ++i)
    if (static_cast<int>(i) != streamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;

  // Past any believable end, in the stream's own units, without overflow in
  // the demuxers' arithmetic.
  const int64_t past = av_rescale_q(static_cast<int64_t>(kMaxLearntSeconds * 4) * AV_TIME_BASE, AV_TIME_BASE_Q, tb);
  armInputDeadline(fmt.get());
  if (av_seek_frame(fmt.get(), streamIndex, past, AVSEEK_FLAG_BACKWARD) < 0) return 0;

  std::unique_ptr<AVPacket, PacketCloser> pkt(av_packet_alloc());
  if (!pkt) return 0;
  const double frameTicks = std::max(frameSeconds, 0.0) / av_q2d(tb);
  double end = -std::numeric_limits<double>::infinity();
  bool atEnd = false;
  for (int reads = 0; reads < kMaxTailPackets; ++reads) {
    armInputDeadline(fmt.get());
    const int r = av_read_frame(fmt.get(), pkt.get());
    if (r == AVERROR_EXIT) return 0;  // stalled: not the end
    if (r < 0) {
      // The end, or damage the reader stops at all the same when it plays.
      atEnd = true;
      break;
    }
    if (pkt->stream_index == streamIndex && pkt->pts != AV_NOPTS_VALUE) {
      const double until = static_cast<double>(pkt->pts) +
                           (pkt->duration > 0 ? static_cast<double>(pkt->duration) : frameTicks);
      end = std::max(end, until);
    }
    av_packet_unref(pkt.get());
  }
  if (!atEnd || !std::isfinite(end)) return 0;
  const double start = st->start_time == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(st->start_time);
  const double seconds = (end - start) * av_q2d(tb);
  if (!std::isfinite(seconds) || seconds <= 0 || seconds > kMaxLearntSeconds) return 0;
  return seconds;
}
