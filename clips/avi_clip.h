#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "clips/decode_ring.h"
#include "clips/play_state.h"
#include "pixels/surface.h"

struct PreparedClip;

// The three numbers of the AVI stream header that the clock needs, as the file
// stores them.
struct AviStreamInfo {
  uint32_t dwRate = 0;
  uint32_t dwScale = 0;
  uint32_t dwLength = 0;
};

// Reads the first video stream of an AVI file and answers, on every request,
// which frame is due by the clip's clock. Frames are decoded on request and
// handed out as a packed bottom-up 24-bit DIB (40-byte header, then the rows),
// valid until the next request on the same reader.
class AviClip {
 public:
  AviClip();
  virtual ~AviClip();
  AviClip(const AviClip&) = delete;
  AviClip& operator=(const AviClip&) = delete;

  // openStream, then start; returns what openStream returned. The clock starts
  // either way; an unopened reader never delivers a frame.
  int open(const std::string& path);
  int openStream(const std::string& path);
  void start();
  void setMode(PlayState state);

  // The decoded frame at index, or null.
  virtual const uint8_t* frameAt(int32_t index);
  // The frame due now by the clock, or null.
  const uint8_t* dueFrame();
  // The number of the frame due now by the clock (the offset stepped as a
  // request steps it), or -1 when the stream's numbers give none.
  int32_t dueIndex();
  // Puts the due frame into dst, converted; 0 (dst untouched) when there is
  // none. The frames are decoded ahead off the tick; one not decoded in time
  // leaves the picture shown last (on a clock that waits, the tick waits).
  virtual int drawInto(PixelFrame& dst);
  // The first clock millisecond after nowMs at which dueFrame asks for another
  // frame; nowMs when the next request may already ask for one (reverse and
  // fast move on per request, not per millisecond); kNoPictureDue when no
  // other frame ever comes (stopped, unopened, a one-frame clip).
  uint32_t nextDueMs(uint32_t nowMs) const;

  // The clip prepared before it plays, on the thread that prepares it (after
  // openStream, before start): frame 0 and the frames after it decoded ahead
  // for the first ticks, frame 0 copied into first. False when there is none.
  bool prepareFirst(PixelFrame& first, Produced& made);
  // At the start of a reader opened on the tick: frame 0 as prepared before.
  void seedFirst(const PixelFrame& first, const Produced& made);
  // Starts with no file open yet: the clock runs from now by the stream's
  // numbers in info, first (frame 0 as prepared) is shown until the reader
  // that the preparer opens for `from` is there, and the first drawInto that
  // finds it takes it on.
  void startWaiting(const PixelFrame& first, const AviStreamInfo& info, std::shared_ptr<PreparedClip> from);
  // Started by startWaiting and still without its reader.
  bool waiting() const { return waiting_ != nullptr; }
  // A playing channel's clip does not wait for its first picture (see
  // DecodeRing::take); a thumbnail's or a probe's does.
  void playWithoutWaiting() { waitsForFirst_ = false; }
  // True while its first frame is still being read (the channel shows the
  // layer below then).
  bool awaitsFirstPicture() const;
  // The thread that opened the file, for tests.
  std::thread::id openedOn() const;

  // How often the decoder has repositioned in the file, and how many frames it
  // has produced (decoded, or taken as stored). For tests and benchmarks; on a
  // drawing reader they wait for a decoding step in flight.
  uint64_t seekCount() const;
  uint64_t decodeCount() const;
  // Scaler contexts made for compressed frames so far, for tests.
  uint64_t scalerBuilds() const;

  AviStreamInfo streamInfo;
  float startTime = 0.0f;
  PlayState mode = PlayState::Stopped;
  int32_t offset = 0;
  int32_t requestCount = 0;

 private:
  struct Decoder;
  struct Ahead;
  struct Waiting;
  // The tick takes the reader from the preparer once it is there.
  void takeWaitedReader();
  bool waitsForFirst_ = true;
  std::unique_ptr<Waiting> waiting_;
  // The decoding side's once the reader draws: frameAt runs on whichever
  // thread makes the frames ahead, one at a time. The public fields above are
  // the tick's.
  std::unique_ptr<Decoder> decoder_;
  // Created by the first drawInto, destroyed before the decoder (it stops
  // the decoding side first).
  std::unique_ptr<Ahead> ahead_;
  // Tick only: the frame asked for last and the way the frames move.
  int64_t lastIndex_ = -1;
  // The last draw found its due picture not decoded yet (a late frame).
  bool late_ = false;
  int direction_ = 1;
};
