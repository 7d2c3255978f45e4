#pragma once
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>

#include "pixels/rect.h"
#include "pixels/surface.h"
#include "render/encode_settings.h"
#include "render/live_encoder.h"

// The window run's live outputs: a recording of the presented picture into
// a file, and a stream of it to an address, each on its own encoder thread.
// After every tick the preview the tick presented is handed over, stamped
// with its frame index from the recording's start at the fixed rate.
class LiveOutputs {
 public:
  // The codec, rate and quality; the size and layout are the preview's.
  explicit LiveOutputs(const VideoSettings& settings);
  ~LiveOutputs();

  // False with one line of error when the output cannot be opened.
  bool startRecording(const std::string& path, uint32_t nowMs, std::string& error);
  // Finishes the recording; false with its first failure.
  bool stopRecording(uint32_t nowMs, std::string& error);
  bool startStream(const std::string& url, uint32_t nowMs, std::string& error);
  bool stopStream(uint32_t nowMs, std::string& error);

  bool recording() const { return recording_ != nullptr; }
  const std::string& recordingPath() const { return recordingPath_; }
  // Pictures of the running (or last) recording encoded and dropped.
  uint64_t recordedPictures() const;
  uint64_t droppedPictures() const;
  bool recordedAny() const { return recordedAny_; }
  // "recorded PATH: N pictures, M dropped", for the end of a recording.
  std::string recordedLine() const;

  // The preview at `preview` of the presented screen, after a tick at nowMs.
  void presented(const Surface& screen, const Rect& preview, uint32_t nowMs);

  // A failure of an output not told yet (a disk full, a stream's peer gone),
  // told once; empty when none.
  std::string newFailure();

  // A name for a recording started from the menu: velmora-YYYYMMDD-HHMMSS.mkv
  // in the current folder, at the local time given.
  static std::string recordingNameAt(std::time_t now);

 private:
  struct Output {
    std::unique_ptr<LiveEncoder> encoder;
    uint32_t startMs = 0;
    bool told = false;
  };
  int64_t indexOf(const Output& o, uint32_t nowMs) const;
  bool stop(std::unique_ptr<Output>& o, uint32_t nowMs, std::string& error);

  VideoSettings settings_;
  std::unique_ptr<Output> recording_;
  std::unique_ptr<Output> stream_;
  std::string recordingPath_;
  uint64_t lastEncoded_ = 0;
  uint64_t lastDropped_ = 0;
  bool recordedAny_ = false;
};
