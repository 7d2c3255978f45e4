#include "matrix/background_loads.h"

#include <utility>

#include "clips/decode_ring.h"
#include "matrix/clip_matrix.h"

BackgroundLoads::BackgroundLoads(ClipMatrix& matrix, Post post, Check check)
    : matrix_(matrix),
      post_(std::move(post)),
      check_(std::move(check)),
      self_(std::make_shared<BackgroundLoads*>(this)),
      worker_([this] { work(); }) {}

BackgroundLoads::~BackgroundLoads() {
  {
    std::lock_guard<std::mutex> l(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  worker_.join();
  // A result posted and not yet run finds nothing to touch.
  *self_ = nullptr;
}

void BackgroundLoads::toRow(const std::string& path, int row, int bank) {
  if (row < 0 || row >= kChannels || bank < 0 || bank >= kBanks) return;
  enqueue({.kind = Item::Kind::Keys, .path = path, .bank = bank, .first = row * kKeysPerRow,
           .last = row * kKeysPerRow + kKeysPerRow - 1});
}

void BackgroundLoads::toDropKeys(const std::string& path, int bank) {
  if (bank < 0) bank = matrix_.selectedBank();
  if (bank >= kBanks) return;
  enqueue({.kind = Item::Kind::Keys, .path = path, .bank = bank, .first = 0, .last = kChannels * kKeysPerRow - 1});
}

void BackgroundLoads::toKey(int bank, int scan, const std::string& path) {
  if (bank < 0 || bank >= kBanks || (scan & 255) == 0) return;
  enqueue({.kind = Item::Kind::Key, .path = path, .bank = bank, .scan = scan});
}

void BackgroundLoads::afterReading(std::function<std::function<void()>()> read) {
  enqueue({.kind = Item::Kind::Read, .read = std::move(read)});
}

void BackgroundLoads::then(std::function<void()> step) {
  enqueue({.kind = Item::Kind::Step, .step = std::move(step)});
}

void BackgroundLoads::enqueue(Item item) {
  if (insertAt_) {
    items_.insert(items_.begin() + static_cast<std::ptrdiff_t>((*insertAt_)++), std::move(item));
  } else {
    items_.push_back(std::move(item));
  }
  advance();
}

void BackgroundLoads::advance() {
  // A step that offers files comes back here through enqueue: the loop below
  // goes on with them once the step has returned.
  if (advancing_) return;
  advancing_ = true;
  while (!checking_ && !items_.empty()) {
    Item& front = items_.front();
    if (front.kind == Item::Kind::Step) {
      std::function<void()> step = std::move(front.step);
      items_.pop_front();
      inFront(step);
      continue;
    }
    if (front.kind == Item::Kind::Read) {
      give(std::move(front.read));
      continue;
    }
    if (front.kind == Item::Kind::Keys && matrix_.firstEmptyKey(front.first, front.last, front.bank) == 0) {
      items_.pop_front();
      continue;
    }
    give([this, check = check_, path = front.path] {
      const ClipCheck result = check(path);
      return std::function<void()>([this, result] { checked(result); });
    });
  }
  advancing_ = false;
}

void BackgroundLoads::inFront(const std::function<void()>& f) {
  const std::optional<size_t> outer = insertAt_;
  insertAt_ = 0;
  f();
  insertAt_ = outer;
}

void BackgroundLoads::give(Job job) {
  checking_ = true;
  {
    std::lock_guard<std::mutex> l(mutex_);
    request_ = std::move(job);
  }
  wake_.notify_all();
}

void BackgroundLoads::finished(const std::function<void()>& then) {
  checking_ = false;
  // What it offers is all queued before any of it is looked at: an offer
  // passed over at once must not let the items behind the reading run first.
  advancing_ = true;
  if (!items_.empty() && items_.front().kind == Item::Kind::Read) {
    items_.pop_front();
    inFront(then);
  } else {
    then();
  }
  advancing_ = false;
  advance();
}

void BackgroundLoads::checked(const ClipCheck& check) {
  if (items_.empty()) return;
  const Item item = std::move(items_.front());
  items_.pop_front();
  // The first empty key now: keys only empty while a check is out (a clear,
  // a slot that stopped), so it is the one the design's load would take.
  const int scan = item.kind == Item::Kind::Key ? item.scan : matrix_.firstEmptyKey(item.first, item.last, item.bank);
  if (scan != 0) matrix_.assignChecked(item.bank, scan, item.path, check);
}

void BackgroundLoads::work() {
  // Checking opens and decodes like the clip preparer, at its priority.
  lowerToDecodePriority();
  const std::weak_ptr<BackgroundLoads*> self = self_;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait(l, [this] { return quit_ || static_cast<bool>(request_); });
      if (quit_) return;
      job = std::move(request_);
      request_ = nullptr;
    }
    std::function<void()> then = job();
    post_([self, then = std::move(then)] {
      const auto alive = self.lock();
      if (alive && *alive) (*alive)->finished(then);
    });
  }
}
