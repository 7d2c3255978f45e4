/*
 * Feeds presented frames to a PipeWire source and a v4l2 writer, each held by a pointer that is
 * null while its outlet is off. open stores size and rate first, since setPipeWire builds every
 * new source from them, also on a later switch.
 */
#include "app/share_set.h"

bool ShareSet::open(const CommandLine& line, int width, int height, Rate rate, std::string& error, std::string& note) {
  width_ = width;
  height_ = height;
  rate_ = rate;
  if (line.v4l2) {
    std::string why;
    auto device = FileVideoDevice::open(*line.v4l2, why);
    if (!device) {
      error = "--v4l2 " + *line.v4l2 + ": " + why;
      return false;
    }
    v4l2_ = V4l2Writer::open(std::move(device), *line.v4l2, width, height, rate.frames, rate.seconds, error, note);
    if (!v4l2_) return false;
  }
  // Comes after the v4l2 step, so a device that fails returns before a source is built.
  if (line.pipewire) {
    nodeName_ = *line.pipewire;
    setPipeWire(true);
  }
  return true;
}

void ShareSet::setPipeWire(bool on) {
  if (on == pipeWireOn()) return;
  if (!on) {
    // The counters go with the source, so they are banked before reset: 100 sent, off, on, then 20
    // more reads as 120 in statsText.
    pipewireBefore_.sent += pipewire_->sent();
    pipewireBefore_.dropped += pipewire_->dropped();
    pipewire_.reset();
    return;
  }
  PipeWireSource::Options options;
  options.nodeName = nodeName_;
  options.width = width_;
  options.height = height_;
  options.rate = rate_.frames;
  options.rateDen = rate_.seconds;
  options.log = log_;
  pipewire_ = std::make_unique<PipeWireSource>(std::move(options));
  pipewireBefore_.used = true;
}

void ShareSet::presented(const Surface& frame, uint32_t clockMs) {
  // Widened before multiplying; in 32 bits the product would wrap from 4295 ms on.
  const int64_t ns = static_cast<int64_t>(clockMs) * 1'000'000;
  if (pipewire_) pipewire_->offer(frame, ns);
  if (v4l2_) v4l2_->offer(frame, ns);
}

std::string ShareSet::statsText() const {
  std::string text;
  if (pipewireBefore_.used) {
    const uint64_t sent = pipewireBefore_.sent + (pipewire_ ? pipewire_->sent() : 0);
    const uint64_t dropped = pipewireBefore_.dropped + (pipewire_ ? pipewire_->dropped() : 0);
    text += ", pipewire sent " + std::to_string(sent) + ", dropped " + std::to_string(dropped);
  }
  if (v4l2_) text += ", v4l2 sent " + std::to_string(v4l2_->sent()) + ", dropped " + std::to_string(v4l2_->dropped());
  return text;
}
