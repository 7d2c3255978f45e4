#include "clips/clip_preparer.h"

#include <sys/resource.h>

#include <algorithm>

namespace {

// Design note: an opened reader is reckoned at its ring of decoded frames,
// the run of pictures a movie keeps while it starts, and for a movie the
// decoder's own pictures: about eight at the source's size in 4:2:0 (the
// references and the ones held for reordering), 12 bytes a pixel all told.
size_t readerBytes(int width, int height) {
  const size_t ring = static_cast<size_t>(DecodeRing::kAhead + 2) * kFramePixels * 2;
  const size_t decoder = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0)) * 12;
  return ring + decoder + (size_t{1} << 20);
}

}  // namespace

ClipPreparer& ClipPreparer::instance() {
  static ClipPreparer preparer;
  return preparer;
}

ClipPreparer::~ClipPreparer() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ClipPreparer::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void ClipPreparer::setBudget(size_t bytes) {
  std::lock_guard<std::mutex> l(mutex_);
  budget_ = bytes;
}

uint64_t ClipPreparer::generation() const { return generation_.load(std::memory_order_relaxed); }

// The workers are made first, so they outlast the readers this one still
// closes when the process ends.
ClipPreparer::ClipPreparer() { DecodeWorkers::instance(); }

void ClipPreparer::queue(const std::shared_ptr<PreparedClip>& clip) {
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    if (clip->queued || clip->gone) return;
    clip->queued = true;
  }
  queue_.push_back(clip);
  start();
  wake_.notify_one();
}

std::shared_ptr<PreparedClip> ClipPreparer::add(const std::string& path, bool isAvi) {
  auto clip = std::make_shared<PreparedClip>(path, isAvi, displayLayout());
  std::lock_guard<std::mutex> l(mutex_);
  all_.push_back(clip);
  ++generation_;
  queue(clip);
  return clip;
}

void ClipPreparer::drop(const std::shared_ptr<PreparedClip>& clip) {
  if (!clip) return;
  std::unique_ptr<AviClip> avi;
  std::unique_ptr<MovieClip> movie;
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    clip->gone = true;
    clip->wantOpen = false;
    avi = std::move(clip->avi);
    movie = std::move(clip->movie);
  }
  std::lock_guard<std::mutex> l(mutex_);
  all_.erase(std::remove(all_.begin(), all_.end(), clip), all_.end());
  ++generation_;
  if (avi) closeAvi_.push_back(std::move(avi));
  if (movie) closeMovie_.push_back(std::move(movie));
  if (!closeAvi_.empty() || !closeMovie_.empty()) {
    start();
    wake_.notify_one();
  }
}

void ClipPreparer::focus(const std::vector<std::shared_ptr<PreparedClip>>& bank) {
  std::lock_guard<std::mutex> l(mutex_);
  // The bank's slots in key order take the budget while it lasts; an opened
  // reader is reckoned by what it was found to hold, one not opened yet by a
  // 1080p picture's worth.
  size_t used = 0;
  std::vector<PreparedClip*> wanted;
  for (const auto& clip : bank) {
    if (!clip) continue;
    std::lock_guard<std::mutex> c(clip->mutex);
    const size_t cost = clip->openBytes ? clip->openBytes : readerBytes(1920, 1080);
    if (used + cost > budget_) continue;
    used += cost;
    wanted.push_back(clip.get());
  }
  for (const auto& clip : all_) {
    bool change = false;
    {
      std::lock_guard<std::mutex> c(clip->mutex);
      const bool want = std::find(wanted.begin(), wanted.end(), clip.get()) != wanted.end();
      change = want != clip->wantOpen || (want && !clip->avi && !clip->movie) || (!want && (clip->avi || clip->movie));
      clip->wantOpen = want;
    }
    if (change) queue(clip);
  }
}

void ClipPreparer::refill(const std::shared_ptr<PreparedClip>& clip) {
  std::lock_guard<std::mutex> l(mutex_);
  queue(clip);
}

void ClipPreparer::close(std::unique_ptr<AviClip> avi) {
  if (!avi) return;
  std::lock_guard<std::mutex> l(mutex_);
  closeAvi_.push_back(std::move(avi));
  start();
  wake_.notify_one();
}

void ClipPreparer::close(std::unique_ptr<MovieClip> movie) {
  if (!movie) return;
  std::lock_guard<std::mutex> l(mutex_);
  closeMovie_.push_back(std::move(movie));
  start();
  wake_.notify_one();
}

void ClipPreparer::settle() {
  std::unique_lock<std::mutex> l(mutex_);
  settled_.wait(l, [this] { return queue_.empty() && closeAvi_.empty() && closeMovie_.empty() && !busy_; });
}

void ClipPreparer::run() {
  // Design note: preparing is background work; it runs at the lowest
  // priority, so the decode workers and the tick come first on a busy machine.
  setpriority(PRIO_PROCESS, 0, 19);
  std::unique_lock<std::mutex> l(mutex_);
  for (;;) {
    wake_.wait(l, [this] { return quit_ || !queue_.empty() || !closeAvi_.empty() || !closeMovie_.empty(); });
    if (quit_) return;
    busy_ = true;
    if (!closeAvi_.empty() || !closeMovie_.empty()) {
      std::vector<std::unique_ptr<AviClip>> avi;
      std::vector<std::unique_ptr<MovieClip>> movie;
      avi.swap(closeAvi_);
      movie.swap(closeMovie_);
      l.unlock();
      avi.clear();
      movie.clear();
      l.lock();
    } else {
      std::shared_ptr<PreparedClip> clip = std::move(queue_.front());
      queue_.pop_front();
      l.unlock();
      work(clip);
      l.lock();
    }
    busy_ = false;
    settled_.notify_all();
  }
}

void ClipPreparer::work(const std::shared_ptr<PreparedClip>& clip) {
  bool needFirst = false;
  bool needOpen = false;
  std::unique_ptr<AviClip> closeAvi;
  std::unique_ptr<MovieClip> closeMovie;
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    clip->queued = false;
    if (clip->gone) return;
    needFirst = !clip->firstTried;
    needOpen = clip->wantOpen && !clip->avi && !clip->movie;
    if (!clip->wantOpen) {
      closeAvi = std::move(clip->avi);
      closeMovie = std::move(clip->movie);
    }
  }
  closeAvi.reset();
  closeMovie.reset();
  if (!needFirst && !needOpen) return;

  auto first = std::make_unique<PixelFrame>(kFrameWidth, kFrameHeight, clip->layout);
  Produced made;
  bool picture = false;
  size_t cost = 0;
  std::unique_ptr<AviClip> avi;
  std::unique_ptr<MovieClip> movie;
  if (clip->isAvi) {
    avi = std::make_unique<AviClip>();
    if (avi->openStream(clip->path) && avi->streamInfo.dwLength > 0) {
      picture = avi->prepareFirst(*first, made);
      cost = readerBytes(0, 0);
    } else {
      avi.reset();
    }
  } else {
    movie = std::make_unique<MovieClip>();
    if (movie->openMovie(clip->path) && !movie->soundOnly) {
      picture = movie->prepareFirst(*first, made);
      cost = readerBytes(movie->sourceWidth(), movie->sourceHeight());
    } else {
      movie.reset();
    }
  }

  // Kept only while the budget holds, counting every reader held now.
  size_t held = 0;
  {
    std::lock_guard<std::mutex> l(mutex_);
    for (const auto& other : all_) {
      if (other == clip) continue;
      std::lock_guard<std::mutex> c(other->mutex);
      if (other->avi || other->movie) held += other->openBytes;
    }
    if (held + cost > budget_) {
      closeAvi = std::move(avi);
      closeMovie = std::move(movie);
    }
  }
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    if (needFirst) {
      if (picture) clip->first = std::move(first);
      clip->firstMade = made;
      clip->firstTried = true;
    }
    if (cost) clip->openBytes = cost;
    if (clip->wantOpen && !clip->gone && !clip->avi && !clip->movie) {
      clip->avi = std::move(avi);
      clip->movie = std::move(movie);
    }
  }
  // Whatever was not kept closes here, off the tick.
}
