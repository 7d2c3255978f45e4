#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "share/frame_handover.h"
#include "share/frame_outlet.h"
#include "pixels/canvas.h"

// The presented canvas as a PipeWire Video/Source node, BGRx at the frame's
// size and the show's rate, published from a thread of its own that the
// tick feeds through a FrameHandover. Without a daemon, or when the daemon
// goes away, one line says so and the show goes on; the thread tries again
// every retry period, and the node is back once the daemon is. While the
// show presents nothing new, the last frame goes out again at the announced
// rate, so a consumer linked later has the picture at once and the stream
// keeps its rate.
class PipeWireSource final : public FrameOutlet {
 public:
  struct Options {
    std::string nodeName = "Velmora";
    // The size the node offers until a frame of another size comes (the
    // stream is then made again at that size).
    int width = kDesignCanvas.width;
    int height = kDesignCanvas.height;
    // The rate the node announces, frames per rateDen seconds.
    uint32_t rate = 60;
    uint32_t rateDen = 1;
    std::chrono::milliseconds retry{1000};
    // Where the lines about the daemon go (standard error unless given); on
    // the source's thread.
    std::function<void(const std::string&)> log;
  };

  explicit PipeWireSource(Options options);
  ~PipeWireSource() override;
  PipeWireSource(const PipeWireSource&) = delete;
  PipeWireSource& operator=(const PipeWireSource&) = delete;

  const char* name() const override { return "pipewire"; }
  void offer(const Surface& frame, int64_t timeNs) override;
  uint64_t sent() const override { return sent_.load(std::memory_order_relaxed); }
  uint64_t dropped() const override {
    return handover_.dropped() - unwatchedFull_.load(std::memory_order_relaxed) +
           notTaken_.load(std::memory_order_relaxed);
  }
  // Frames that came while no consumer was linked (or no daemon ran): nobody
  // was there to take them, so they are neither sent nor dropped.
  uint64_t unwatched() const {
    return unwatched_.load(std::memory_order_relaxed) + unwatchedFull_.load(std::memory_order_relaxed);
  }
  // Frames published again because the show presented none for a period
  // of the announced rate (a picture that stands still, a loop asleep).
  uint64_t repeated() const { return repeated_.load(std::memory_order_relaxed); }
  // Whether a consumer is linked and the stream runs.
  bool streaming() const { return streaming_.load(std::memory_order_relaxed); }
  // Times the connection to a daemon was made (1 once it first connects).
  uint64_t connections() const { return connections_.load(std::memory_order_relaxed); }

  struct Loop;

 private:
  void run();

  Options options_;
  FrameHandover handover_{3};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> notTaken_{0};
  std::atomic<uint64_t> unwatched_{0};
  // Offers the full hand-over turned away while nothing streamed.
  std::atomic<uint64_t> unwatchedFull_{0};
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> repeated_{0};
  std::atomic<bool> streaming_{false};
  std::thread thread_;
};
