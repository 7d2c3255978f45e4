#include "clips/movie_clip.h"
#include "clips/file_extension.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

#include "clips/clip_preparer.h"
#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "clips/decode_ring.h"
#include "clips/ffmpeg_handles.h"
#include "clips/ffmpeg_log.h"
#include "clips/movie_length.h"
#include "clips/movie_sound.h"
#include "clips/picture_scaler.h"
#include "pixels/pixel_layout.h"

// Design note: sources of 1280 x 720 and more decode on frame threads, one
// for each 960 x 540 of the picture (two at 720p, four at 1080p, sixteen at
// 2160p), never more than the decode workers (--threads): a 4K HEVC picture
// keeps a core busy for longer than a display frame, so one channel needs
// several pictures in flight at once to keep its rate.
int movieDecoderThreads(int width, int height) {
  const int64_t area = static_cast<int64_t>(std::max(width, 0)) * std::max(height, 0);
  if (area < 1280 * 720) return 1;
  const int wanted = static_cast<int>((area + 960 * 540 - 1) / (960 * 540));
  return std::clamp(wanted, 1, std::max(1, DecodeWorkers::instance().threadCount()));
}

namespace {


// One decoded picture, already scaled into the buffer's size and layout.
struct Picture {
  double t = 0;  // seconds from the movie's start
  std::vector<uint16_t> pixels;
};
using Run = std::deque<Picture>;

// Packets read for one picture at most: garbage or a stream without pictures
// cannot keep a tick busy without end.
constexpr int kMaxPacketsPerPicture = 4096;
// A packet budget that stands for no bound: the run decoded ahead is finished
// at once when the shown run ran out before it was done.
constexpr int kAllPackets = 1 << 16;
// Packets that show after the end of the run decoded ahead wait this many at
// most for a packet that shows before it and may need them as references.
constexpr size_t kMaxHeldPackets = 16;
// A jump ahead by more than this re-positions instead of decoding through.
constexpr double kForwardDecodeSeconds = 2.0;
constexpr double kEps = 1e-6;

}  // namespace

// Design note: the movie keeps its time as a position anchored on the clock
// (position and clock reading at the last rate change or jump); the rate is
// a 16.16 fixed-point number. The tick computes the position; the decoding
// side (produce, on a decode worker or on the tick when it waits) makes the
// picture for a position, and every decoded picture is scaled once into the
// buffer's format and kept in a bounded run of consecutive pictures. Forward play only appends to the
// run; reverse play shows pictures from it, and decodes the run before it
// spread evenly over the ticks that show the current run (earlierPace), so it
// never decodes a group of pictures per shown picture, a tick decodes about
// one packet while the movie moves a picture a tick, and its memory stays
// within two runs of runFramesFor(canvas) pictures.
struct MovieClip::Player final : RingSource {
  // Tick only: the time, and what the tick learnt of the pictures it took.
  int32_t rate = 0;
  double scale = 1.0;  // of the rate: a clip fitted to the tempo
  uint32_t anchorMs = 0;
  double anchorPos = 0;
  double tickDuration = 0;  // seconds; 0 until known
  bool lengthLearnt = false;  // the length came from the file's last packets
  bool endKnown = false;    // a picture with none after it was taken
  double endT = 0;          // its time
  double latestT = 0;       // the latest picture time taken
  bool hasBuffer = false;   // a picture movie: the tick draws from the ring

  // Set at open, then read by both sides.
  double duration = 0;  // seconds from the header (or learnt); 0 when unknown
  std::thread::id openedOn;
  const AVInputFormat* demuxer = nullptr;  // the one that read the file

  // Design note: a movie with pictures opens its sound's demuxer and decoder
  // only on the first tick that needs sound after the tick that showed its
  // first picture, so a press shows a picture without waiting for the sound,
  // and the file check and the thumbnail never open it. The sound then starts
  // at the movie's position of that tick, in step with the pictures.
  // Tick only.
  MovieSound sound;
  bool hasSound = false;      // the sound is open and follows the movie
  bool soundWaiting = false;  // the file has sound not opened yet
  bool serviced = false;      // a tick has run since the file was opened
  std::string formatName;     // the demuxer that read the file, for the sound

  // Video: the path, stream, frame time and layout are set at open; the rest
  // belongs to the decoding side (one thread at a time, never the tick
  // while a ring exists).
  std::string path;
  std::unique_ptr<AVFormatContext, InputCloser> format;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> frame{av_frame_alloc()};
  PictureScaler scaler;
  int streamIndex = -1;
  double frameSeconds = 1.0 / 25;
  bool draining = false;
  bool fresh = true;  // nothing read since the file was opened
  PixelLayout layout = PixelLayout::Rgb565;
  const CanvasSize canvas = canvasSize();  // every picture is scaled to it
  const size_t maxRunFrames = runFramesFor(canvas);

  Run run;                  // consecutive pictures, oldest first
  bool runFromStart = false;  // run.front() is the movie's first picture
  bool runToEnd = false;      // no picture follows run.back()
  bool decoderFollowsRun = false;

  Run earlier;  // reverse: the pictures before the run, or the movie's tail
  bool earlierStarted = false;
  bool earlierDone = false;
  bool earlierIsTail = false;
  double earlierEnd = 0;
  // The feed of the run decoded ahead: packets read but not sent yet.
  std::vector<std::unique_ptr<AVPacket, PacketCloser>> held;  // show at or after its end
  std::deque<std::unique_ptr<AVPacket, PacketCloser>> queued;  // to be decoded, in order
  bool earlierFed = false;   // no packet it needs is left to read
  bool drainSent = false;    // the decoder was told the feed is over
  bool earlierPaced = false;  // earlierKeyT is known
  double earlierKeyT = 0;    // the time of its first packet
  int earlierSent = 0;       // packets decoded for it so far
  int earlierAfter = 0;      // packets read for it that show at or after its end
  double lastReversePos = -1;  // the position of the last reverse tick

  // The loop point held ready: the movie's first pictures, kept while the
  // movie plays, answer the positions before headNextT whenever the run does
  // not (the loop back to the start, a press again), while the decoder seeks
  // back and catches up behind them (continueBehindHead).
  Run head;
  size_t headWanted = 0;      // pictures the head holds once complete; 0 keeps none
  bool headComplete = false;
  double headNextT = 0;       // the first picture after the head
  bool headFillOk = false;    // the decoder runs on from the movie's start, no picture missed
  bool continuing = false;    // the decoder seeked to the start and catches up to headNextT
  double continuedT = -1;     // the last picture it decoded on the way
  int headSteps = 0;          // steps answered from the head since it took over
  long headShown = -1;        // the head's picture produce answers with, -1 when the run's

  std::vector<std::vector<uint16_t>> pool;
  long shownIndex = -1;  // the run's picture show() chose, -1 when none
  uint64_t decodes = 0;
  int decodedWidth = 0;  // of the last picture the decoder gave
  uint64_t seeks = 0;

  Produced produce(double target, int direction, PixelFrame& out) override;

  AVStream* stream() const { return format->streams[streamIndex]; }
  // A timestamp of the video stream in seconds from the movie's start.
  double secondsOf(int64_t ts) const {
    const AVStream* st = stream();
    const int64_t start = st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time;
    return static_cast<double>(ts - start) * av_q2d(st->time_base);
  }

  double position(uint32_t nowMs) const {
    const uint32_t elapsed = nowMs - anchorMs;
    return anchorPos + elapsed * 0.001 * (static_cast<double>(rate) / kPreferredRate) * scale;
  }
  void anchor(double pos, uint32_t nowMs) {
    anchorPos = pos;
    anchorMs = nowMs;
  }

  std::vector<uint16_t> takeBuffer() {
    if (pool.empty()) return std::vector<uint16_t>(canvas.pixels());
    std::vector<uint16_t> b = std::move(pool.back());
    pool.pop_back();
    return b;
  }
  void recycle(Run& r) {
    for (Picture& p : r) pool.push_back(std::move(p.pixels));
    r.clear();
  }
  void append(Run& r, Picture&& p) {
    r.push_back(std::move(p));
    if (r.size() > maxRunFrames) {
      pool.push_back(std::move(r.front().pixels));
      r.pop_front();
      if (&r == &run) runFromStart = false;
    }
  }

  bool openVideo();
  bool seekVideo(double t);
  // Pending: the packet budget ran out before a picture came.
  enum class Step { Picture, End, Failed, Pending };
  // Takes the picture the decoder has ready; Pending when it wants a packet.
  Step receiveOne(Picture& out);
  Step decodeOne(Picture& out, int* packetBudget = nullptr);
  // The next picture of the forward run; false at its end (runToEnd) or when
  // the decoder lost its place (it no longer follows the run).
  bool decodeForward(Picture& out);
  void refill(double pos);
  void resume();
  void forwardTo(double pos);
  void backwardTo(double pos);
  void stepEarlier(int packetBudget);
  // False when the read stalled past its deadline.
  bool readEarlier(bool tail, double end);
  // Design note: the read deadline is armed for each read and seek, never
  // for a whole decoding step: a step may decode a whole group of 1080p
  // pictures (a wrap to the end, a refill) for longer than the deadline, and
  // a read cut off by it is not the movie's end. A read that stalls fails the
  // step; the next step starts again from what the run holds.
  // The next packet, against its own read deadline: AVERROR_EXIT when the read
  // stalled, AVERROR_EOF at the end, as av_read_frame.
  int readPacket(AVPacket* pkt) {
    armInputDeadline(format.get());
    return av_read_frame(format.get(), pkt);
  }
  int earlierPace(double pos);
  void show(double pos);
  // A kept picture into out, row by row at its pitch; false when out cannot
  // be locked or is smaller than the canvas.
  bool copyOut(const Picture& p, PixelFrame& out) const;
  // Copies a picture decoded on from the movie's start into the head.
  void keepHead(const Picture& p);
  void dropHead() {
    recycle(head);
    headComplete = false;
    headFillOk = false;
  }
  // Whether the head answers pos going forwards and the run should not.
  bool headServes(double pos) const;
  void serveHead(double pos);
  // The decoder's work behind the head, paced over the head's steps left.
  void continueBehindHead();
  // Decodes the rest of the way to headNextT at once.
  void finishContinuation();
  // Before the movie plays: decodes on until the head is complete.
  void fillHead();
  size_t headBytes() const { return headWanted * canvas.frameBytes(); }
};

namespace {

// Design note: probing a file runs every demuxer's test over its first bytes,
// a sizeable part of a press's work. For the containers whose header is
// strict (the MP4 and QuickTime family, Matroska) the name's extension picks
// the demuxer to try first; a file it does not open, whatever its name says,
// is probed as usual, so a misnamed file still opens.
const AVInputFormat* demuxerByName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return nullptr;
  const std::string ext = asciiLower(path.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, const char*>, 8> kStrict = {{
      {"mp4", "mov"}, {"m4v", "mov"}, {"m4a", "mov"}, {"mov", "mov"}, {"3gp", "mov"},
      {"qt", "mov"}, {"mkv", "matroska"}, {"webm", "matroska"}}};
  for (const auto& [e, name] : kStrict)
    if (ext == e) return av_find_input_format(name);
  return nullptr;
}

// Design note: skipping the in-loop deblocking was measured on show-like
// H.264 (1080p60 and 480p30, a key frame every 250 pictures,
// fitted_decode_bench): on every picture it loses 8.7 and 5.4 dB against the
// source at 320 x 240 for a 0.83x and 0.86x decode time, on pictures no
// other refers to nothing for 0.99x; neither is kept.
// VELMORA_FRAME_THREADS=0 keeps every decoder on one thread: the
// ThreadSanitizer pass runs so as well, as it cannot see inside FFmpeg's
// frame threads and would otherwise miss what our own threads do there.
void threadDecoder(AVCodecContext& c) {
  static const bool frameThreads = [] {
    const char* env = std::getenv("VELMORA_FRAME_THREADS");
    return !(env && std::string_view(env) == "0");
  }();
  if (!frameThreads) return;
  const int threads = movieDecoderThreads(c.width, c.height);
  if (threads > 1) {
    c.thread_count = threads;
    c.thread_type = FF_THREAD_FRAME;
  }
}

// Design note: the head covers a seek and a key frame at the source's size
// and the pictures decoded again after them: half a second for sources of
// 1280 x 720 and more (a 1080p H.264 key frame and the ten pictures after it
// take 79 .. 97 ms on one core, three channels share two), a quarter below.
// At 320 x 240 that is 4.6 MB for a 1080p60 movie, 2.3 MB at 30 pictures a
// second; the figure grows with the picture's area at a larger canvas.
size_t headPictures(int width, int height, double frameSeconds) {
  const double seconds = static_cast<int64_t>(width) * height >= 1280 * 720 ? 0.5 : 0.25;
  return static_cast<size_t>(std::clamp(std::ceil(seconds / frameSeconds - 1e-9), 1.0, 64.0));
}

}  // namespace

bool MovieClip::Player::openVideo() {
  AVFormatContext* raw = nullptr;
  if (const AVInputFormat* guess = demuxerByName(path)) {
    if (openLocalInput(&raw, path, guess) >= 0) {
      format.reset(raw);
      return true;
    }
    raw = nullptr;  // freed by the failed open
  }
  if (openLocalInput(&raw, path, nullptr) < 0) return false;
  format.reset(raw);
  return true;
}

bool MovieClip::Player::seekVideo(double t) {
  fresh = false;
  ++seeks;
  headFillOk = false;
  continuing = false;
  AVStream* st = stream();
  const double start = st->start_time == AV_NOPTS_VALUE ? 0.0 : st->start_time * av_q2d(st->time_base);
  const auto ts = static_cast<int64_t>((std::max(0.0, t) + start) / av_q2d(st->time_base));
  armInputDeadline(format.get());
  bool ok = av_seek_frame(format.get(), streamIndex, ts, AVSEEK_FLAG_BACKWARD) >= 0;
  if (!ok && t <= frameSeconds) {
    // Some demuxers (piped images) cannot seek; reopening is their rewind.
    std::unique_ptr<AVFormatContext, InputCloser> old = std::move(format);
    ok = openVideo() && static_cast<int>(format->nb_streams) > streamIndex;
    if (ok)
      for (unsigned i = 0; i < format->nb_streams; ++i)
        if (static_cast<int>(i) != streamIndex) format->streams[i]->discard = AVDISCARD_ALL;
    if (!ok) format = std::move(old);
  }
  avcodec_flush_buffers(codec.get());
  draining = false;
  return ok;
}

MovieClip::Player::Step MovieClip::Player::receiveOne(Picture& out) {
  const int r = avcodec_receive_frame(codec.get(), frame.get());
  if (r == AVERROR_EOF) return Step::End;
  if (r == AVERROR(EAGAIN)) return Step::Pending;
  if (r < 0) return Step::Failed;
  ++decodes;
  const AVFrame& f = *frame;
  decodedWidth = f.width;
  const int64_t ts = f.best_effort_timestamp;
  out.t = ts == AV_NOPTS_VALUE ? (run.empty() ? 0.0 : run.back().t + frameSeconds) : secondsOf(ts);
  out.pixels = takeBuffer();
  const bool scaled = scaler.scale(
      f, layout == PixelLayout::Rgb555 ? PictureScaler::Target::Rgb555 : PictureScaler::Target::Rgb565,
      canvas.width, canvas.height, reinterpret_cast<uint8_t*>(out.pixels.data()), canvas.width * 2);
  if (!scaled) {
    pool.push_back(std::move(out.pixels));
    av_frame_unref(frame.get());
    return Step::Failed;
  }
  av_frame_unref(frame.get());
  return Step::Picture;
}

MovieClip::Player::Step MovieClip::Player::decodeOne(Picture& out, int* packetBudget) {
  for (int reads = 0; reads < kMaxPacketsPerPicture; ++reads) {
    const Step s = receiveOne(out);
    if (s != Step::Pending) return s;
    if (draining) return Step::End;
    if (packetBudget && *packetBudget <= 0) return Step::Pending;
    AVPacket* pkt = packet.get();
    const int r = readPacket(pkt);
    if (r == AVERROR_EXIT) return Step::Failed;  // stalled: not the movie's end
    if (r < 0) {
      avcodec_send_packet(codec.get(), nullptr);
      draining = true;
      continue;
    }
    if (pkt->stream_index == streamIndex) {
      avcodec_send_packet(codec.get(), pkt);
      if (packetBudget) --*packetBudget;
    }
    av_packet_unref(pkt);
  }
  return Step::Failed;
}

bool MovieClip::Player::decodeForward(Picture& out) {
  const Step s = decodeOne(out);
  if (s == Step::Picture) return true;
  runToEnd = s == Step::End;
  if (!runToEnd) decoderFollowsRun = false;
  // A movie that ends before its head would be complete loops from its run.
  if (headFillOk && !headComplete) dropHead();
  return false;
}

void MovieClip::Player::refill(double pos) {
  recycle(run);
  // The decoder leaves the feed of the run decoded ahead: it starts afresh.
  earlierStarted = false;
  runToEnd = false;
  runFromStart = false;
  // A file just opened is at its start already.
  decoderFollowsRun = (fresh && pos <= frameSeconds * 0.5) || seekVideo(pos);
  fresh = false;
  if (!decoderFollowsRun) return;
  // From the start, the head fills as the run does (unless it is complete).
  if (pos <= frameSeconds * 0.5 && !headComplete) {
    recycle(head);
    headFillOk = true;
  }
  bool first = true;
  for (;;) {
    Picture p;
    if (!decodeForward(p)) return;
    if (first) runFromStart = p.t <= frameSeconds * 0.5;
    first = false;
    keepHead(p);
    // The picture at pos, or the first after it, ends the search.
    const bool done = p.t >= pos - kEps;
    append(run, std::move(p));
    if (done) return;
  }
}

void MovieClip::Player::resume() {
  const double last = run.back().t;
  earlierStarted = false;
  decoderFollowsRun = seekVideo(last);
  if (!decoderFollowsRun) return;
  for (;;) {
    Picture p;
    if (!decodeForward(p)) return;
    if (p.t > last + kEps) {
      append(run, std::move(p));
      return;
    }
    pool.push_back(std::move(p.pixels));
  }
}

void MovieClip::Player::forwardTo(double pos) {
  headShown = -1;
  if (headServes(pos)) {
    serveHead(pos);
    return;
  }
  headSteps = 0;
  if (continuing) finishContinuation();
  if (run.empty() || pos + kEps < run.front().t ||
      (!runToEnd && pos > run.back().t + kForwardDecodeSeconds)) {
    refill(pos);
  } else if (pos >= run.back().t && !runToEnd) {
    if (!decoderFollowsRun) resume();
    while (decoderFollowsRun && !runToEnd && run.back().t <= pos) {
      Picture p;
      if (!decodeForward(p)) continue;
      keepHead(p);
      append(run, std::move(p));
    }
  }
  show(pos);
}

// Design note: the run decoded ahead stops exactly where the shown run begins.
// A packet that shows at or after that end is held back; it is decoded only
// when a later packet shows before the end (it may be that packet's
// reference). Once a packet decodes at or after the end, no later packet can
// show before it (a picture never shows before it decodes), so the held ones
// are dropped and the decoder is drained. The pictures the decoder keeps back
// for reordering then come out without decoding the next group's key frame
// and the pictures after it.
bool MovieClip::Player::readEarlier(bool tail, double end) {
  AVPacket* pkt = packet.get();
  const int r = readPacket(pkt);
  if (r == AVERROR_EXIT) return false;
  if (r < 0) {
    held.clear();
    earlierFed = true;
    return true;
  }
  if (pkt->stream_index != streamIndex) {
    av_packet_unref(pkt);
    return true;
  }
  std::unique_ptr<AVPacket, PacketCloser> own(av_packet_alloc());
  if (!own) {
    av_packet_unref(pkt);
    held.clear();
    earlierFed = true;  // out of memory: the run keeps what it has
    return true;
  }
  av_packet_move_ref(own.get(), pkt);
  const bool hasPts = own->pts != AV_NOPTS_VALUE;
  if (!earlierPaced && hasPts) {
    earlierKeyT = secondsOf(own->pts);
    earlierPaced = true;
  }
  const bool showsAfter = !tail && hasPts && secondsOf(own->pts) >= end - kEps;
  if (showsAfter) ++earlierAfter;
  // Without decoding times (Matroska keeps none), the decoder's reordering
  // depth bounds how many packets can decode before a picture and show after
  // it; the decoder's own showing order rests on the same bound.
  const bool decodesAfter =
      !tail && ((own->dts != AV_NOPTS_VALUE && secondsOf(own->dts) >= end - kEps) ||
                (showsAfter && earlierAfter > codec->has_b_frames));
  if (showsAfter && held.size() < kMaxHeldPackets) {
    held.push_back(std::move(own));
  } else {
    for (auto& h : held) queued.push_back(std::move(h));
    held.clear();
    queued.push_back(std::move(own));
  }
  if (decodesAfter) {
    held.clear();
    earlierFed = true;
  }
  return true;
}

void MovieClip::Player::stepEarlier(int packetBudget) {
  if (run.empty()) return;
  if (runFromStart && runToEnd) return;  // the whole movie is in the run
  const bool tail = runFromStart;
  const double end = tail ? 0.0 : run.front().t;
  if (!earlierStarted || earlierIsTail != tail || (!tail && std::abs(earlierEnd - end) > kEps)) {
    recycle(earlier);
    held.clear();
    queued.clear();
    earlierStarted = true;
    earlierDone = false;
    earlierFed = false;
    drainSent = false;
    earlierPaced = false;
    earlierSent = 0;
    earlierAfter = 0;
    earlierIsTail = tail;
    earlierEnd = end;
    decoderFollowsRun = false;
    const double target = tail ? (duration > 0 ? duration : 1e9) : end - frameSeconds * 0.5;
    if (!seekVideo(target)) {
      earlierDone = true;
      return;
    }
    // The seek and the key frame, the costliest packet, are this tick's work.
    if (packetBudget < kAllPackets) packetBudget = 1;
  }
  while (!earlierDone) {
    Picture p;
    const Step s = receiveOne(p);
    if (s == Step::Picture) {
      if (!tail && p.t >= end - kEps) {
        // Pictures come out in showing order: none before the end follows.
        pool.push_back(std::move(p.pixels));
        earlierDone = true;
      } else {
        append(earlier, std::move(p));
      }
      continue;
    }
    if (s != Step::Pending) {
      earlierDone = true;
    } else if (!queued.empty()) {
      if (packetBudget <= 0) return;
      avcodec_send_packet(codec.get(), queued.front().get());
      queued.pop_front();
      --packetBudget;
      ++earlierSent;
    } else if (earlierFed) {
      if (drainSent) {
        earlierDone = true;
      } else {
        avcodec_send_packet(codec.get(), nullptr);
        drainSent = true;
      }
    } else if (!readEarlier(tail, end)) {
      // A read that stalled: the run is dropped rather than cut short (a cut
      // tail would pass for the movie's end), and a later step starts it again.
      recycle(earlier);
      held.clear();
      queued.clear();
      earlierStarted = false;
      return;
    }
  }
  held.clear();
  queued.clear();
}

// Spreads the decoding of the run ahead evenly over the ticks that still show
// the current run (this one included), at one packet a tick at least. The
// ticks left follow from the movie time the last tick moved.
int MovieClip::Player::earlierPace(double pos) {
  const double step = lastReversePos > pos ? lastReversePos - pos : frameSeconds;
  lastReversePos = pos;
  if (!earlierStarted || earlierDone || !earlierPaced || run.empty()) return 1;
  const double end = earlierIsTail ? duration : earlierEnd;
  const double left = std::round((end - earlierKeyT) / frameSeconds) - earlierSent;
  const double ticks = std::floor((pos - run.front().t) / std::max(step, 1e-3)) + 1;
  if (left <= 1) return 1;
  return static_cast<int>(std::min(std::ceil(left / ticks), static_cast<double>(kAllPackets)));
}

void MovieClip::Player::backwardTo(double pos) {
  if (run.empty()) {
    refill(pos);
  } else if (pos + kEps < run.front().t && !runFromStart) {
    // Ran past the run's first picture: the run decoded ahead takes over,
    // finished now if the ticks so far did not finish it.
    stepEarlier(kAllPackets);
    if (earlierStarted && earlierDone && !earlierIsTail) {
      if (!earlier.empty() && earlier.front().t <= pos + kEps) {
        recycle(run);
        std::swap(run, earlier);
        runToEnd = false;
        runFromStart = false;
        earlierStarted = false;
      } else if (earlier.empty()) {
        runFromStart = true;  // nothing comes before the run
      } else {
        refill(pos);
      }
    } else {
      refill(pos);
    }
  } else if (pos > run.back().t && !runToEnd) {
    if (earlierIsTail && earlierDone && !earlier.empty() && earlier.front().t <= pos + kEps) {
      recycle(run);
      std::swap(run, earlier);
      runToEnd = true;
      runFromStart = false;
      earlierStarted = false;
    } else {
      refill(pos);
    }
  }
  show(pos);
  stepEarlier(earlierPace(pos));
}

void MovieClip::Player::show(double pos) {
  shownIndex = -1;
  if (run.empty()) return;
  // The last picture at or before pos; before the first, the first.
  auto it = std::upper_bound(run.begin(), run.end(), pos + kEps,
                             [](double t, const Picture& p) { return t < p.t; });
  shownIndex = it == run.begin() ? 0 : std::prev(it) - run.begin();
}

void MovieClip::Player::keepHead(const Picture& p) {
  if (!headFillOk || headComplete || headWanted == 0) return;
  // Only the movie's own first pictures, in order, with none missed.
  if (head.empty() ? p.t > frameSeconds * 0.5 : p.t <= head.back().t + kEps) {
    dropHead();
    return;
  }
  if (head.size() == headWanted) {
    headNextT = p.t;
    headComplete = true;
    headFillOk = false;
    return;
  }
  Picture copy;
  copy.t = p.t;
  copy.pixels = takeBuffer();
  std::memcpy(copy.pixels.data(), p.pixels.data(), canvas.frameBytes());
  head.push_back(std::move(copy));
}

bool MovieClip::Player::headServes(double pos) const {
  if (!headComplete || head.empty() || pos >= headNextT - kEps) return false;
  // The run of the first pass from the start, standing at pos or with the
  // decoder right behind it, plays on as before.
  const bool runHere = !run.empty() && run.front().t <= std::max(pos, 0.0) + kEps &&
                       (pos <= run.back().t + kEps || decoderFollowsRun || runToEnd);
  return !runHere;
}

void MovieClip::Player::serveHead(double pos) {
  auto it = std::upper_bound(head.begin(), head.end(), pos + kEps,
                             [](double t, const Picture& p) { return t < p.t; });
  headShown = it == head.begin() ? 0 : std::prev(it) - head.begin();
  ++headSteps;
  continueBehindHead();
}

// Design note: the decoder's way back to the loop point (a seek, a key frame
// and the head's pictures again, 79 .. 97 ms for ten 1080p pictures) is
// spread over the steps the head answers. The first kAhead of them fill the
// ring from the head at the cost of a copy; each later one decodes its share
// of what is left before headNextT, so the decoder stands there before the
// ticks have shown the head, at about its usual pace.
void MovieClip::Player::continueBehindHead() {
  const bool caughtUp = !continuing && decoderFollowsRun && !run.empty() &&
                        run.front().t <= headNextT + kEps && run.front().t >= headNextT - kEps;
  if (caughtUp || headSteps <= DecodeRing::kAhead) return;
  if (!continuing) {
    recycle(run);
    earlierStarted = false;
    runToEnd = false;
    runFromStart = false;
    decoderFollowsRun = seekVideo(0);
    if (!decoderFollowsRun) return;
    continuing = true;
    continuedT = -frameSeconds;
  }
  const double stepsLeft = std::max(1.0, static_cast<double>(head.size()) - static_cast<double>(headShown) - 1);
  const double left = std::max(1.0, std::round((headNextT - continuedT) / frameSeconds));
  for (int n = static_cast<int>(std::ceil(left / stepsLeft)); n > 0 && continuing; --n) {
    Picture p;
    if (!decodeForward(p)) {
      continuing = false;
      return;
    }
    if (p.t < headNextT - kEps) {
      continuedT = p.t;
      pool.push_back(std::move(p.pixels));
    } else {
      append(run, std::move(p));
      continuing = false;
    }
  }
}

void MovieClip::Player::finishContinuation() {
  while (continuing) {
    Picture p;
    if (!decodeForward(p)) {
      continuing = false;
      return;
    }
    if (p.t < headNextT - kEps) {
      pool.push_back(std::move(p.pixels));
    } else {
      append(run, std::move(p));
      continuing = false;
    }
  }
}

void MovieClip::Player::fillHead() {
  if (headWanted == 0 || headComplete || !headFillOk || !decoderFollowsRun || run.empty()) return;
  // A movie no longer than its head loops from its run.
  if (duration > 0 && duration < static_cast<double>(headWanted + 1) * frameSeconds) return;
  // What the ring took from the run it holds on its own: the run keeps only
  // the picture after the head, and the head answers the rest.
  while (!headComplete) {
    Picture p;
    if (!decodeForward(p)) {
      // The pictures after the run went into the head, which is gone: the
      // run is not the movie's end, and the next step decodes on from it.
      runToEnd = false;
      decoderFollowsRun = false;
      return;
    }
    if (p.t <= run.back().t + kEps) {
      pool.push_back(std::move(p.pixels));
      continue;
    }
    keepHead(p);
    if (!headFillOk && !headComplete) {
      append(run, std::move(p));
      return;
    }
    if (headComplete) {
      recycle(run);
      runFromStart = false;
      append(run, std::move(p));
      return;
    }
    pool.push_back(std::move(p.pixels));
  }
}

bool MovieClip::Player::copyOut(const Picture& p, PixelFrame& out) const {
  SurfaceLock l;
  if (!out.lock(l)) return false;
  if (l.width < canvas.width || l.height < canvas.height) {
    out.unlock();
    return false;
  }
  for (int y = 0; y < canvas.height; ++y)
    std::memcpy(reinterpret_cast<uint8_t*>(l.pixels) + static_cast<size_t>(y) * l.pitch,
                p.pixels.data() + static_cast<size_t>(y) * canvas.width, canvas.width * sizeof(uint16_t));
  out.unlock();
  return true;
}

// Design note: a picture answers the positions from its own time to the next
// picture's (both less kEps, as show() compares), the first of the movie
// every position before it and the last every position after it. Ahead of
// it comes the next picture in the direction of play: the movie's first after
// its last going forwards, its last (at its length) after its first going
// backwards, as the clock loops.
Produced MovieClip::Player::produce(double target, int direction, PixelFrame& out) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Produced r;
  r.lo = target;
  r.hi = std::nextafter(target, kInf);
  if (direction > 0) {
    lastReversePos = -1;
    forwardTo(target);
  } else {
    // Reverse play finds its own way; a way back behind the head stops.
    headShown = -1;
    headSteps = 0;
    if (continuing) {
      continuing = false;
      decoderFollowsRun = false;
    }
    backwardTo(target);
  }
  if (headShown >= 0 && headShown < static_cast<long>(head.size())) {
    const auto i = static_cast<size_t>(headShown);
    const Picture& p = head[i];
    if (!copyOut(p, out)) return r;
    const double next = i + 1 < head.size() ? head[i + 1].t : headNextT;
    r.picture = true;
    r.t = p.t;
    r.lo = i == 0 ? -kInf : std::min(target, p.t - kEps);
    r.hi = std::max(r.hi, next - kEps);
    r.hasNext = true;
    r.next = next;
    return r;
  }
  if (shownIndex < 0 || shownIndex >= static_cast<long>(run.size())) return r;
  const auto i = static_cast<size_t>(shownIndex);
  const Picture& p = run[i];
  if (!copyOut(p, out)) return r;
  r.picture = true;
  r.t = p.t;
  const bool first = i == 0 && runFromStart;
  const bool hasNext = i + 1 < run.size();
  r.last = !hasNext && runToEnd;
  r.lo = first ? -kInf : std::min(target, p.t - kEps);
  if (hasNext) r.hi = std::max(r.hi, run[i + 1].t - kEps);
  else if (runToEnd) r.hi = kInf;
  if (direction > 0) {
    // Without the next picture decoded yet, the one a frame's time on.
    r.hasNext = true;
    r.next = hasNext ? run[i + 1].t : (runToEnd ? 0.0 : p.t + frameSeconds);
  } else if (!first) {
    r.hasNext = true;
    r.next = r.lo - kEps;
  } else if (duration > 0) {
    r.hasNext = true;
    r.next = duration;
  }
  return r;
}

// Design note: a press of a slot whose reader is not opened ahead (outside
// the budget, or taken by the press before) shows the slot's prepared first
// picture at once and leaves the opening to the preparer, which takes such a
// press ahead of its other work; the clock runs from the press, and the tick
// that finds the reader there takes it on at the clock's position. On a clock
// that waits for decoding (headless runs) the press opens on the tick, so a
// run's pictures do not depend on when a thread gets to it.
struct MovieClip::Waiting {
  std::shared_ptr<PreparedClip> from;
  std::unique_ptr<PixelFrame> first;
  Produced made;
  int32_t rate = 0;
  double scale = 1.0;
  uint32_t anchorMs = 0;
  double anchorPos = 0;
  double position(uint32_t nowMs) const {
    return anchorPos + (nowMs - anchorMs) * 0.001 * (static_cast<double>(rate) / kPreferredRate) * scale;
  }
  void anchor(uint32_t nowMs) {
    anchorPos = position(nowMs);
    anchorMs = nowMs;
  }
};

MovieClip::MovieClip() = default;
MovieClip::~MovieClip() { close(); }

void MovieClip::startWaiting(const PixelFrame* first, const Produced& made,
                             std::shared_ptr<PreparedClip> from) {
  ring_.reset();
  player_.reset();
  soundOnly = false;
  auto w = std::make_unique<Waiting>();
  if (first) {
    w->first = std::make_unique<PixelFrame>(first->width(), first->height(), first->layout());
    copyPicture(*first, *w->first);
  }
  w->made = made;
  w->from = std::move(from);
  waiting_ = std::move(w);
  prerolled = false;
  state = PlayState::Stopped;
  start();
}

void MovieClip::takeWaitedReader() {
  Waiting& w = *waiting_;
  std::unique_ptr<MovieClip> opened;
  {
    // Never waits: a preparer handing over holds the lock for a moment only,
    // and the next tick looks again.
    std::unique_lock<std::mutex> l(w.from->mutex, std::try_to_lock);
    if (!l.owns_lock() || !w.from->movie) return;
    opened = std::move(w.from->movie);
    w.from->pressed = false;
  }
  if (!opened->player_ || !opened->ring_) {
    // Not a movie any more: stays showing what it showed, and stops waiting.
    ClipPreparer::instance().close(std::move(opened));
    w.from.reset();
    return;
  }
  // Its ring holds the first pictures, decoded when it was opened.
  player_ = std::move(opened->player_);
  ring_ = std::move(opened->ring_);
  Player& p = *player_;
  p.anchor(w.anchorPos, w.anchorMs);
  p.rate = w.rate;
  p.scale = w.scale;
  prerolled = true;
  waiting_.reset();
}

std::thread::id MovieClip::openedOn() const { return player_ ? player_->openedOn : std::thread::id(); }

int MovieClip::openMovieFile(const std::string& path) {
  silenceFfmpegLog();
  ring_.reset();
  player_.reset();
  waiting_.reset();
  soundOnly = false;
  prerolled = false;
  state = PlayState::Stopped;
  auto p = std::make_unique<Player>();
  if (!p->packet || !p->frame) return 0;
  p->path = path;
  p->openedOn = std::this_thread::get_id();
  if (!p->openVideo()) return 0;
  AVFormatContext* fmt = p->format.get();

  auto findVideo = [&] {
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
      const AVStream* st = fmt->streams[i];
      // Cover art in a sound file is a picture stream, but not a movie's picture.
      if (st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
          !(st->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return static_cast<int>(i);
    }
    return -1;
  };
  auto hasAudio = [&] {
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (fmt->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) return true;
    return false;
  };
  int video = findVideo();
  // Containers that carry their streams' parameters (MP4, MOV, MKV, AVI) need
  // no probing decode, which keeps a clip's start short; others get one.
  const bool needProbe = fmt->nb_streams == 0 || (fmt->ctx_flags & AVFMTCTX_NOHEADER) ||
                         (video >= 0 && (fmt->streams[video]->codecpar->width <= 0 ||
                                         fmt->streams[video]->codecpar->codec_id == AV_CODEC_ID_NONE));
  if (needProbe) {
    if (findStreamInfo(fmt) < 0) return 0;
    video = findVideo();
  }
  const bool audio = hasAudio();
  p->demuxer = fmt->iformat;
  if (const char* name = fmt->iformat ? fmt->iformat->name : nullptr) {
    // The first of its names; av_find_input_format takes one.
    p->formatName = name;
    const size_t comma = p->formatName.find(',');
    if (comma != std::string::npos) p->formatName.resize(comma);
  }

  if (video >= 0) {
    AVStream* st = fmt->streams[video];
    if (pictureTooLarge(st->codecpar->width, st->codecpar->height)) return 0;
    const AVCodec* codec = findPictureDecoder(*st);
    if (codec && st->codecpar->width > 0 && st->codecpar->height > 0) {
      p->codec.reset(avcodec_alloc_context3(codec));
      if (p->codec && avcodec_parameters_to_context(p->codec.get(), st->codecpar) >= 0) {
        p->codec->thread_count = 1;
        boundDecoder(p->codec.get());
        // Design note: a source larger than the buffer is decoded at the
        // smallest reduced size the decoder offers (JPEG family, MPEG-4
        // part 2) that still covers the canvas; the scaler takes it from there.
        int lowres = 0;
        while (lowres < codec->max_lowres && (st->codecpar->width >> (lowres + 1)) >= p->canvas.width &&
               (st->codecpar->height >> (lowres + 1)) >= p->canvas.height)
          ++lowres;
        p->codec->lowres = lowres;
        threadDecoder(*p->codec);
        if (avcodec_open2(p->codec.get(), codec, nullptr) >= 0) p->streamIndex = video;
        p->scaler.describeStream(*st, true);
      }
      if (p->streamIndex < 0) p->codec.reset();
    }
  }
  if (p->streamIndex < 0) {
    // Sound only: the sound is the whole movie, so it must open now.
    if (audio) p->hasSound = p->sound.open(path, p->formatName);
    if (!p->hasSound) return 0;
  } else {
    p->soundWaiting = audio;
  }

  if (p->streamIndex >= 0) {
    AVStream* st = p->stream();
    for (unsigned i = 0; i < fmt->nb_streams; ++i)
      if (static_cast<int>(i) != p->streamIndex) fmt->streams[i]->discard = AVDISCARD_ALL;
    AVRational fr = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (fr.num > 0 && fr.den > 0 && av_q2d(fr) > 0.5 && av_q2d(fr) < 1000)
      p->frameSeconds = 1.0 / av_q2d(fr);
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
      p->duration = st->duration * av_q2d(st->time_base);
    if (p->duration <= 0 && fmt->duration > 0)
      p->duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    p->headWanted = headPictures(st->codecpar->width, st->codecpar->height, p->frameSeconds);
  } else {
    p->format.reset();  // sound only: its own demuxer does the reading
    p->duration = p->sound.duration();
  }
  p->tickDuration = p->duration;
  player_ = std::move(p);
  return 1;
}

int MovieClip::learnLength(double known) {
  if (!player_ || player_->streamIndex < 0) return 0;
  Player& p = *player_;
  if (p.tickDuration > 0) return 1;
  const double length = known > 0 && known <= kMaxLearntSeconds
                            ? known
                            : lengthFromLastPackets(p.path, p.demuxer, p.streamIndex, p.frameSeconds);
  if (!(length > 0)) return 0;
  // The decoding side reads it for the tail's seek and the reverse pace.
  if (ring_)
    ring_->withSourceIdle([&p, length] { p.duration = length; });
  else
    p.duration = length;
  p.tickDuration = length;
  p.lengthLearnt = true;
  return 1;
}

int MovieClip::openMovie(const std::string& path) {
  if (!openMovieFile(path)) {
    player_.reset();
    return 0;
  }
  if (player_->streamIndex < 0) {
    soundOnly = true;
    return 1;
  }
  // Design note: no drawing step sits between the buffer and the movie's box
  // here; the scaler writes every pixel of the buffer, so none needs clearing.
  player_->layout = displayLayout();
  player_->hasBuffer = true;
  ring_ = std::make_unique<DecodeRing>(*player_);
  return 1;
}

int MovieClip::openAndStart(const std::string& path) { return openMovie(path) ? start() : 0; }

int MovieClip::start() {
  if (!player_ && waiting_) {
    const uint32_t now = appClock().milliseconds();
    Waiting& w = *waiting_;
    if (!prerolled || state == PlayState::Stopped) {
      prerolled = true;
      w.anchorPos = 0;
      w.anchorMs = now;
    } else {
      w.anchor(now);
    }
    w.rate = kPreferredRate;
    state = PlayState::Playing;
    return 1;
  }
  if (!player_) return 0;
  const uint32_t now = appClock().milliseconds();
  Player& p = *player_;
  if (!prerolled || state == PlayState::Stopped) {
    prerolled = true;
    p.anchor(0.0, now);
  } else {
    p.anchor(p.position(now), now);
  }
  p.rate = kPreferredRate;
  state = PlayState::Playing;
  return 1;
}

int MovieClip::stop() {
  // A movie at rate 0 stands still already; the clock is not read again, so
  // a stopped movie can be closed on another thread.
  if (!player_ && waiting_ && waiting_->rate != 0) {
    waiting_->anchor(appClock().milliseconds());
    waiting_->rate = 0;
  }
  if (player_ && player_->rate != 0) {
    const uint32_t now = appClock().milliseconds();
    player_->anchor(player_->position(now), now);
    player_->rate = 0;
    player_->sound.silence();
  }
  state = PlayState::Stopped;
  return 1;
}

int MovieClip::playReverse() { return playAtRate(-kPreferredRate, PlayState::Reverse); }

int MovieClip::playFast() { return playAtRate(2 * kPreferredRate, PlayState::Fast); }

// Through Playing, as a start from another state would, then on from where the
// movie stands at the new rate.
int MovieClip::playAtRate(int32_t rate, PlayState to) {
  if (!player_ && waiting_) {
    if (state != PlayState::Playing) start();
    waiting_->anchor(appClock().milliseconds());
    waiting_->rate = rate;
    state = to;
    return 1;
  }
  if (!player_) return 0;
  if (state != PlayState::Playing) start();
  const uint32_t now = appClock().milliseconds();
  player_->anchor(player_->position(now), now);
  player_->rate = rate;
  state = to;
  return 1;
}

int MovieClip::service() {
  if (state == PlayState::Stopped) return 0;
  if (waiting_ && waiting_->from) takeWaitedReader();
  if (!player_) return 1;
  Player& p = *player_;
  const uint32_t now = appClock().milliseconds();
  double pos = p.position(now);
  const bool video = p.streamIndex >= 0;
  // A movie whose length is not in its header learns it at its end.
  if (p.tickDuration <= 0 && video && p.endKnown && pos > p.endT + p.frameSeconds)
    p.tickDuration = p.endT + p.frameSeconds;
  // A length learnt from the last packets that runs past the last picture
  // decoded (a damaged tail) gives way to that picture's end once reached,
  // so the movie never stands on its last picture for the difference.
  if (p.lengthLearnt && video && p.endKnown && p.endT + 2 * p.frameSeconds < p.tickDuration) {
    p.tickDuration = p.endT + p.frameSeconds;
    if (p.rate < 0 && pos > p.tickDuration) {
      pos = p.tickDuration;
      p.anchor(pos, now);
    }
  }
  if (p.rate > 0 && p.tickDuration > 0 && pos >= p.tickDuration) {
    // A clip fitted to the tempo keeps the time past its end, so its loops
    // stay whole bars whatever the ticks; at its own rate it starts again
    // at the start, as designed.
    pos = p.scale != 1.0 ? std::fmod(pos, p.tickDuration) : 0;
    p.anchor(pos, now);
  } else if (p.rate < 0 && pos <= 0) {
    pos = p.tickDuration > 0 ? p.tickDuration : p.latestT;
    p.anchor(pos, now);
  }
  if (video && ring_ && p.rate != 0) {
    const DecodeRing::Due due =
        ring_->take(pos, p.rate > 0 ? 1 : -1, p.layout, appClock().waitsForDecoding(), waitsForFirst_);
    if (due == DecodeRing::Due::Picture) {
      const Produced& made = ring_->shownMade();
      p.latestT = std::max(p.latestT, made.t);
      if (made.last) {
        p.endKnown = true;
        p.endT = made.t;
      }
    }
  }
  // A render's sound opens with the first picture, so it starts on that
  // picture's frame.
  if (p.soundWaiting && (p.serviced || appClock().opensSoundWithPicture()) && p.rate > 0) {
    p.soundWaiting = false;
    p.hasSound = p.sound.open(p.path, p.formatName);
  }
  p.serviced = true;
  if (p.hasSound) p.sound.service(pos, static_cast<int32_t>(std::lround(p.rate * p.scale)));
  return 1;
}

int MovieClip::drawInto(PixelFrame& dst) {
  service();
  if (waiting_) {
    if (waiting_->first) copyPicture(*waiting_->first, dst);
    return 1;
  }
  if (!player_ || !player_->hasBuffer || !ring_) return 0;
  // Before the first picture is decoded (or when none ever is) nothing is
  // drawn; the tick shows the layer below (hasPicture).
  const PixelFrame* picture = ring_->shown();
  if (picture) copyPicture(*picture, dst);
  return 1;
}

// Design note: the sound is fed at every tick and the output holds about a
// fifth of a second, so a movie with sound asks for a tick at least this often.
constexpr uint32_t kSoundFeedMs = 20;
constexpr uint32_t kWaitingLookMs = 8;

uint32_t MovieClip::nextDueMs(uint32_t nowMs) const {
  if (state == PlayState::Stopped) return kNoPictureDue;
  // Waiting for the reader: the ticks look for it at about a display frame.
  if (waiting_ && waiting_->from) return nowMs + kWaitingLookMs;
  if (!player_) return kNoPictureDue;
  const Player& p = *player_;  // the tick's fields only
  uint32_t due = kNoPictureDue;
  if (p.hasSound || p.soundWaiting) due = nowMs + kSoundFeedMs;
  if (p.streamIndex < 0 || p.rate == 0 || !ring_) return due;
  const uint32_t frameMs = static_cast<uint32_t>(std::clamp(p.frameSeconds * 1000, 1.0, 1000.0));
  // Nothing shown yet: the decoder is tried again a picture later.
  if (!ring_->shown()) return std::min(due, nowMs + frameMs);
  // The picture due now is still being decoded: the next tick looks again,
  // a millisecond later, so that a clock that has not moved does not spin.
  if (!ring_->shownAnswers(p.position(nowMs))) return std::min(due, nowMs + 1);
  // The position at which the shown picture stops answering: forwards the
  // next picture's time, or the end; backwards its own time, or the start.
  // With the next picture not decoded yet, a picture's time on; before the
  // movie's first, the start, where the clock turns to the end.
  const Produced& made = ring_->shownMade();
  const bool forward = p.rate > 0;
  double target;
  bool atStart = false;
  if (forward) {
    target = made.hi > made.t + kEps ? made.hi : made.t + p.frameSeconds - kEps;
    if (p.tickDuration > 0) target = std::min(target, p.tickDuration);
    // A movie whose header has no length learns it at a tick just past its
    // last picture's time (service), and loops there: that tick is due.
    else if (p.endKnown) target = std::min(target, p.endT + p.frameSeconds + 2 * kEps);
    if (!std::isfinite(target)) return due;
  } else {
    atStart = !std::isfinite(made.lo) || made.lo <= 0;
    target = atStart ? 0.0 : made.lo;
  }
  const double perMs = 0.001 * (static_cast<double>(p.rate) / kPreferredRate) * p.scale;
  const double ms = std::ceil((target - p.anchorPos) / perMs);
  if (!(ms < static_cast<double>(kNoPictureDue))) return due;
  uint32_t at = ms <= 0 ? p.anchorMs : p.anchorMs + static_cast<uint32_t>(ms);
  // position() rounds its own way: step until it has passed the target.
  for (int step = 0; step < 4; ++step) {
    const double pos = p.position(at);
    if (forward ? pos >= target : (atStart ? pos <= target : pos < target)) break;
    ++at;
  }
  if (static_cast<int32_t>(at - nowMs) <= 0) return std::min(due, nowMs + 1);
  return std::min(due, at);
}

void MovieClip::closeSound() {
  stop();
  if (!player_) return;
  player_->sound.close();
  player_->hasSound = false;
  player_->soundWaiting = false;
}

int MovieClip::close() {
  stop();
  ring_.reset();
  player_.reset();
  waiting_.reset();
  return 1;
}

bool MovieClip::prepareFirst(PixelFrame& first, Produced& made) {
  if (!ring_ || !player_) return false;
  const bool ok = ring_->prefetch(0.0, 1, player_->layout, first, made);
  ring_->fillAhead();
  // The loop point is ready before the first press.
  if (ok) ring_->withSourceIdle([this] { player_->fillHead(); });
  return ok;
}

void MovieClip::seedFirst(const PixelFrame& first, const Produced& made) {
  if (ring_ && player_ && first.layout() == player_->layout) ring_->seed(first, made);
}

bool MovieClip::awaitsFirstPicture() const {
  return waiting_ ? !waiting_->first : ring_ && !ring_->shown();
}

int MovieClip::sourceWidth() const {
  return player_ && player_->streamIndex >= 0 ? player_->stream()->codecpar->width : 0;
}
int MovieClip::sourceHeight() const {
  return player_ && player_->streamIndex >= 0 ? player_->stream()->codecpar->height : 0;
}

double MovieClip::positionSeconds() const {
  if (!player_ && waiting_) return waiting_->position(appClock().milliseconds());
  return player_ ? player_->position(appClock().milliseconds()) : 0.0;
}
void MovieClip::setRateScale(double scale) {
  if (!(scale > 0) || !std::isfinite(scale)) scale = 1.0;
  const uint32_t now = appClock().milliseconds();
  if (!player_ && waiting_ && waiting_->scale != scale) {
    waiting_->anchor(now);
    waiting_->scale = scale;
  }
  if (player_ && player_->scale != scale) {
    player_->anchor(player_->position(now), now);
    player_->scale = scale;
  }
}

double MovieClip::rateScale() const {
  if (!player_ && waiting_) return waiting_->scale;
  return player_ ? player_->scale : 1.0;
}

double MovieClip::lengthSeconds() const { return player_ ? player_->tickDuration : 0.0; }
bool MovieClip::lengthLearnt() const { return player_ && player_->lengthLearnt; }

int32_t MovieClip::rate() const {
  if (!player_ && waiting_) return waiting_->rate;
  return player_ ? player_->rate : 0;
}
template <class F>
auto MovieClip::idleDecoder(F&& fn) const {
  return ring_ ? ring_->withSourceIdle(fn) : fn();
}
uint64_t MovieClip::decodeCount() const {
  return player_ ? idleDecoder([this] { return player_->decodes; }) : 0;
}
int MovieClip::decodedWidth() const {
  return player_ ? idleDecoder([this] { return player_->decodedWidth; }) : 0;
}
uint64_t MovieClip::seekCount() const {
  return player_ ? idleDecoder([this] { return player_->seeks; }) : 0;
}
uint64_t MovieClip::scalerBuilds() const {
  return player_ ? idleDecoder([this] { return player_->scaler.contextBuilds(); }) : 0;
}
size_t MovieClip::heldPictures() const {
  return player_ ? idleDecoder([this] {
    return player_->run.size() + player_->earlier.size() + player_->head.size();
  }) : 0;
}
size_t MovieClip::headPictureCount() const {
  return player_ ? idleDecoder([this] { return player_->headComplete ? player_->head.size() : size_t{0}; }) : 0;
}
size_t MovieClip::headBytes() const { return player_ ? player_->headBytes() : 0; }
