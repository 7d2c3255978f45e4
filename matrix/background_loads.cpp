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
  enqueue({Item::Kind::Keys, path, bank, row * kKeysPerRow, row * kKeysPerRow + kKeysPerRow - 1, 0, {}});
}

void BackgroundLoads::toDropKeys(const std::string& path, int bank) {
  if (bank < 0) bank = matrix_.selectedBank();
  if (bank >= kBanks) return;
  enqueue({Item::Kind::Keys, path, bank, 0, kChannels * kKeysPerRow - 1, 0, {}});
}

void BackgroundLoads::toKey(int bank, int scan, const std::string& path) {
  if (bank < 0 || bank >= kBanks || (scan & 255) == 0) return;
  enqueue({Item::Kind::Key, path, bank, 0, 0, scan, {}});
}

void BackgroundLoads::then(std::function<void()> step) {
  enqueue({Item::Kind::Step, {}, 0, 0, 0, 0, std::move(step)});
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
      insertAt_ = 0;
      step();
      insertAt_.reset();
      continue;
    }
    if (front.kind == Item::Kind::Keys && matrix_.firstEmptyKey(front.first, front.last, front.bank) == 0) {
      items_.pop_front();
      continue;
    }
    checking_ = true;
    {
      std::lock_guard<std::mutex> l(mutex_);
      request_ = front.path;
    }
    wake_.notify_all();
  }
  advancing_ = false;
}

void BackgroundLoads::checked(const ClipCheck& check) {
  checking_ = false;
  if (items_.empty()) return;
  const Item item = std::move(items_.front());
  items_.pop_front();
  // The first empty key now: keys only empty while a check is out (a clear,
  // a slot that stopped), so it is the one the design's load would take.
  const int scan = item.kind == Item::Kind::Key ? item.scan : matrix_.firstEmptyKey(item.first, item.last, item.bank);
  if (scan != 0) matrix_.assignChecked(item.bank, scan, item.path, check);
  advance();
}

void BackgroundLoads::work() {
  // Checking opens and decodes like the clip preparer, at its priority.
  lowerToDecodePriority();
  const std::weak_ptr<BackgroundLoads*> self = self_;
  for (;;) {
    std::string path;
    {
      std::unique_lock<std::mutex> l(mutex_);
      wake_.wait(l, [this] { return quit_ || request_.has_value(); });
      if (quit_) return;
      path = std::move(*request_);
      request_.reset();
    }
    const ClipCheck check = check_(path);
    post_([self, check] {
      const auto alive = self.lock();
      if (alive && *alive) (*alive)->checked(check);
    });
  }
}
