#pragma once
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "clips/clip_slot.h"
#include "matrix/clip_matrix.h"
#include "matrix/clip_offers.h"

// Loads that run beside the show. Each file offered is checked on a worker
// thread, one after another, and put on its key on the window's thread in
// the order offered, with the result it would have had opened there: the same
// files land on the same keys and the same files are refused. A key plays as
// soon as its file is on it; its thumbnail comes from the clip preparer's
// first picture. Steps (the start of a load, its end) run on the window's
// thread once everything offered before them is on its keys, and what a step
// offers goes before anything queued after the step.
//
// Design note: one file is checked at a time, the next only once the last is
// on its key: a row's first empty key is only known then, and a full row
// passes its files over without opening them.
class BackgroundLoads final : public ClipOffers {
 public:
  // Runs a function on the window's thread, later, from its event loop; safe
  // from any thread.
  using Post = std::function<void(std::function<void()>)>;
  // The file check; runs on the worker thread.
  using Check = std::function<ClipCheck(const std::string&)>;

  BackgroundLoads(ClipMatrix& matrix, Post post, Check check = checkOfferedFile);
  // Waits for a check under way; what is still queued is dropped.
  ~BackgroundLoads() override;
  BackgroundLoads(const BackgroundLoads&) = delete;
  BackgroundLoads& operator=(const BackgroundLoads&) = delete;

  void toRow(const std::string& path, int row, int bank) override;
  void toDropKeys(const std::string& path, int bank) override;
  void toKey(int bank, int scan, const std::string& path) override;
  // The reading on the worker thread, what follows it on the window's thread.
  void afterReading(std::function<std::function<void()>()> read) override;
  // The step, at once when nothing is queued or being checked.
  void then(std::function<void()> step);
  // True while anything is queued or being checked.
  bool busy() const { return checking_ || !items_.empty(); }

 private:
  // What the worker runs: a check or a reading, giving what the window's
  // thread then does.
  using Job = std::function<std::function<void()>()>;
  struct Item {
    enum class Kind { Keys, Key, Step, Read } kind;
    std::string path{};
    int bank = 0;
    int first = 0, last = 0;  // Keys: the key-index range searched
    int scan = 0;             // Key
    std::function<void()> step{};  // Step
    Job read{};                    // Read
  };
  void enqueue(Item item);
  // Window's thread: runs steps and passes over offers to full rows until an
  // offer's check or a reading is out or nothing is left.
  void advance();
  void give(Job job);
  // Window's thread: the front item's job came back with what follows it.
  void finished(const std::function<void()>& then);
  // Window's thread: the front offer's check came back.
  void checked(const ClipCheck& check);
  // Runs f with what it enqueues going first.
  void inFront(const std::function<void()>& f);
  void work();

  ClipMatrix& matrix_;
  Post post_;
  Check check_;
  // Window's thread only.
  std::deque<Item> items_;
  bool checking_ = false;       // the front item's job is with the worker
  bool advancing_ = false;      // advance() is on the stack
  std::optional<size_t> insertAt_;  // while a step runs: where its offers go
  // Posted results look here before they touch anything: gone with this object.
  std::shared_ptr<BackgroundLoads*> self_;

  std::mutex mutex_;
  std::condition_variable wake_;
  Job request_;                         // guarded by mutex_
  bool quit_ = false;                   // guarded by mutex_
  std::thread worker_;
};
