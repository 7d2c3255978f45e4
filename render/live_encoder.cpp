/*
 * Encodes canvas pictures to a file or a stream on a thread of its own, so that the caller only
 * pays for a copy. offer copies a picture into a free slot and queues it; run takes the slots in
 * order, encodes them and hands them back. Missing indexes are filled by repeating the previous
 * picture, which keeps the output's timing. The slot lists, the stop request and the failure are
 * shared under lock_, while file_, last_ and lastIndex_ belong to the encoder's thread once it
 * runs. stop drains the queue, finishes the output and joins the thread.
 */
#include "render/live_encoder.h"

#include <algorithm>
#include <cstring>

#include "render/video_file.h"

namespace {

std::unique_ptr<VideoFile> openTarget(const LiveEncoder::Target& t, const VideoSettings& s, std::string& error) {
  if (t.stream) return VideoFile::openStream(t.path, s, nullptr, error);
  const auto container = containerOfFileName(t.path);
  if (!container) {
    error = t.path + ": the file name must end in .mkv, .mp4 or .mov";
    return nullptr;
  }
  return VideoFile::openFile(t.path, *container, s, nullptr, error);
}

}  // namespace

LiveEncoder::LiveEncoder(const Target& target, const VideoSettings& settings)
    : target_(target), settings_(settings), slots_(kSlots) {
  settings_.live = true;
  // All picture buffers get their full size here, so offer can copy into a slot without
  // allocating.
  const size_t pixels = static_cast<size_t>(settings.width) * static_cast<size_t>(settings.height);
  for (int i = 0; i < kSlots; ++i) {
    slots_[static_cast<size_t>(i)].pixels.resize(pixels);
    free_.push_back(i);
  }
  ready_.reserve(kSlots);
  last_.resize(pixels);
}

std::unique_ptr<LiveEncoder> LiveEncoder::start(const Target& target, const VideoSettings& settings,
                                                std::string& error) {
  std::unique_ptr<LiveEncoder> e(new LiveEncoder(target, settings));
  if (target.stream) {
    // Design note: a stream's peer may not be there yet (a server started
    // after the show), and reaching it can take seconds: what the address
    // and settings are is checked now, the connection is made on the
    // encoder's thread at the first picture and asked again once a second.
    error = streamAddressProblem(target.path);
    if (error.empty()) error = settingsProblem(e->settings_);
    if (error.empty() && !encoderAvailable(settings.codec))
      error = std::string(videoCodecName(settings.codec)) + ": this FFmpeg has no encoder for it";
    if (!error.empty()) return nullptr;
    e->nextReconnectIndex_ = -1;
  } else {
    // A file is opened on the caller's thread, so a bad path or setting is reported by start
    // itself.
    e->file_ = openTarget(target, e->settings_, error);
    if (!e->file_) return nullptr;
  }
  // The thread starts last because run uses file_ and nextReconnectIndex_ without the lock. The
  // raw pointer stays valid because the destructor joins the thread.
  e->thread_ = std::thread([raw = e.get()] { raw->run(); });
  return e;
}

LiveEncoder::~LiveEncoder() {
  if (thread_.joinable()) {
    std::string ignored;
    // The end index is exclusive, so one past the last offered index adds no time after it.
    stop(offered_ + 1, ignored);
  }
}

bool LiveEncoder::offer(const uint16_t* pixels, int pitchBytes, int64_t index) {
  // An index that is not newer than the last one offered counts as handled. offered_ is not under
  // the lock, so offer and the destructor must not run at the same time.
  if (index <= offered_) return true;
  offered_ = index;
  int slot = -1;
  {
    std::lock_guard<std::mutex> hold(lock_);
    if (!free_.empty() && !failedHard_) {
      slot = free_.back();
      free_.pop_back();
    }
  }
  // With no slot free the picture is dropped rather than waited for; run later fills its index
  // with the picture before it.
  if (slot < 0) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  Slot& s = slots_[static_cast<size_t>(slot)];
  const size_t rowBytes = static_cast<size_t>(settings_.width) * sizeof(uint16_t);
  // The slot is in neither list during the copy, so it needs no lock. Rows are copied one by one
  // because the source's pitch may differ from the packed width.
  for (int y = 0; y < settings_.height; ++y)
    std::memcpy(s.pixels.data() + static_cast<size_t>(y) * settings_.width,
                reinterpret_cast<const uint8_t*>(pixels) + static_cast<ptrdiff_t>(y) * pitchBytes, rowBytes);
  s.index = index;
  {
    std::lock_guard<std::mutex> hold(lock_);
    ready_.push_back(slot);
  }
  wake_.notify_one();
  return true;
}

std::string LiveEncoder::failure() const {
  std::lock_guard<std::mutex> hold(lock_);
  return failure_;
}

void LiveEncoder::fail(const std::string& why) {
  std::lock_guard<std::mutex> hold(lock_);
  // The first reason is kept; later ones are often only its consequences.
  if (failure_.empty()) failure_ = why;
  // A file that failed stays failed; a stream is tried again.
  if (!target_.stream) failedHard_ = true;
}

void LiveEncoder::reconnectIfDue() {
  if (file_ || !target_.stream || lastIndex_ < nextReconnectIndex_) return;
  // Design note: the peer is asked again once a second of frames; the
  // attempt runs on this thread, so the show never waits for it.
  nextReconnectIndex_ = lastIndex_ + std::max(1, settings_.rate.num / settings_.rate.den);
  std::string error;
  file_ = openTarget(target_, settings_, error);
  // Picture numbers start again at 0 on a new connection: one made at index 600 writes that
  // picture as 600 - 600 = 0.
  if (file_) indexOffset_ = std::max<int64_t>(lastIndex_, 0);
  else fail(error);
}

void LiveEncoder::encode(const std::vector<uint16_t>& picture, int64_t index) {
  // Set before reconnectIfDue, which uses it both to tell whether an attempt is due and as the new
  // offset.
  lastIndex_ = index;
  reconnectIfDue();
  if (!file_) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  std::string error;
  if (file_->writePicture(picture.data(), settings_.width * 2, index - indexOffset_, error)) {
    encoded_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  dropped_.fetch_add(1, std::memory_order_relaxed);
  fail(error);
  file_.reset();
  // The wait is counted in pictures: 60000/1001 divides down to 59, and the max keeps it at one or
  // more.
  nextReconnectIndex_ = index + std::max(1, settings_.rate.num / settings_.rate.den);
}

void LiveEncoder::run() {
  for (;;) {
    int slot = -1;
    {
      std::unique_lock<std::mutex> hold(lock_);
      wake_.wait(hold, [this] { return stopping_ || !ready_.empty(); });
      // The queue is looked at before the stop request, so pictures queued before stop are still
      // encoded.
      if (!ready_.empty()) {
        slot = ready_.front();
        ready_.erase(ready_.begin());
      } else {
        break;
      }
    }
    Slot& s = slots_[static_cast<size_t>(slot)];
    // The frames between the last picture and this one showed the last one.
    if (lastIndex_ >= 0)
      for (int64_t i = lastIndex_ + 1; i < s.index; ++i) encode(last_, i);
    encode(s.pixels, s.index);
    // The swap keeps this picture for repeating without a copy; the slot gets the older buffer,
    // which has the same size.
    last_.swap(s.pixels);
    std::lock_guard<std::mutex> hold(lock_);
    free_.push_back(slot);
  }
  int64_t end;
  {
    std::lock_guard<std::mutex> hold(lock_);
    end = endIndex_;
  }
  // Holds the last picture up to the end: with the last index 7 and an end of 10, it is encoded
  // again as 8 and 9. If no picture ever came, nothing is added.
  if (lastIndex_ >= 0)
    for (int64_t i = lastIndex_ + 1; i < end; ++i) encode(last_, i);
  if (file_) {
    std::string error;
    if (!file_->finish(error)) fail(error);
    file_.reset();
  }
}

bool LiveEncoder::stop(int64_t endIndex, std::string& error) {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> hold(lock_);
      stopping_ = true;
      endIndex_ = endIndex;
    }
    wake_.notify_one();
    // The lock must be released before the join, since run needs it to finish.
    thread_.join();
  }
  // Read after the join, so that a failure while finishing the file is included. A second call
  // skips the join and reports the same result.
  error = failure();
  return error.empty();
}
