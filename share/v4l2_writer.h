#pragma once
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "share/frame_handover.h"
#include "share/frame_outlet.h"

// The calls the writer makes of a video device: the real one on a file
// descriptor, or a stand-in that answers as a loopback device would.
class VideoDevice {
 public:
  virtual ~VideoDevice() = default;
  // 0, or -errno.
  virtual int control(unsigned long request, void* arg) = 0;
  // Bytes written, or -errno.
  virtual ssize_t write(const void* data, size_t size) = 0;
};

// A device file opened for writing, without waiting: only the path given.
class FileVideoDevice final : public VideoDevice {
 public:
  // None, with error set ("no such device", "not a video device" ...).
  static std::unique_ptr<FileVideoDevice> open(const std::string& path, std::string& error);
  ~FileVideoDevice() override;
  int control(unsigned long request, void* arg) override;
  ssize_t write(const void* data, size_t size) override;

 private:
  explicit FileVideoDevice(int fd) : fd_(fd) {}
  int fd_;
};

enum class LoopbackFormat { Yuyv, I420 };

// What the device settled on.
struct LoopbackSettings {
  LoopbackFormat format = LoopbackFormat::Yuyv;
  int width = 0;
  int height = 0;
  size_t bytesPerLine = 0;  // of the Y plane for I420
  size_t imageSize = 0;     // bytes one frame takes
  bool rateSet = false;     // the device took the frame rate
  // The rate asked for, frames per rateDen seconds.
  uint32_t rate = 60;
  uint32_t rateDen = 1;
};

// Asks the device for an output of the canvas's size: its capabilities
// first (a video output of the v4l2loopback driver), then YUYV, or I420 when
// it refuses that, at exactly width x height, then the frame rate. False with
// error saying why; the rate the device does not take is only a note.
// The rate is rate frames per rateDen seconds.
bool negotiateLoopback(VideoDevice& device, int width, int height, uint32_t rate, uint32_t rateDen, LoopbackSettings& out,
                       std::string& error, std::string& note);

// One frame of the canvas (packed 16-bit rows) in the settled format, into
// out (resized to imageSize).
class WideningTable;
void encodeLoopbackFrame(const HandedFrame& frame, const LoopbackSettings& settings, const WideningTable& wide,
                         std::vector<uint8_t>& out);

// The presented canvas written to a v4l2loopback device from a thread of its
// own that the tick feeds through a FrameHandover. The device is opened and
// its format settled before the show starts. While the show presents
// nothing new the last frame is written again at the rate, as a camera
// keeps sending.
class V4l2Writer final : public FrameOutlet {
 public:
  // None, with error, when the device is missing, no loopback output, or
  // takes neither format at this size (an odd width is refused so).
  static std::unique_ptr<V4l2Writer> open(std::unique_ptr<VideoDevice> device, const std::string& path, int width,
                                          int height, uint32_t rate, uint32_t rateDen, std::string& error,
                                          std::string& note);
  ~V4l2Writer() override;
  V4l2Writer(const V4l2Writer&) = delete;
  V4l2Writer& operator=(const V4l2Writer&) = delete;

  const char* name() const override { return "v4l2"; }
  void offer(const Surface& frame, int64_t timeNs) override { handover_.offer(frame, timeNs); }
  uint64_t sent() const override { return sent_.load(std::memory_order_relaxed); }
  uint64_t dropped() const override { return handover_.dropped() + notTaken_.load(std::memory_order_relaxed); }
  const LoopbackSettings& settings() const { return settings_; }
  // A frame of another size than the settled one is not written; counted.
  uint64_t wrongSize() const { return wrongSize_.load(std::memory_order_relaxed); }
  // Frames written again for a period in which the show presented none.
  uint64_t repeated() const { return repeated_.load(std::memory_order_relaxed); }

 private:
  V4l2Writer(std::unique_ptr<VideoDevice> device, LoopbackSettings settings);
  void run();

  std::unique_ptr<VideoDevice> device_;
  LoopbackSettings settings_;
  FrameHandover handover_{3};
  std::atomic<uint64_t> sent_{0};
  std::atomic<uint64_t> notTaken_{0};
  std::atomic<uint64_t> wrongSize_{0};
  std::atomic<uint64_t> repeated_{0};
  std::thread thread_;
};
