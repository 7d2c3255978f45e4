#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "clips/play_state.h"
#include "pixels/surface.h"

class DecodeRing;

// The frame threads a movie's decoder gets for a picture of this size, within
// the decode workers' count.
int movieDecoderThreads(int width, int height);
struct PreparedClip;
struct Produced;

// Plays any non-AVI file: the movie keeps its own time on the clock at its rate
// (the preferred rate, its negation or its double), loops at the end it
// reaches, and draws into a buffer of the canvas's size in the display's
// layout, scaled to fill it whatever the movie's size. A file without a
// picture is sound-only and only plays its sound.
class MovieClip {
 public:
  // Rates are 16.16 fixed point; this is normal speed forwards, the rate every
  // movie prefers here.
  static constexpr int32_t kPreferredRate = 0x10000;
  // The most decoded pictures one run of frames keeps; reverse play holds two
  // runs (the one it shows and the one before it, decoded ahead).
  //
  // Design note: a run holds a whole group of pictures of a common camera or
  // encoder setting (a key frame every 250), so reverse play decodes each
  // group once: with shorter runs every run decodes its group from the key
  // frame again, at 1080p more than twice the pictures it shows. The bound
  // at 320 x 240: 153,600 bytes a picture, two runs and the one being made, about 79 MB
  // for a movie playing in reverse and 39 MB forwards; a group longer than a
  // run is decoded about twice.
  static constexpr size_t kMaxRunFrames = 256;
  // The pictures a run keeps at a canvas size: kMaxRunFrames while they fit
  // in kRunBytes, fewer on a larger canvas, never under kMinRunFrames.
  //
  // Design note: on a large canvas the bound is the memory, not the group:
  // 256 pictures of 1920 x 1080 would be a gigabyte a run. A run holds
  // 64 MB (16 pictures at 1080p, 8 at 4K, the whole 256 at 320 x 240), so
  // reverse play on a large canvas decodes a long group more than once; the
  // memory of three channels stays within what a show machine has.
  static constexpr size_t kRunBytes = size_t{64} << 20;
  static constexpr size_t kMinRunFrames = 8;
  static constexpr size_t runFramesFor(CanvasSize canvas) {
    const size_t fit = kRunBytes / canvas.frameBytes();
    return fit < kMinRunFrames ? kMinRunFrames : fit > kMaxRunFrames ? kMaxRunFrames : fit;
  }

  MovieClip();
  virtual ~MovieClip();
  MovieClip(const MovieClip&) = delete;
  MovieClip& operator=(const MovieClip&) = delete;

  // Opens the file and finds its streams; 0 when it is no movie.
  int openMovieFile(const std::string& path);
  // openMovieFile, then the picture box: sound-only without a picture, else
  // the canvas-sized buffer.
  int openMovie(const std::string& path);
  int openAndStart(const std::string& path);
  // A movie whose header tells no length learns it from the last packets of
  // its file (see lengthFromLastPackets), or takes `known` when a reader of
  // the same file learnt it before; on the thread that opened it, before it
  // starts, never on a tick that must not wait. 1 when the length is known
  // after it; 0 leaves it to be learnt at the movie's end.
  int learnLength(double known = 0);
  // The length came from the file's last packets, not its header.
  bool lengthLearnt() const;
  int start();
  int stop();
  int playReverse();
  int playFast();
  // Loops the movie at its ends and gives it one pass of decoding and sound.
  virtual int service();
  // service, then copies the buffer into dst.
  virtual int drawInto(PixelFrame& dst);
  // The first clock millisecond after nowMs at which service has work: the
  // next picture shows, the movie reaches an end, its sound needs feeding, or
  // (nowMs + 1) a picture already due still waits for decoding; kNoPictureDue
  // when it has none to come.
  uint32_t nextDueMs(uint32_t nowMs) const;
  int close();
  // Stops, and lets the sound's output go on this thread, so the rest of the
  // movie can be closed on another.
  void closeSound();

  // The movie prepared before it plays, on the thread that prepares it
  // (after openMovie, before start): its first pictures decoded for the
  // first ticks, the first copied into first. False when there is none.
  bool prepareFirst(PixelFrame& first, Produced& made);
  // At the start of a movie opened on the tick: the first picture as
  // prepared before.
  void seedFirst(const PixelFrame& first, const Produced& made);
  // Starts with no file open yet: shows first (the prepared first picture)
  // at once and keeps the clock from now, and takes the reader that the
  // preparer opens for `from` on the first tick after it is there.
  // Without first (none prepared yet) it shows nothing until the reader
  // comes.
  void startWaiting(const PixelFrame* first, const Produced& made, std::shared_ptr<PreparedClip> from);
  // A playing channel's clip does not wait for its first picture (see
  // DecodeRing::take); a thumbnail's or a probe's does.
  void playWithoutWaiting() { waitsForFirst_ = false; }
  // True while its first picture is still being decoded (the channel shows
  // the layer below then).
  bool awaitsFirstPicture() const;
  // Started by startWaiting and still without its reader.
  bool waiting() const { return waiting_ != nullptr; }
  // The thread that opened the file, for tests.
  std::thread::id openedOn() const;
  // The picture's size in the file (0 x 0 without one), for memory budgets.
  int sourceWidth() const;
  int sourceHeight() const;

  // The rate's factor: 1 plays at the movie's own rate (and its negation and
  // double), another at that much of it, from now on. The tempo fits clips
  // to bars so.
  void setRateScale(double scale);
  double rateScale() const;
  // The length in seconds, 0 until it is known.
  double lengthSeconds() const;

  // The movie's position in seconds and its current rate, for tests.
  double positionSeconds() const;
  int32_t rate() const;
  // Decoder work done so far and the pictures held now, for tests and
  // benchmarks (they wait for a decoding step in flight).
  uint64_t decodeCount() const;
  uint64_t seekCount() const;
  size_t heldPictures() const;
  // The movie's first pictures held for its loop point (0 until complete),
  // and the memory they take once complete, for budgets.
  size_t headPictureCount() const;
  size_t headBytes() const;
  // Scaler contexts made so far, for tests.
  uint64_t scalerBuilds() const;
  // The width of the last picture the decoder gave (a large source may be
  // decoded at a reduced size), 0 before the first; for tests.
  int decodedWidth() const;

  bool soundOnly = false;
  bool prerolled = false;
  PlayState state = PlayState::Stopped;

 private:
  // Plays on from where the movie stands at a 16.16 rate, in the given state.
  int playAtRate(int32_t rate, PlayState to);

  // Runs fn with no decoding step in flight.
  template <class F>
  auto idleDecoder(F&& fn) const;

  // The tick takes the reader from the preparer once it is there.
  void takeWaitedReader();

  bool waitsForFirst_ = true;
  struct Waiting;
  std::unique_ptr<Waiting> waiting_;
  struct Player;
  std::unique_ptr<Player> player_;
  // The pictures decoded ahead; stops its decoding side before the player
  // goes. Only for a movie with pictures.
  std::unique_ptr<DecodeRing> ring_;
};
