#include "share/pipewire_source.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstring>
#include <mutex>

#include "share/share_formats.h"

namespace {

void initPipeWire() {
  static std::once_flag once;
  std::call_once(once, [] {
    pw_init(nullptr, nullptr);
    // Design note: the library's own log stays off the terminal (its notes
    // about realtime scheduling and a missing daemon are no business of the
    // performer's); the source says what matters in its own lines.
    // PIPEWIRE_DEBUG, when set, still decides.
    if (!std::getenv("PIPEWIRE_DEBUG")) pw_log_set_level(SPA_LOG_LEVEL_NONE);
  });
}

void toStderr(const std::string& line) {
  std::fprintf(stderr, "velmora: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

// Everything of PipeWire, made, used and destroyed on the source's thread.
struct PipeWireSource::Loop {
  PipeWireSource& owner;
  const Options& options;
  pw_main_loop* main = nullptr;
  pw_context* context = nullptr;
  pw_core* core = nullptr;
  spa_hook coreListener{};
  pw_stream* stream = nullptr;
  spa_hook streamListener{};
  spa_source* frames = nullptr;
  spa_source* retryTimer = nullptr;
  spa_source* repeatTimer = nullptr;
  // The last frame published, and when.
  HandedFrame last;
  std::chrono::steady_clock::time_point lastPublishedAt{};
  int width = 0;
  int height = 0;
  int stride = 0;
  bool negotiated = false;
  // A frame was queued and the graph cycle that takes it has not ended;
  // the library may end it on its own thread.
  std::atomic<bool> cyclePending{false};
  std::chrono::steady_clock::time_point cycleAskedAt{};
  bool down = false;  // the daemon is away and that has been said
  WideningTable wide565{PixelLayout::Rgb565};
  WideningTable wide555{PixelLayout::Rgb555};

  Loop(PipeWireSource& o) : owner(o), options(o.options_), width(o.options_.width), height(o.options_.height) {}

  void say(const std::string& line) const { (options.log ? options.log : toStderr)(line); }

  bool start() {
    main = pw_main_loop_new(nullptr);
    if (!main) return false;
    pw_loop* loop = pw_main_loop_get_loop(main);
    context = pw_context_new(loop, nullptr, 0);
    frames = pw_loop_add_io(loop, owner.handover_.wakeFd(), SPA_IO_IN, false, &Loop::onFrames, this);
    retryTimer = pw_loop_add_timer(loop, &Loop::onRetry, this);
    repeatTimer = pw_loop_add_timer(loop, &Loop::onRepeat, this);
    if (!context || !frames || !retryTimer || !repeatTimer) return false;
    timespec period = periodOf();
    timespec interval = period;
    pw_loop_update_timer(loop, repeatTimer, &period, &interval, false);
    return true;
  }

  ~Loop() {
    dropConnection();
    if (context) pw_context_destroy(context);
    if (main) pw_main_loop_destroy(main);
  }

  void connect() {
    core = pw_context_connect(context, nullptr, 0);
    if (!core) {
      if (!down) say("pipewire: no PipeWire daemon to share with: the show goes on, and sharing starts when one runs");
      down = true;
      retryLater();
      return;
    }
    static const pw_core_events coreEvents = [] {
      pw_core_events e{};
      e.version = PW_VERSION_CORE_EVENTS;
      e.error = &Loop::onCoreError;
      return e;
    }();
    pw_core_add_listener(core, &coreListener, &coreEvents, this);
    if (!makeStream()) {
      say("pipewire: the video source could not be made: sharing is off");
      dropConnection();
      return;
    }
    owner.connections_.fetch_add(1, std::memory_order_relaxed);
    if (down) say("pipewire: a PipeWire daemon is back: sharing as " + options.nodeName);
    down = false;
  }

  bool makeStream() {
    pw_properties* props = pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video",
                                             PW_KEY_MEDIA_CATEGORY, "Source", PW_KEY_MEDIA_ROLE, "Camera",
                                             PW_KEY_NODE_NAME, options.nodeName.c_str(), PW_KEY_NODE_DESCRIPTION,
                                             options.nodeName.c_str(), nullptr);
    stream = pw_stream_new(core, options.nodeName.c_str(), props);
    if (!stream) return false;
    static const pw_stream_events streamEvents = [] {
      pw_stream_events e{};
      e.version = PW_VERSION_STREAM_EVENTS;
      e.state_changed = &Loop::onState;
      e.param_changed = &Loop::onParam;
      e.trigger_done = &Loop::onCycleDone;
      return e;
    }();
    pw_stream_add_listener(stream, &streamListener, &streamEvents, this);
    uint8_t buffer[1024];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    spa_video_info_raw info{};
    info.format = SPA_VIDEO_FORMAT_BGRx;
    info.size = spa_rectangle{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
    info.framerate = spa_fraction{options.rate, options.rateDen > 0 ? options.rateDen : 1};
    const spa_pod* params[] = {spa_format_video_raw_build(&b, SPA_PARAM_EnumFormat, &info)};
    negotiated = false;
    const int flags = PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS;
    return pw_stream_connect(stream, PW_DIRECTION_OUTPUT, PW_ID_ANY, static_cast<pw_stream_flags>(flags), params, 1) >= 0;
  }

  void dropStream() {
    if (!stream) return;
    spa_hook_remove(&streamListener);
    pw_stream_destroy(stream);
    stream = nullptr;
    negotiated = false;
    cyclePending.store(false, std::memory_order_release);
    owner.streaming_.store(false, std::memory_order_relaxed);
  }

  void dropConnection() {
    dropStream();
    if (core) {
      spa_hook_remove(&coreListener);
      pw_core_disconnect(core);
      core = nullptr;
    }
  }

  void retryLater() {
    const auto ms = options.retry.count() > 0 ? options.retry.count() : 1000;
    timespec value{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1'000'000};
    pw_loop_update_timer(pw_main_loop_get_loop(main), retryTimer, &value, nullptr, false);
  }

  // The daemon went away (or the stream failed): said once, the objects go
  // at the next retry, outside the callback of the objects themselves.
  void lost(const char* why) {
    owner.streaming_.store(false, std::memory_order_relaxed);
    if (!down) say(std::string("pipewire: ") + why + ": the show goes on, and sharing resumes when the daemon is back");
    down = true;
    retryLater();
  }

  static void onCoreError(void* data, uint32_t id, int, int res, const char*) {
    if (id == PW_ID_CORE && res == -EPIPE) static_cast<Loop*>(data)->lost("the PipeWire daemon went away");
  }

  static void onState(void* data, pw_stream_state, pw_stream_state state, const char*) {
    Loop& self = *static_cast<Loop*>(data);
    self.owner.streaming_.store(state == PW_STREAM_STATE_STREAMING && self.negotiated, std::memory_order_relaxed);
    if (state != PW_STREAM_STATE_STREAMING) self.cyclePending.store(false, std::memory_order_release);
    if (state == PW_STREAM_STATE_ERROR) self.lost("the video source failed");
  }

  static void onParam(void* data, uint32_t id, const spa_pod* param) {
    Loop& self = *static_cast<Loop*>(data);
    if (id != SPA_PARAM_Format || !param || !self.stream) return;
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(param, &info) < 0 || info.format != SPA_VIDEO_FORMAT_BGRx ||
        static_cast<int>(info.size.width) != self.width || static_cast<int>(info.size.height) != self.height) {
      pw_stream_set_error(self.stream, -EINVAL, "only BGRx at the canvas size");
      return;
    }
    self.stride = self.width * 4;
    uint8_t buffer[512];
    spa_pod_builder b{};
    spa_pod_builder_init(&b, buffer, sizeof buffer);
    const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
        SPA_POD_CHOICE_RANGE_Int(3, 2, 4), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
        SPA_POD_Int(self.stride * self.height), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(self.stride),
        SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
    pw_stream_update_params(self.stream, params, 1);
    self.negotiated = true;
    self.owner.streaming_.store(pw_stream_get_state(self.stream, nullptr) == PW_STREAM_STATE_STREAMING,
                                std::memory_order_relaxed);
  }

  timespec periodOf() const {
    const uint64_t rate = options.rate > 0 ? options.rate : 60;
    const uint64_t ns = (options.rateDen > 0 ? options.rateDen : 1) * 1'000'000'000ull / rate;
    return timespec{static_cast<time_t>(ns / 1'000'000'000ull), static_cast<long>(ns % 1'000'000'000ull)};
  }

  // Once a period: the last frame again when no frame went out in it.
  static void onRepeat(void* data, uint64_t) {
    Loop& self = *static_cast<Loop*>(data);
    const timespec p = self.periodOf();
    const auto period = std::chrono::seconds(p.tv_sec) + std::chrono::nanoseconds(p.tv_nsec);
    const auto now = std::chrono::steady_clock::now();
    if (!self.stream || !self.owner.streaming_.load(std::memory_order_relaxed) || self.last.pixels.empty() ||
        self.last.width != self.width || self.last.height != self.height || self.owner.handover_.peek() ||
        now - self.lastPublishedAt < period * 9 / 10)
      return;
    if (self.cyclePending.load(std::memory_order_acquire) && now - self.cycleAskedAt < std::chrono::seconds(1)) return;
    if (!self.publish(self.last, false)) return;
    self.owner.repeated_.fetch_add(1, std::memory_order_relaxed);
    self.cyclePending.store(true, std::memory_order_release);
    self.cycleAskedAt = now;
    pw_stream_trigger_process(self.stream);
  }

  static void onRetry(void* data, uint64_t) {
    Loop& self = *static_cast<Loop*>(data);
    self.dropConnection();
    self.connect();
  }

  static void onFrames(void* data, int, uint32_t) {
    Loop& self = *static_cast<Loop*>(data);
    FrameHandover& handover = self.owner.handover_;
    handover.drainWake();
    if (handover.closed()) {
      pw_main_loop_quit(self.main);
      return;
    }
    self.next();
  }

  // Design note: one frame a graph cycle. A frame is put in a buffer and
  // queued before the cycle that takes it is started, and the next waits in
  // the hand-over until that cycle is done, so a buffer is never queued over
  // one the consumer has not had; when the consumer is slower than the show
  // the hand-over fills and the tick's offers are dropped and counted. A
  // cycle that never ends (a consumer stuck) is given up after a second.
  void next() {
    FrameHandover& handover = owner.handover_;
    while (const HandedFrame* frame = handover.peek()) {
      if (stream && (frame->width != width || frame->height != height)) {
        // The canvas changed size: the node is made again at the new one.
        width = frame->width;
        height = frame->height;
        dropStream();
        if (!makeStream()) lost("the video source could not be made again");
      }
      width = frame->width;
      height = frame->height;
      // Kept for the repeats, also while nobody watches: a consumer that
      // links later gets the picture the show stands on.
      last.width = frame->width;
      last.height = frame->height;
      last.layout = frame->layout;
      last.pixels = frame->pixels;
      if (!stream || !owner.streaming_.load(std::memory_order_relaxed)) {
        owner.unwatched_.fetch_add(1, std::memory_order_relaxed);
        handover.release();
        continue;
      }
      const auto now = std::chrono::steady_clock::now();
      if (cyclePending.load(std::memory_order_acquire) && now - cycleAskedAt < std::chrono::seconds(1)) return;
      const bool queued = publish(*frame, true);
      handover.release();
      if (!queued) continue;
      cyclePending.store(true, std::memory_order_release);
      cycleAskedAt = now;
      pw_stream_trigger_process(stream);
      return;
    }
  }

  static void onCycleDone(void* data) {
    Loop& self = *static_cast<Loop*>(data);
    self.cyclePending.store(false, std::memory_order_release);
    // Back on the source's thread for the frames that came meanwhile.
    self.owner.handover_.nudge();
  }

  // Into the next free buffer, queued; false when the consumer holds every
  // buffer (counted for a fresh frame, one the show handed over).
  bool publish(const HandedFrame& frame, bool fresh) {
    pw_buffer* b = pw_stream_dequeue_buffer(stream);
    if (!b) {
      if (fresh) owner.notTaken_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    spa_data& d = b->buffer->datas[0];
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (!d.data || d.maxsize < size || !d.chunk) {
      if (d.chunk) d.chunk->size = 0;
      pw_stream_queue_buffer(stream, b);
      if (fresh) owner.notTaken_.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    toBgrx(frame.pixels.data(), frame.width, frame.height, frame.layout == PixelLayout::Rgb555 ? wide555 : wide565,
           static_cast<uint8_t*>(d.data), static_cast<size_t>(stride));
    d.chunk->offset = 0;
    d.chunk->stride = stride;
    d.chunk->size = static_cast<uint32_t>(size);
    pw_stream_queue_buffer(stream, b);
    if (fresh) owner.sent_.fetch_add(1, std::memory_order_relaxed);
    lastPublishedAt = std::chrono::steady_clock::now();
    return true;
  }
};

PipeWireSource::PipeWireSource(Options options) : options_(std::move(options)) {
  initPipeWire();
  thread_ = std::thread([this] { run(); });
}

void PipeWireSource::offer(const Surface& frame, int64_t timeNs) {
  // While no consumer is linked the thread may be busy connecting, and the
  // frames it has not cleared away yet were nobody's to take.
  if (!handover_.offer(frame, timeNs) && !streaming_.load(std::memory_order_relaxed))
    unwatchedFull_.fetch_add(1, std::memory_order_relaxed);
}

PipeWireSource::~PipeWireSource() {
  handover_.close();
  if (thread_.joinable()) thread_.join();
}

void PipeWireSource::run() {
  Loop loop(*this);
  if (!loop.start()) {
    loop.say("pipewire: the sharing thread could not start: sharing is off");
    return;
  }
  loop.connect();
  if (!handover_.closed()) pw_main_loop_run(loop.main);
}

