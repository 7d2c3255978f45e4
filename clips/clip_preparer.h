#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clips/avi_clip.h"
#include "clips/decode_ring.h"
#include "clips/movie_clip.h"

// What is prepared for one loaded clip slot before its key is pressed: its
// first picture (one frame at the canvas size, kept while the slot is loaded) and, for the
// current bank's slots within the memory budget, a reader already opened with
// that picture decoded ahead. The slot and the preparer's thread share the
// record; the pictures and readers in it are handed over, never used by both.
// What tells one version of a file from another: a file replaced, cut or
// written over since it was prepared reads differently.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t modifiedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// The file's stamp now; an empty stamp when it cannot be read.
FileStamp stampOf(const std::string& path);

struct PreparedClip {
  PreparedClip(std::string p, bool avi, PixelLayout l) : path(std::move(p)), isAvi(avi), layout(l) {}

  // Set at creation, read by both.
  const std::string path;
  const bool isAvi;
  const PixelLayout layout;

  // Guarded by mutex; the preparer holds it only to look and to hand over,
  // never while it decodes, so the tick's look never waits on a decode.
  std::mutex mutex;
  std::unique_ptr<PixelFrame> first;  // the first picture, once made
  Produced firstMade;                 // the keys it answers
  AviStreamInfo aviInfo;              // an AVI file's clock numbers, with first
  bool firstTried = false;            // made, or found to be none
  std::unique_ptr<AviClip> avi;       // opened, not started
  std::unique_ptr<MovieClip> movie;
  size_t openBytes = 0;  // what an opened reader is reckoned to hold
  FileStamp stamp;       // the file as it was when first and the readers were made
  double movieLength = 0;  // a length learnt from the movie's last packets, for that stamp
  bool wantOpen = false;  // the current bank's, within the budget
  bool pressed = false;   // a press shows first and waits for a reader, whatever the budget
  bool queued = false;    // in the preparer's queue or in its hands
  bool gone = false;      // the slot no longer wants anything
};

// The thread that prepares clips in the background, at a low share of the
// machine: first pictures for every loaded slot, opened readers for the
// current bank's slots while they fit the budget, and the closing of readers
// no longer wanted.
//
// Design note: the tick only posts to the preparer. Its mutex guards the
// inbox alone and is held for a push or a swap, so a tick never waits long
// on a thread that runs at the lowest priority; the records, the queue and
// the budget's reckoning belong to the preparer's thread.
class ClipPreparer {
 public:
  static ClipPreparer& instance();
  ~ClipPreparer();
  // Memory for opened readers, in bytes.
  void setBudget(size_t bytes);
  // A record for a slot just loaded; its first picture is prepared next.
  std::shared_ptr<PreparedClip> add(const std::string& path, bool isAvi);
  // The slots of the current bank, in key order: each gets an opened reader
  // while the budget holds; every other record's reader is closed.
  void focus(std::vector<std::shared_ptr<PreparedClip>> bank);
  // The record after its reader was taken: another is opened for the next
  // press, when it is still wanted; at once, ahead of all else, for a press
  // that waits for one.
  void refill(const std::shared_ptr<PreparedClip>& clip);
  // Readers to be closed off the tick.
  void close(std::unique_ptr<AviClip> avi);
  void close(std::unique_ptr<MovieClip> movie);
  // The slot goes: nothing more is done for it.
  void drop(const std::shared_ptr<PreparedClip>& clip);
  // Changes counted since the start: a new record, a record gone.
  uint64_t generation() const;
  // Waits until everything posted is done (tests and benchmarks).
  void settle();

 private:
  struct Message {
    enum class Kind { Add, Drop, Focus, Refill, Close, Budget } kind;
    std::shared_ptr<PreparedClip> clip;
    std::vector<std::shared_ptr<PreparedClip>> bank;
    std::unique_ptr<AviClip> avi;
    std::unique_ptr<MovieClip> movie;
    size_t bytes = 0;
  };
  ClipPreparer();
  void post(Message m);
  void run();
  void handle(Message& m);
  void work(const std::shared_ptr<PreparedClip>& clip);
  void queue(const std::shared_ptr<PreparedClip>& clip, bool first = false);
  // Queues again the clips whose reader the budget refused.
  void retryRefused();
  // What the opened readers are reckoned to hold, but for one record's.
  size_t heldBytes(const PreparedClip* except);

  // Guarded by mutex_.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable settled_;
  std::vector<Message> inbox_;
  bool idle_ = true;  // the thread waits with nothing to do
  bool quit_ = false;
  std::thread thread_;
  // Read by the tick without the lock.
  std::atomic<uint64_t> generation_{0};
  // The preparer's thread only.
  std::deque<std::shared_ptr<PreparedClip>> queue_;
  std::vector<std::shared_ptr<PreparedClip>> all_;
  std::vector<std::shared_ptr<PreparedClip>> refused_;  // wanted, no room in the budget
  size_t budget_ = size_t{512} << 20;
};
