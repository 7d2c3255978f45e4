#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/command_line.h"
#include "pixels/surface.h"
#include "share/pipewire_source.h"
#include "share/v4l2_writer.h"

// The outlets of the presented canvas that a run asks for: the PipeWire
// source (on and off from the window's menu too) and the v4l2loopback
// writer. The tick hands each presented frame to every outlet that is on.
class ShareSet {
 public:
  // The show's rate that the outlets announce: frames per seconds.
  struct Rate {
    uint32_t frames = 60;
    uint32_t seconds = 1;
  };

  ShareSet() = default;
  ShareSet(const ShareSet&) = delete;
  ShareSet& operator=(const ShareSet&) = delete;

  // The outlets of the command line, for frames of width x height at the
  // show's rate. False with error when the v4l2 device cannot be used (a
  // clear error before the show starts); note, when set, is a line to show.
  bool open(const CommandLine& line, int width, int height, Rate rate, std::string& error, std::string& note);

  // The PipeWire source on (as the node name given, or the last one) or off.
  void setPipeWire(bool on);
  bool pipeWireOn() const { return pipewire_ != nullptr; }
  const PipeWireSource* pipeWire() const { return pipewire_.get(); }
  const V4l2Writer* v4l2() const { return v4l2_.get(); }
  // Where the PipeWire source's lines go; standard error unless set.
  void setLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }

  // The tick: the frame it presented, at the show's clock.
  void presented(const Surface& frame, uint32_t clockMs);

  // ", pipewire sent N, dropped M" for each outlet that was on in the run
  // (frames of a PipeWire source turned off count on), or empty.
  std::string statsText() const;

 private:
  struct Totals {
    bool used = false;
    uint64_t sent = 0;
    uint64_t dropped = 0;
  };

  std::string nodeName_ = "Velmora";
  int width_ = kDesignCanvas.width;
  int height_ = kDesignCanvas.height;
  Rate rate_;
  std::function<void(const std::string&)> log_;
  std::unique_ptr<PipeWireSource> pipewire_;
  std::unique_ptr<V4l2Writer> v4l2_;
  Totals pipewireBefore_;  // of the sources turned off
};
