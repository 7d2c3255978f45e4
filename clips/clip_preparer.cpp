#include "clips/clip_preparer.h"

#include <malloc.h>
#include <sys/stat.h>

#include <algorithm>

namespace {

// Design note: an opened reader is reckoned at its ring of decoded frames,
// the run of pictures a movie keeps while it starts, and for a movie the
// decoder's own pictures: about eight at the source's size in 4:2:0 (the
// references and the ones held for reordering), 12 bytes a pixel all told,
// and one more for each frame thread past the first. A movie's head (its
// loop point held ready) is added by the caller.
size_t readerBytes(int width, int height) {
  const size_t ring = static_cast<size_t>(DecodeRing::kAhead + 2) * canvasSize().frameBytes();
  const size_t area = static_cast<size_t>(std::max(width, 0)) * static_cast<size_t>(std::max(height, 0));
  const size_t threads = width > 0 && height > 0 ? static_cast<size_t>(movieDecoderThreads(width, height)) : 1;
  const size_t decoder = area * 12 + area * 3 / 2 * (threads - 1);
  return ring + decoder + (size_t{1} << 20);
}

// Design note: what a movie's decoder holds depends on its codec, pixel
// format and frame threads (a 1080p ProRes or HAP reader holds more than
// twice the H.264 one's pictures); the heap's growth over opening and
// preparing it, on this thread, is taken when it is more than the estimate.
// Other threads allocate meanwhile too, so it errs on the large side.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// A reader not opened yet is reckoned as a 1080p60 movie with its head.
size_t unopenedBytes() { return readerBytes(1920, 1080) + size_t{30} * canvasSize().frameBytes(); }

}  // namespace

FileStamp stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  FileStamp f;
  f.device = static_cast<uint64_t>(st.st_dev);
  f.inode = static_cast<uint64_t>(st.st_ino);
  f.size = static_cast<uint64_t>(st.st_size);
  f.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

ClipPreparer& ClipPreparer::instance() {
  static ClipPreparer preparer;
  return preparer;
}

// The workers are made first, so they outlast the readers this one still
// closes when the process ends.
ClipPreparer::ClipPreparer() {
  DecodeWorkers::instance();
  inbox_.reserve(64);
}

ClipPreparer::~ClipPreparer() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

uint64_t ClipPreparer::generation() const { return generation_.load(std::memory_order_relaxed); }

void ClipPreparer::post(Message m) {
  {
    std::lock_guard<std::mutex> l(mutex_);
    inbox_.push_back(std::move(m));
    idle_ = false;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

void ClipPreparer::setBudget(size_t bytes) {
  Message m{Message::Kind::Budget, {}, {}, {}, {}, bytes};
  post(std::move(m));
}

std::shared_ptr<PreparedClip> ClipPreparer::add(const std::string& path, bool isAvi) {
  auto clip = std::make_shared<PreparedClip>(path, isAvi, displayLayout());
  generation_.fetch_add(1, std::memory_order_relaxed);
  post(Message{Message::Kind::Add, clip, {}, {}, {}, 0});
  return clip;
}

void ClipPreparer::drop(const std::shared_ptr<PreparedClip>& clip) {
  if (!clip) return;
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    clip->gone = true;
  }
  generation_.fetch_add(1, std::memory_order_relaxed);
  post(Message{Message::Kind::Drop, clip, {}, {}, {}, 0});
}

void ClipPreparer::focus(std::vector<std::shared_ptr<PreparedClip>> bank) {
  post(Message{Message::Kind::Focus, {}, std::move(bank), {}, {}, 0});
}

void ClipPreparer::refill(const std::shared_ptr<PreparedClip>& clip) {
  post(Message{Message::Kind::Refill, clip, {}, {}, {}, 0});
}

void ClipPreparer::close(std::unique_ptr<AviClip> avi) {
  if (avi) post(Message{Message::Kind::Close, {}, {}, std::move(avi), {}, 0});
}

void ClipPreparer::close(std::unique_ptr<MovieClip> movie) {
  if (movie) post(Message{Message::Kind::Close, {}, {}, {}, std::move(movie), 0});
}

void ClipPreparer::settle() {
  std::unique_lock<std::mutex> l(mutex_);
  settled_.wait(l, [this] { return idle_ && inbox_.empty(); });
}

void ClipPreparer::queue(const std::shared_ptr<PreparedClip>& clip, bool first) {
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    if (clip->gone) return;
    if (clip->queued) {
      if (!first) return;
      queue_.erase(std::remove(queue_.begin(), queue_.end(), clip), queue_.end());
    }
    clip->queued = true;
  }
  if (first) {
    queue_.push_front(clip);
  } else {
    queue_.push_back(clip);
  }
}

void ClipPreparer::handle(Message& m) {
  switch (m.kind) {
    case Message::Kind::Add:
      all_.push_back(m.clip);
      queue(m.clip);
      break;
    case Message::Kind::Drop: {
      all_.erase(std::remove(all_.begin(), all_.end(), m.clip), all_.end());
      std::lock_guard<std::mutex> c(m.clip->mutex);
      m.avi = std::move(m.clip->avi);
      m.movie = std::move(m.clip->movie);
      break;  // closed with the message
    }
    case Message::Kind::Focus: {
      // The bank's slots in key order take the budget while it lasts; an
      // opened reader is reckoned by what it was found to hold, one not
      // opened yet by a 1080p picture's worth.
      size_t used = 0;
      std::vector<PreparedClip*> wanted;
      for (const auto& clip : m.bank) {
        if (!clip) continue;
        std::lock_guard<std::mutex> c(clip->mutex);
        const size_t cost = clip->openBytes ? clip->openBytes : unopenedBytes();
        if (used + cost > budget_) continue;
        used += cost;
        wanted.push_back(clip.get());
      }
      // Design note: the readers no longer wanted close here, before any
      // reader of the arriving bank is reckoned against the budget, so a
      // bank change never finds the budget taken by the bank it leaves.
      for (const auto& clip : all_) {
        bool change = false;
        std::unique_ptr<AviClip> avi;
        std::unique_ptr<MovieClip> movie;
        {
          std::lock_guard<std::mutex> c(clip->mutex);
          const bool want = std::find(wanted.begin(), wanted.end(), clip.get()) != wanted.end();
          change = want != clip->wantOpen || (want && !clip->avi && !clip->movie);
          clip->wantOpen = want;
          if (!want && !clip->pressed) {
            avi = std::move(clip->avi);
            movie = std::move(clip->movie);
          }
        }
        if (change) queue(clip);
      }
      refused_.clear();
      break;
    }
    case Message::Kind::Refill: {
      bool pressed = false;
      {
        std::lock_guard<std::mutex> c(m.clip->mutex);
        pressed = m.clip->pressed;
      }
      queue(m.clip, pressed);
      break;
    }
    case Message::Kind::Close:
      break;  // closed with the message
    case Message::Kind::Budget:
      budget_ = m.bytes;
      retryRefused();
      break;
  }
  // A reader gone or taken frees budget for one refused before.
  if (m.kind == Message::Kind::Drop || m.kind == Message::Kind::Refill) retryRefused();
}

void ClipPreparer::retryRefused() {
  std::vector<std::shared_ptr<PreparedClip>> again;
  again.swap(refused_);
  for (const auto& clip : again) queue(clip);
}

size_t ClipPreparer::heldBytes(const PreparedClip* except) {
  size_t held = 0;
  for (const auto& other : all_) {
    if (other.get() == except) continue;
    std::lock_guard<std::mutex> c(other->mutex);
    if (other->avi || other->movie) held += other->openBytes;
  }
  return held;
}

void ClipPreparer::run() {
  // Preparing runs at the decode workers' priority: the threads a decoder
  // opened here makes for itself take this thread's, and they decode for the
  // workers once the clip plays.
  lowerToDecodePriority();
  std::vector<Message> mail;
  bool worked = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(mutex_);
      if (queue_.empty() && inbox_.empty() && worked) {
        // Design note: readers opened and closed on several threads leave
        // their pictures' memory free in the allocator's pools, resident
        // until something reuses it; going idle, the preparer hands the free
        // pages back, so what the process holds follows what the readers
        // hold (the budget) rather than the most they ever held.
        worked = false;
        l.unlock();
        malloc_trim(0);
        continue;
      }
      if (queue_.empty() && inbox_.empty()) {
        idle_ = true;
        settled_.notify_all();
      }
      wake_.wait(l, [this] { return quit_ || !inbox_.empty() || !queue_.empty(); });
      if (quit_) return;
      mail.swap(inbox_);
      idle_ = false;
    }
    worked = true;
    // Readers in the messages close as the mail goes.
    for (Message& m : mail) handle(m);
    mail.clear();
    if (!queue_.empty()) {
      std::shared_ptr<PreparedClip> clip = std::move(queue_.front());
      queue_.pop_front();
      work(clip);
    }
  }
}

void ClipPreparer::work(const std::shared_ptr<PreparedClip>& clip) {
  bool needFirst = false;
  bool needOpen = false;
  bool pressed = false;
  std::unique_ptr<AviClip> closeAvi;
  std::unique_ptr<MovieClip> closeMovie;
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    clip->queued = false;
    if (clip->gone) return;
    needFirst = !clip->firstTried;
    pressed = clip->pressed;
    needOpen = (clip->wantOpen || pressed) && !clip->avi && !clip->movie;
    if (!clip->wantOpen && !pressed) {
      closeAvi = std::move(clip->avi);
      closeMovie = std::move(clip->movie);
    }
  }
  if (closeAvi || closeMovie) {
    closeAvi.reset();
    closeMovie.reset();
    retryRefused();
  }
  // Design note: a reader the budget has no room for is not opened (its
  // first picture still is, when it has none); it is tried again when a
  // reader closes, a slot goes, a press takes one or the budget changes.
  if (needOpen && !pressed) {
    size_t expected = 0;
    {
      std::lock_guard<std::mutex> c(clip->mutex);
      expected = clip->openBytes ? clip->openBytes : unopenedBytes();
    }
    if (heldBytes(clip.get()) + expected > budget_) {
      needOpen = false;
      if (std::find(refused_.begin(), refused_.end(), clip) == refused_.end()) refused_.push_back(clip);
    }
  }
  if (!needFirst && !needOpen) return;

  // The file as it is now; what was made from another version of it goes.
  const FileStamp stamp = stampOf(clip->path);
  double knownLength = 0;
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    if (!(clip->stamp == stamp) && clip->firstTried) {
      clip->first.reset();
      clip->firstTried = false;
      needFirst = true;
    }
    if (clip->stamp == stamp) knownLength = clip->movieLength;
  }
  const CanvasSize canvas = canvasSize();
  auto first = std::make_unique<PixelFrame>(canvas.width, canvas.height, clip->layout);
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
    const size_t heapBefore = heapInUse();
    movie = std::make_unique<MovieClip>();
    if (movie->openMovie(clip->path) && !movie->soundOnly) {
      picture = movie->prepareFirst(*first, made);
      const size_t heapAfter = heapInUse();
      const size_t grown = heapAfter > heapBefore ? heapAfter - heapBefore : 0;
      cost = std::max(readerBytes(movie->sourceWidth(), movie->sourceHeight()) + movie->headBytes(), grown);
      // What the process was measured to hold beyond the heap in use for
      // each reader (the allocator's pools, its frame threads): a quarter.
      cost += cost / 4;
    } else {
      movie.reset();
    }
  }

  const AviStreamInfo aviInfo = avi ? avi->streamInfo : AviStreamInfo{};
  // Kept only while the budget holds, counting every reader held now, or
  // for the press that waits for it.
  if ((!needOpen || heldBytes(clip.get()) + cost > budget_) && !pressed) {
    if (needOpen && std::find(refused_.begin(), refused_.end(), clip) == refused_.end()) refused_.push_back(clip);
    closeAvi = std::move(avi);
    closeMovie = std::move(movie);
  }
  // A reader kept for a press learns a length its header does not tell here,
  // off the tick; the readers opened after it for the same file take it over.
  double learntLength = knownLength;
  if (movie && movie->learnLength(knownLength) && movie->lengthLearnt()) learntLength = movie->lengthSeconds();
  {
    std::lock_guard<std::mutex> c(clip->mutex);
    clip->stamp = stamp;
    clip->movieLength = learntLength;
    if (needFirst) {
      if (picture) clip->first = std::move(first);
      clip->firstMade = made;
      clip->aviInfo = aviInfo;
      clip->firstTried = true;
    }
    if (cost) clip->openBytes = cost;
    if ((clip->wantOpen || clip->pressed) && !clip->gone && !clip->avi && !clip->movie) {
      clip->avi = std::move(avi);
      clip->movie = std::move(movie);
    }
  }
  // Whatever was not kept closes here, off the tick.
}
