/*
 * Mixes the 16-bit samples of several voices on one timeline counted in sample frames. The voices
 * and the mix share one state under one lock: a voice queues samples and remembers where its queue
 * starts, the owner moves the present on, and a take sums what lies between the last take and the
 * present. The sum is clipped and the taken samples leave the queues. The shared state is held by
 * shared pointer, so a voice can still lock it after the mix is gone.
 */
#include "render/sound_mix.h"

#include <algorithm>
#include <deque>

namespace {
// The room a voice finds ahead of the present, as the device's buffer.
constexpr int kAheadMilliseconds = 200;
}  // namespace

// The voices are plain pointers, entered by a voice's constructor and removed by its destructor
// under the lock, so a take cannot meet a destroyed one.
struct SoundMix::Shared {
  std::mutex lock;
  uint64_t now = 0;
  uint64_t taken = 0;  // sample frames handed out by takeUpToNow
  bool heard = false;
  std::vector<Voice*> voices;
  bool alive = true;
  int rate = 48000;
  int channels = 2;
};

class SoundMix::Voice final : public AudioOutput {
 public:
  explicit Voice(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->voices.push_back(this);
    start_ = shared_->now;
  }
  ~Voice() override {
    std::lock_guard<std::mutex> hold(shared_->lock);
    auto& v = shared_->voices;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }

  int sampleRate() const override { return shared_->rate; }
  int channels() const override { return shared_->channels; }

  size_t write(const int16_t* samples, size_t frames) override {
    std::lock_guard<std::mutex> hold(shared_->lock);
    const Shared& s = *shared_;
    // With the mix gone the samples count as taken, so a caller that repeats until all is accepted
    // does not wait for a present that no longer moves.
    if (!s.alive) return frames;
    // A voice that ran dry sounds again from the present, as a device does
    // after an underrun.
    const uint64_t end = start_ + queued();
    if (end < s.now) {
      queue_.clear();
      start_ = s.now;
    }
    // At 48000 Hz the limit lies 9600 frames ahead: with the present at 1000 and a queue reaching
    // 5000, there is room for 10600 - 5000 = 5600.
    const uint64_t limit = s.now + static_cast<uint64_t>(s.rate) * kAheadMilliseconds / 1000;
    const uint64_t at = start_ + queued();
    const size_t room = at >= limit ? 0 : static_cast<size_t>(limit - at);
    const size_t n = std::min(frames, room);
    queue_.insert(queue_.end(), samples, samples + n * static_cast<size_t>(s.channels));
    if (n > 0) shared_->heard = true;
    return n;
  }

  void clear() override {
    std::lock_guard<std::mutex> hold(shared_->lock);
    queue_.clear();
    start_ = shared_->now;
  }

  // Adds this voice's samples of [from, to) into acc (the lock is held).
  void mixInto(uint64_t from, uint64_t to, std::vector<int32_t>& acc) {
    const size_t ch = static_cast<size_t>(shared_->channels);
    if (start_ < from) {
      // Before the last take: heard already (only a voice made between
      // takes can have such).
      const size_t drop = std::min(queued(), static_cast<size_t>(from - start_));
      queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(drop * ch));
      start_ += drop;
      // The queue ended before this take, so the position moves up to it; otherwise start_ - from
      // below would wrap round.
      if (start_ < from) start_ = from;
    }
    if (start_ >= to) return;
    const size_t n = std::min(queued(), static_cast<size_t>(to - start_));
    const size_t offset = static_cast<size_t>(start_ - from) * ch;
    // The sums are 32 bits wide, so loud voices add up without overflow and are clipped once at
    // the end.
    for (size_t i = 0; i < n * ch; ++i) acc[offset + i] += queue_[i];
    queue_.erase(queue_.begin(), queue_.begin() + static_cast<ptrdiff_t>(n * ch));
    start_ += n;
  }

 private:
  size_t queued() const { return queue_.size() / static_cast<size_t>(shared_->channels); }

  std::shared_ptr<Shared> shared_;
  std::deque<int16_t> queue_;
  uint64_t start_ = 0;  // the sample frame at which queue_'s first sounds
};

SoundMix::SoundMix(int sampleRate, int channels)
    : shared_(std::make_shared<Shared>()), rate_(sampleRate), channels_(channels) {
  shared_->rate = sampleRate;
  shared_->channels = channels;
}

SoundMix::~SoundMix() {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->alive = false;
}

std::unique_ptr<AudioOutput> SoundMix::makeOutput() { return std::make_unique<Voice>(shared_); }

void SoundMix::setNow(uint64_t frame) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  shared_->now = std::max(shared_->now, frame);
}

uint64_t SoundMix::now() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->now;
}

bool SoundMix::heardAny() const {
  std::lock_guard<std::mutex> hold(shared_->lock);
  return shared_->heard;
}

void SoundMix::takeUpToNow(std::vector<int16_t>& out) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  Shared& s = *shared_;
  if (s.now <= s.taken) return;
  const size_t frames = static_cast<size_t>(s.now - s.taken);
  std::vector<int32_t> acc(frames * static_cast<size_t>(s.channels), 0);
  for (Voice* v : s.voices) v->mixInto(s.taken, s.now, acc);
  out.reserve(out.size() + acc.size());
  // Two voices at 30000 and 10000 give 40000, which becomes 32767.
  for (const int32_t a : acc) out.push_back(static_cast<int16_t>(std::clamp(a, -32768, 32767)));
  s.taken = s.now;
}
