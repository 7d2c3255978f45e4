#include "clips/avi_clip.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "clips/clip_preparer.h"
#include "clips/clock.h"
#include "clips/decode_ring.h"
#include "clips/ffmpeg_handles.h"
#include "clips/ffmpeg_log.h"
#include "clips/frame_pacing.h"
#include "clips/picture_scaler.h"
#include "clips/riff_header.h"
#include "pixels/convert.h"
#include "pixels/dib.h"
#include "pixels/frame_locks.h"

namespace {


// A request reads at most this many packets, so a file whose index lies or
// whose data is garbage cannot keep one tick busy without end.
constexpr int kMaxPacketsPerRequest = 1 << 15;
// A jump forward by more than this many frames seeks to the key frame before
// the target when that key frame lies ahead; shorter jumps read on.
constexpr int64_t kForwardReadLimit = 32;
// Decoded frames larger than this are not turned into a DIB (no accepted clip
// comes near it); the frame is simply not delivered.
constexpr int kMaxDecodedSide = 4096;

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

uint32_t u32(int64_t v) { return static_cast<uint32_t>(v); }

void putHeader(uint8_t* dib, int32_t width, int32_t height, uint16_t bits, uint32_t imageBytes) {
  BitmapInfoHeader h;
  h.biWidth = width;
  h.biHeight = height;
  h.biBitCount = bits;
  h.biSizeImage = imageBytes;
  std::memcpy(dib, &h, sizeof h);
}

}  // namespace

// The decoder behind the reader. An uncompressed stream (BI_RGB, BI_BITFIELDS)
// is handed out as stored: its own depth and row order behind a header made
// from the format chunk, as the platform's frame decoder does by default. Any
// other stream is decoded and scaled to 24-bit bottom-up rows.
struct AviClip::Decoder {
  std::unique_ptr<AVFormatContext, InputCloser> format;
  std::unique_ptr<AVCodecContext, CodecCloser> codec;
  std::unique_ptr<AVPacket, PacketCloser> packet{av_packet_alloc()};
  std::unique_ptr<AVFrame, FrameCloser> frame{av_frame_alloc()};
  PictureScaler scaler;
  AVStream* stream = nullptr;
  AviVideoHeader header;
  bool raw = false;

  std::vector<uint8_t> dib;  // the frame last delivered, header first
  int64_t held = -1;         // its index, -1 when none
  // Index of the last frame that came out of the demuxer (raw) or the decoder;
  // the next request for a later frame reads on from here.
  int64_t cursor = -1;
  bool positioned = false;  // false until the first seek, and after an end of file
  bool draining = false;    // the decoder was told the stream is over
  int64_t sentAt = -1;      // the place of the last packet sent to the decoder
  int64_t drainedOut = 0;   // pictures given out since draining began
  uint64_t seeks = 0;
  uint64_t decodes = 0;
  std::thread::id openedOn;

  const uint8_t* frameAt(int64_t index);

 private:
  int64_t keyFrameAtOrBefore(int64_t index) const;
  // One try at the frame from `key`: pastIt when the decoder went past it,
  // sought when the try repositioned.
  const uint8_t* fetch(int64_t index, int64_t key, bool mustSeek, bool& pastIt, bool& sought);
  bool seekTo(int64_t key);
  const uint8_t* takeRaw(const AVPacket& pkt);
  const uint8_t* takeDecoded(const AVFrame& f);
  // Drains the decoder's ready frames; returns the wanted one when it comes.
  const uint8_t* receive(int64_t index, bool& pastIt);
};

int64_t AviClip::Decoder::keyFrameAtOrBefore(int64_t index) const {
  const int n = avformat_index_get_entries_count(stream);
  if (n <= 0) return 0;
  const AVIndexEntry* e = avformat_index_get_entry_from_timestamp(
      stream, stream->start_time == AV_NOPTS_VALUE ? index : stream->start_time + index,
      AVSEEK_FLAG_BACKWARD);
  if (!e) return 0;
  const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  return std::max<int64_t>(0, e->timestamp - start);
}

bool AviClip::Decoder::seekTo(int64_t key) {
  ++seeks;
  const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
  if (av_seek_frame(format.get(), stream->index, start + key, AVSEEK_FLAG_BACKWARD) < 0) {
    positioned = false;
    return false;
  }
  if (codec) avcodec_flush_buffers(codec.get());
  draining = false;
  positioned = true;
  cursor = key - 1;
  return true;
}

const uint8_t* AviClip::Decoder::takeRaw(const AVPacket& pkt) {
  // The header passed aviFormatIsSane when the file opened; the arithmetic is
  // checked all the same, so no header can make the buffer smaller than the
  // copy.
  if (!aviFormatIsSane(header)) return nullptr;
  const int64_t width = header.biWidth;
  const int64_t rows = std::llabs(static_cast<int64_t>(header.biHeight));
  int64_t bits = 0, rowBytes = 0, bytes = 0;
  if (__builtin_mul_overflow(width, int64_t{header.biBitCount}, &bits) ||
      __builtin_add_overflow(bits, int64_t{31}, &bits))
    return nullptr;
  rowBytes = bits / 32 * 4;
  if (__builtin_mul_overflow(rowBytes, rows, &bytes) || bytes <= 0) return nullptr;
  // Only what the packet holds is ever taken: a header claiming an absurd size
  // finds a packet too small and yields no frame instead of an allocation.
  if (bytes > pkt.size || bytes > int64_t{UINT32_MAX} - kDibHeaderBytes) return nullptr;
  dib.resize(static_cast<size_t>(kDibHeaderBytes + bytes));
  putHeader(dib.data(), header.biWidth, header.biHeight, header.biBitCount, u32(bytes));
  std::memcpy(dib.data() + kDibHeaderBytes, pkt.data, static_cast<size_t>(bytes));
  ++decodes;
  return dib.data();
}

const uint8_t* AviClip::Decoder::takeDecoded(const AVFrame& f) {
  if (f.width <= 0 || f.height <= 0 || f.width > kMaxDecodedSide || f.height > kMaxDecodedSide)
    return nullptr;
  const int rowBytes = (f.width * 3 + 3) & ~3;
  const size_t bytes = static_cast<size_t>(rowBytes) * f.height;
  dib.resize(kDibHeaderBytes + bytes);
  putHeader(dib.data(), f.width, f.height, 24, u32(static_cast<int64_t>(bytes)));
  // Bottom-up rows: the scaler writes the top row last in memory. Only the
  // YUV-to-RGB step of a compressed stream reads the stream's colours.
  uint8_t* bottom = dib.data() + kDibHeaderBytes + static_cast<size_t>(f.height - 1) * rowBytes;
  if (!scaler.scale(f, PictureScaler::Target::Bgr24, f.width, f.height, bottom, -rowBytes))
    return nullptr;
  return dib.data();
}

const uint8_t* AviClip::Decoder::receive(int64_t index, bool& pastIt) {
  while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
    ++decodes;
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    // Design note: an AVI stores no showing times, only each packet's place
    // in decoding order, which without reordering is the picture's frame
    // number. With B-frames the decoder gives each picture out when the
    // packets of its delay have gone in after it, so the picture that comes
    // out on the packet at place P is frame P - delay; pictures the decoder
    // drops (B-frames whose reference lies before the key frame it started
    // at) leave no gap. At the end of the stream the pictures still held
    // come out in showing order, each the frame after the last.
    const int delay = codec->has_b_frames;
    int64_t got;
    if (delay == 0) {
      const int64_t ts = frame->best_effort_timestamp;
      got = ts == AV_NOPTS_VALUE ? cursor + 1 : ts - start;
    } else {
      // Draining, each picture stands for one more packet after the last.
      const int64_t place = draining ? sentAt + 1 + drainedOut++
                            : frame->pkt_dts == AV_NOPTS_VALUE ? cursor + 1 + delay
                                                               : frame->pkt_dts - start;
      got = std::max(place - delay, cursor + 1);
    }
    cursor = got;
    if (got == index) {
      const uint8_t* out = takeDecoded(*frame);
      av_frame_unref(frame.get());
      return out;
    }
    av_frame_unref(frame.get());
    if (got > index) {
      pastIt = true;
      return nullptr;
    }
  }
  return nullptr;
}

const uint8_t* AviClip::Decoder::frameAt(int64_t index) {
  if (index < 0) return nullptr;
  if (index == held) return dib.data();
  held = -1;
  armInputDeadline(format.get());
  // With B-frames a key frame can show after pictures stored behind it that
  // lean on the group before it: when the decoder went past the target from
  // the key frame it sought, the key frame before that one is tried.
  int64_t limit = index;
  for (int attempt = 0; attempt < 3; ++attempt) {
    bool pastIt = false, sought = false;
    const int64_t key = keyFrameAtOrBefore(limit);
    const uint8_t* out = fetch(index, key, attempt > 0, pastIt, sought);
    if (out || !pastIt || !sought || key == 0) return out;
    limit = key - 1;
  }
  return nullptr;
}

const uint8_t* AviClip::Decoder::fetch(int64_t index, int64_t key, bool mustSeek, bool& pastIt,
                                       bool& sought) {
  bool seek = mustSeek || !positioned || index <= cursor;
  // A long jump ahead is cheaper from the key frame before it, when that key
  // frame lies beyond what has been read.
  if (!seek && index - cursor > kForwardReadLimit && key > cursor + 1) seek = true;
  if (seek && !seekTo(key)) return nullptr;
  sought = seek;

  bool skipped = false;  // packets before the key frame went past undecoded
  for (int reads = 0; reads < kMaxPacketsPerRequest; ++reads) {
    if (codec) {
      if (const uint8_t* out = receive(index, pastIt)) {
        held = index;
        return out;
      }
      if (pastIt) return nullptr;
    }
    AVPacket* pkt = packet.get();
    const int r = av_read_frame(format.get(), pkt);
    if (r < 0) {
      positioned = false;
      if (!codec) return nullptr;
      // End of the stream: the decoder gives up the frames it still holds.
      avcodec_send_packet(codec.get(), nullptr);
      draining = true;
      drainedOut = 0;
      const uint8_t* out = receive(index, pastIt);
      if (out) held = index;
      return out;
    }
    if (pkt->stream_index != stream->index) {
      av_packet_unref(pkt);
      continue;
    }
    const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
    const int64_t ts = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
    const int64_t at = ts == AV_NOPTS_VALUE ? cursor + 1 : ts - start;
    if (raw) {
      cursor = at;
      const uint8_t* out = at == index ? takeRaw(*pkt) : nullptr;
      av_packet_unref(pkt);
      if (at < index) continue;
      if (out) held = index;
      return out;
    }
    // Frames before the last key frame at or before the target need no
    // decoding: the decoder starts afresh from that key frame.
    if (at < key) {
      skipped = true;
      cursor = at;
      av_packet_unref(pkt);
      continue;
    }
    if (skipped) {
      avcodec_flush_buffers(codec.get());
      skipped = false;
    }
    sentAt = at;
    const int sent = avcodec_send_packet(codec.get(), pkt);
    av_packet_unref(pkt);
    if (sent < 0 && sent != AVERROR(EAGAIN)) {
      // A damaged packet: the frame it carried is not delivered.
      if (at >= index) return nullptr;
    }
  }
  positioned = false;
  return nullptr;
}

// The reader's side of the ring: frame numbers are the keys, each frame
// answers its own number, and the next is one on in the direction of play,
// round the clip's length.
struct AviClip::Ahead final : RingSource {
  explicit Ahead(AviClip& c) : clip(&c), ring(*this) {}
  Produced produce(double target, int direction, PixelFrame& out) override {
    Produced p;
    const auto index = static_cast<int64_t>(target);
    p.lo = static_cast<double>(index);
    p.hi = static_cast<double>(index + 1);
    p.t = p.lo;
    const int64_t length = clip->streamInfo.dwLength;
    if (length > 0) {
      p.hasNext = true;
      p.next = static_cast<double>(((index + direction) % length + length) % length);
    }
    const uint8_t* frame = clip->frameAt(static_cast<int32_t>(index));
    // Only a frame of the accepted shape reaches the conversion, which reads
    // 240 rows of 960 bytes without looking: a file replaced or damaged after
    // its check yields no new picture instead of a read past its buffer.
    if (frame) {
      const BitmapInfoHeader h = readDibHeader(frame);
      p.picture = h.biBitCount == 24 && h.biWidth == kDibWidth && h.biHeight == kDibHeight && toCanvas(frame, out);
    }
    return p;
  }
  // The 24-bit frame into out: converted as designed when out has its size,
  // else scaled to out's size by the picture scaler from the 24-bit rows, the
  // 16-bit truncation left to the scaler as for any movie.
  //
  // Design note: the scaler reads the frame's rows from a buffer of this
  // reader's own, turned top down, with FFmpeg's input padding past its end,
  // so none of its vector loops reads past the decoded frame's buffer; it
  // writes through its own padded buffer into out.
  bool toCanvas(const uint8_t* dib, PixelFrame& out) {
    if (out.width() == kDibWidth && out.height() == kDibHeight) return convertDib24(dib, out) == 1;
    if (!wrapped) wrapped.reset(av_frame_alloc());
    if (!wrapped) return false;
    const size_t rowBytes = kDib24RowBytes;
    rows.resize(rowBytes * kDibHeight + AV_INPUT_BUFFER_PADDING_SIZE);
    const uint8_t* stored = dib + kDibHeaderBytes;
    for (int y = 0; y < kDibHeight; ++y)
      std::memcpy(rows.data() + static_cast<size_t>(y) * rowBytes,
                  stored + static_cast<size_t>(kDibHeight - 1 - y) * rowBytes, rowBytes);
    AVFrame& f = *wrapped;
    f.format = AV_PIX_FMT_BGR24;
    f.width = kDibWidth;
    f.height = kDibHeight;
    f.data[0] = rows.data();
    f.linesize[0] = kDib24RowBytes;
    SurfaceLock l;
    if (!out.lock(l)) return false;
    const PictureScaler::Target target = Surface::layoutOf(l.greenMask) == PixelLayout::Rgb555
                                             ? PictureScaler::Target::Rgb555
                                             : PictureScaler::Target::Rgb565;
    const bool ok = upscaler.scale(f, target, l.width, l.height, reinterpret_cast<uint8_t*>(l.pixels), l.pitch);
    out.unlock();
    f.data[0] = nullptr;
    return ok;
  }
  // Moved to the reader that takes this one on, while no step runs.
  AviClip* clip;
  // A canvas of another size than the frames': the scaler to it and the
  // frame header that hands it the 24-bit rows.
  PictureScaler upscaler;
  std::unique_ptr<AVFrame, FrameCloser> wrapped;
  std::vector<uint8_t> rows;
  DecodeRing ring;
};

// Design note: a press of a slot whose reader is not opened ahead (outside
// the budget, or taken by the press before) shows the slot's prepared frame 0
// at once and leaves the opening to the preparer, which takes such a press
// ahead of its other work. The clock starts at the press and every drawInto
// is a request as with a reader, so the due frame, the offset and the request
// count are where they would be; the drawInto that finds the reader there
// takes on its decoding side and shows the frame due by that clock. On a
// clock that waits for decoding (headless runs) the press opens on the tick,
// so a run's pictures do not depend on when a thread gets to it.
struct AviClip::Waiting {
  std::shared_ptr<PreparedClip> from;  // null once the reader came and was none
  std::unique_ptr<PixelFrame> first;
};

AviClip::AviClip() = default;
AviClip::~AviClip() { ahead_.reset(); }

void AviClip::startWaiting(const PixelFrame& first, const AviStreamInfo& info,
                           std::shared_ptr<PreparedClip> from) {
  ahead_.reset();
  decoder_.reset();
  lastIndex_ = -1;
  direction_ = 1;
  streamInfo = info;
  auto w = std::make_unique<Waiting>();
  w->first = std::make_unique<PixelFrame>(first.width(), first.height(), first.layout());
  copyPicture(first, *w->first);
  w->from = std::move(from);
  waiting_ = std::move(w);
  mode = PlayState::Stopped;
  start();
}

void AviClip::takeWaitedReader() {
  Waiting& w = *waiting_;
  if (!w.from) return;
  std::unique_ptr<AviClip> opened;
  {
    // Never waits: a preparer handing over holds the lock for a moment only,
    // and the next tick looks again.
    std::unique_lock<std::mutex> l(w.from->mutex, std::try_to_lock);
    if (!l.owns_lock() || !w.from->avi) return;
    opened = std::move(w.from->avi);
    w.from->pressed = false;
  }
  if (!opened->decoder_ || !opened->ahead_) {
    // Not a clip any more: stays showing what it showed, and stops waiting.
    ClipPreparer::instance().close(std::move(opened));
    w.from.reset();
    return;
  }
  // The decoding side comes over with the frames it decoded ahead; the clock
  // stays this reader's. Its ring is handed over between two steps: at most
  // one frame's step in flight is waited for, once.
  streamInfo = opened->streamInfo;
  Ahead& ahead = *opened->ahead_;
  ahead.ring.withSourceIdle([&] {
    ahead.clip = this;
    decoder_ = std::move(opened->decoder_);
  });
  ahead_ = std::move(opened->ahead_);
  waiting_.reset();
}

std::thread::id AviClip::openedOn() const { return decoder_ ? decoder_->openedOn : std::thread::id(); }

int AviClip::open(const std::string& path) {
  const int opened = openStream(path);
  start();
  return opened;
}

int AviClip::openStream(const std::string& path) {
  silenceFfmpegLog();
  ahead_.reset();
  decoder_.reset();
  waiting_.reset();
  lastIndex_ = -1;
  direction_ = 1;
  // The clock and the check read the file's own stream header: FFmpeg replaces
  // a zero rate or scale and hides the sign of the height.
  AviVideoHeader header;
  if (!readAviVideoHeader(path, header)) return 0;
  streamInfo.dwRate = header.dwRate;
  streamInfo.dwScale = header.dwScale;
  streamInfo.dwLength = header.dwLength;

  auto d = std::make_unique<Decoder>();
  if (!d->packet || !d->frame) return 0;
  d->header = header;
  d->openedOn = std::this_thread::get_id();
  AVFormatContext* raw = nullptr;
  if (openLocalInput(&raw, path, av_find_input_format("avi")) < 0) return 0;
  d->format.reset(raw);
  const auto count = static_cast<int>(d->format->nb_streams);
  if (header.streamIndex < 0 || header.streamIndex >= count) return 0;
  d->stream = d->format->streams[header.streamIndex];
  if (d->stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) return 0;
  for (int i = 0; i < count; ++i)
    if (i != header.streamIndex) d->format->streams[i]->discard = AVDISCARD_ALL;

  d->raw = header.biCompression == kBiRgb || header.biCompression == kBiBitfields;
  if (!d->raw) {
    const AVCodec* codec = avcodec_find_decoder(d->stream->codecpar->codec_id);
    if (!codec) return 0;
    d->codec.reset(avcodec_alloc_context3(codec));
    if (!d->codec || avcodec_parameters_to_context(d->codec.get(), d->stream->codecpar) < 0)
      return 0;
    // One thread: frame threads would hold back the first frames, and a clip
    // of 320 x 240 decodes fast enough on one core.
    d->codec->thread_count = 1;
    boundDecoder(d->codec.get());
    if (avcodec_open2(d->codec.get(), codec, nullptr) < 0) return 0;
    d->scaler.describeStream(*d->stream, false);
  }
  decoder_ = std::move(d);
  return 1;
}

void AviClip::start() {
  if (mode == PlayState::Stopped) startTime = static_cast<float>(clockSeconds(appClock()));
  mode = PlayState::Playing;
}

void AviClip::setMode(PlayState state) { mode = state; }

const uint8_t* AviClip::frameAt(int32_t index) {
  return decoder_ ? decoder_->frameAt(index) : nullptr;
}

uint64_t AviClip::seekCount() const {
  if (!ahead_) return decoder_ ? decoder_->seeks : 0;
  return ahead_->ring.withSourceIdle([this] { return decoder_ ? decoder_->seeks : uint64_t{0}; });
}
uint64_t AviClip::decodeCount() const {
  if (!ahead_) return decoder_ ? decoder_->decodes : 0;
  return ahead_->ring.withSourceIdle([this] { return decoder_ ? decoder_->decodes : uint64_t{0}; });
}
uint64_t AviClip::scalerBuilds() const {
  if (!ahead_) return decoder_ ? decoder_->scaler.contextBuilds() : 0;
  return ahead_->ring.withSourceIdle([this] { return decoder_ ? decoder_->scaler.contextBuilds() : uint64_t{0}; });
}

const uint8_t* AviClip::dueFrame() {
  const int32_t index = dueIndex();
  return index < 0 ? nullptr : frameAt(index);
}

int32_t AviClip::dueIndex() {
  const double elapsed = clockSeconds(appClock()) - static_cast<double>(startTime);
  const double fps = static_cast<double>(streamInfo.dwRate) /
                     static_cast<double>(static_cast<int32_t>(streamInfo.dwScale));
  if (streamInfo.dwLength == 0 || !std::isfinite(fps)) return -1;
  const double frames = std::trunc(fps * elapsed);
  const int64_t whole = static_cast<int64_t>(frames);
  const uint32_t natural = static_cast<uint32_t>(whole) % streamInfo.dwLength;

  if (requestCount == 1) {
    switch (mode) {
      case PlayState::Playing: offset = 0; break;
      case PlayState::Reverse: offset -= 1; break;
      case PlayState::Fast: offset += 2; break;
      case PlayState::Stopped: break;
    }
  } else {
    requestCount = 0;
  }
  requestCount += 1;

  const int64_t sum = static_cast<int64_t>(natural) + offset;
  const int64_t length = streamInfo.dwLength;
  int64_t index;
  if (sum >= length) {
    index = offset % length;
  } else if (sum < 0) {
    index = (-static_cast<int64_t>(offset)) % length;
  } else {
    index = sum;
  }
  return static_cast<int32_t>(index);
}

// Waiting for the reader: the ticks look for it at about a display frame.
constexpr uint32_t kWaitingLookMs = 8;

uint32_t AviClip::nextDueMs(uint32_t nowMs) const {
  if (mode == PlayState::Stopped) return kNoPictureDue;
  if (waiting_ && waiting_->from) return mode != PlayState::Playing || offset != 0 ? nowMs : nowMs + kWaitingLookMs;
  if (!decoder_) return kNoPictureDue;
  // Reverse and fast step the offset on every second request, and a return to
  // Playing clears it on the next one: the clock moves by requests then.
  if (mode != PlayState::Playing || offset != 0) return nowMs;
  // The picture due at the last draw was still being decoded: the next tick
  // looks again a millisecond on (sooner when the decoder wakes the loop), not
  // a whole picture later, as a movie does.
  if (late_) return nowMs + 1;
  const double fps = static_cast<double>(streamInfo.dwRate) /
                     static_cast<double>(static_cast<int32_t>(streamInfo.dwScale));
  if (streamInfo.dwLength <= 1 || !std::isfinite(fps) || fps == 0) return kNoPictureDue;
  // dueFrame's own arithmetic, so the answer is exact: the frame count changes
  // when trunc(fps * elapsed) does. The estimate lands within a millisecond or
  // two of it; the steps settle it.
  const double start = static_cast<double>(startTime);
  const auto framesAt = [&](uint32_t ms) {
    return std::trunc(fps * (static_cast<double>(ms) * static_cast<double>(0.001f) - start));
  };
  const double k = framesAt(nowMs);
  const double rate = std::fabs(fps);
  const double next = std::fabs(k) + 1;  // trunc is symmetric: the count's size grows
  const double estimate = std::ceil((next / rate + start) / static_cast<double>(0.001f));
  constexpr double kLastMs = static_cast<double>(kNoPictureDue - 1);
  if (!(estimate < kLastMs)) return kNoPictureDue;
  uint32_t m = estimate <= static_cast<double>(nowMs) ? nowMs + 1 : static_cast<uint32_t>(estimate);
  for (int step = 0; step < 8 && framesAt(m) == k && m < kNoPictureDue - 1; ++step) ++m;
  while (m - 1 > nowMs && framesAt(m - 1) != k) --m;
  return m;
}

bool AviClip::prepareFirst(PixelFrame& first, Produced& made) {
  if (!ahead_) ahead_ = std::make_unique<Ahead>(*this);
  const bool ok = ahead_->ring.prefetch(0, 1, first.layout(), first, made);
  ahead_->ring.fillAhead();
  return ok;
}

void AviClip::seedFirst(const PixelFrame& first, const Produced& made) {
  if (!ahead_) ahead_ = std::make_unique<Ahead>(*this);
  ahead_->ring.seed(first, made);
}

bool AviClip::awaitsFirstPicture() const { return !waiting_ && ahead_ && !ahead_->ring.shown(); }

int AviClip::drawInto(PixelFrame& dst) {
  if (waiting_) takeWaitedReader();
  const int32_t index = dueIndex();
  if (index < 0) return 0;
  if (!ahead_ && !waiting_) ahead_ = std::make_unique<Ahead>(*this);
  // The way the frames move decides what is decoded ahead: reverse play runs
  // forwards or backwards depending on how often frames are asked for.
  if (lastIndex_ >= 0 && index != lastIndex_) {
    const int64_t length = streamInfo.dwLength;
    const int64_t step = index - lastIndex_;
    const bool wrapped = 2 * std::llabs(step) > length;
    direction_ = (step > 0) != wrapped ? 1 : -1;
  }
  lastIndex_ = index;
  if (waiting_) return copyPicture(*waiting_->first, dst);
  const DecodeRing::Due due =
      ahead_->ring.take(index, direction_, dst.layout(), appClock().waitsForDecoding(), waitsForFirst_);
  late_ = due == DecodeRing::Due::Late;
  if (due == DecodeRing::Due::NoPicture) return 0;
  const PixelFrame* picture = ahead_->ring.shown();
  return picture ? copyPicture(*picture, dst) : 0;
}
