#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/encode_settings.h"

class VideoFile;

// Encoding the live picture while the show goes on: the tick hands each
// frame's picture over to a thread of its own through a few slots made up
// front, and never waits for it; a picture that finds no free slot is
// dropped and counted. Frames are stamped by their index at the settings'
// fixed rate; an index with no picture of its own repeats the one before.
// A file is written so that it plays up to its last second or so whatever
// ends the program; a stream that fails (its peer gone) drops what comes
// and is opened again once a second.
class LiveEncoder {
 public:
  // What to write to: a file (its container from its name) or a stream
  // address.
  struct Target {
    std::string path;
    bool stream = false;
  };
  // Opens the output at once, so that a cause is told before the show goes
  // on; null with one line of error.
  static std::unique_ptr<LiveEncoder> start(const Target& target, const VideoSettings& settings, std::string& error);
  ~LiveEncoder();
  LiveEncoder(const LiveEncoder&) = delete;
  LiveEncoder& operator=(const LiveEncoder&) = delete;

  // The tick's picture for frame `index` (rows of the settings' width,
  // pitchBytes apart). A picture for an index already handed over is
  // ignored; false when it was dropped.
  bool offer(const uint16_t* pixels, int pitchBytes, int64_t index);
  // Encodes what is queued, repeats the last picture up to endIndex
  // (exclusive), finishes the output and joins the thread. False with the
  // first failure of the whole recording.
  bool stop(int64_t endIndex, std::string& error);

  uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  uint64_t encoded() const { return encoded_.load(std::memory_order_relaxed); }
  // The first failure so far (empty when none); for the window to tell once.
  std::string failure() const;

  static constexpr int kSlots = 8;

 private:
  LiveEncoder(const Target& target, const VideoSettings& settings);
  void run();
  void encode(const std::vector<uint16_t>& picture, int64_t index);
  void fail(const std::string& why);
  void reconnectIfDue();

  Target target_;
  VideoSettings settings_;
  std::unique_ptr<VideoFile> file_;  // the thread's once started

  struct Slot {
    std::vector<uint16_t> pixels;
    int64_t index = 0;
  };
  std::vector<Slot> slots_;
  mutable std::mutex lock_;
  std::condition_variable wake_;
  std::vector<int> free_;   // slots the tick may fill
  std::vector<int> ready_;  // slots filled, oldest first
  bool stopping_ = false;
  int64_t endIndex_ = 0;
  std::string failure_;

  int64_t offered_ = -1;  // the tick's last index handed over (tick only)
  // The thread's: the last picture encoded and its index, and where the
  // output's own numbering stands (a stream opened again starts afresh).
  std::vector<uint16_t> last_;
  int64_t lastIndex_ = -1;
  int64_t indexOffset_ = 0;
  int64_t nextReconnectIndex_ = 0;
  bool failedHard_ = false;

  std::atomic<uint64_t> dropped_{0};
  std::atomic<uint64_t> encoded_{0};
  std::thread thread_;
};
