/*
 * Feeds presented pictures to up to two encoders, one writing a file and one a stream. A start
 * fills its slot only once the encoder has opened, presented offers the picture to each filled
 * slot, and stop empties the slot. The caller's millisecond times become frame indexes counted
 * from each output's own start. newFailure and stop share the told flag, so a failure already
 * reported during the show is not reported again at the end.
 */
#include "app/live_outputs.h"

#include <ctime>

LiveOutputs::LiveOutputs(const VideoSettings& settings) : settings_(settings) {}
LiveOutputs::~LiveOutputs() = default;

int64_t LiveOutputs::indexOf(const Output& o, uint32_t nowMs) const {
  // The difference is taken in 32 bits, so it survives a wrap of the counter: start 4294967290 and
  // now 10 give 16 ms.
  const uint64_t ms = static_cast<uint32_t>(nowMs - o.startMs);
  // Multiplying before dividing keeps fractional rates exact and rounds down: at 30000/1001, 1000
  // ms give index 29. The rate's den must not be zero.
  return static_cast<int64_t>(ms * static_cast<uint64_t>(settings_.rate.num) /
                              (1000u * static_cast<uint64_t>(settings_.rate.den)));
}

bool LiveOutputs::startRecording(const std::string& path, uint32_t nowMs, std::string& error) {
  if (recording_) {
    error = recordingPath_ + ": is being recorded already";
    return false;
  }
  auto o = std::make_unique<Output>();
  o->encoder = LiveEncoder::start({path, false}, settings_, error);
  if (!o->encoder) return false;
  o->startMs = nowMs;
  recording_ = std::move(o);
  recordingPath_ = path;
  recordedAny_ = true;
  lastEncoded_ = lastDropped_ = 0;
  return true;
}

bool LiveOutputs::startStream(const std::string& url, uint32_t nowMs, std::string& error) {
  auto o = std::make_unique<Output>();
  o->encoder = LiveEncoder::start({url, true}, settings_, error);
  if (!o->encoder) return false;
  o->startMs = nowMs;
  stream_ = std::move(o);
  return true;
}

bool LiveOutputs::stop(std::unique_ptr<Output>& o, uint32_t nowMs, std::string& error) {
  if (!o) return true;
  LiveEncoder& e = *o->encoder;
  // Passes one more than the current index: 3000 ms at 30/1 is index 90, so 91.
  bool ok = e.stop(indexOf(*o, nowMs) + 1, error);
  // A failure told while the show went on is not told again.
  if (!ok && o->told && error == e.failure()) {
    ok = true;
    error.clear();
  }
  // The encoder goes with the reset below, so its counts are copied first for recordedPictures and
  // droppedPictures. Stopping the stream leaves them alone.
  if (o == recording_) {
    lastEncoded_ = e.encoded();
    lastDropped_ = e.dropped();
  }
  o.reset();
  return ok;
}

bool LiveOutputs::stopRecording(uint32_t nowMs, std::string& error) { return stop(recording_, nowMs, error); }

bool LiveOutputs::stopStream(uint32_t nowMs, std::string& error) { return stop(stream_, nowMs, error); }

uint64_t LiveOutputs::recordedPictures() const { return recording_ ? recording_->encoder->encoded() : lastEncoded_; }
uint64_t LiveOutputs::droppedPictures() const { return recording_ ? recording_->encoder->dropped() : lastDropped_; }

void LiveOutputs::presented(const Surface& screen, const Rect& preview, uint32_t nowMs) {
  if (screen.width() < preview.right || screen.height() < preview.bottom) return;
  // A preview whose size differs from the settings is skipped for both outputs.
  if (preview.right - preview.left != settings_.width || preview.bottom - preview.top != settings_.height) return;
  const uint16_t* first = screen.row(preview.top) + preview.left;
  for (Output* o : {recording_.get(), stream_.get()})
    if (o) o->encoder->offer(first, screen.pitch(), indexOf(*o, nowMs));
}

std::string LiveOutputs::newFailure() {
  // One failure is returned per call, the recording's first; a stream failure found at the same
  // time waits for the next call.
  for (Output* o : {recording_.get(), stream_.get()}) {
    if (!o || o->told) continue;
    std::string why = o->encoder->failure();
    if (why.empty()) continue;
    o->told = true;
    return why;
  }
  return {};
}

std::string LiveOutputs::recordedLine() const {
  return "recorded " + recordingPath_ + ": " + std::to_string(recordedPictures()) + " pictures, " +
         std::to_string(droppedPictures()) + " dropped";
}

std::string LiveOutputs::recordingNameAt(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::strftime(name, sizeof name, "velmora-%Y%m%d-%H%M%S.mkv", &local);
  return name;
}
