// A PipeWire consumer for the tests: links to the node named on its command
// line, takes BGRx frames of any size, and prints one line per frame
// ("frame WIDTH HEIGHT R G B", the colour of the middle pixel) and one per
// format ("format WIDTH HEIGHT NUM/DEN"), flushed at once. Ends after the
// seconds given, or when the daemon goes away (exit code 3).
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// All callbacks here run on the one main loop and get the same Consumer as their data pointer. A
// format event fills info, and the process callback needs that size to find the middle pixel, so
// until a format has been parsed the size is 0 and buffers go back unprinted. The loop ends by the
// timer or by a broken connection to the daemon; only the second sets lostDaemon, which main turns
// into the exit code.
struct Consumer {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_video_info_raw info{};
  bool lostDaemon = false;
};

void onParam(void* data, uint32_t id, const spa_pod* param) {
  auto& c = *static_cast<Consumer*>(data);
  // A null param means the format was cleared; info then keeps the last size parsed.
  if (id != SPA_PARAM_Format || !param) return;
  if (spa_format_video_raw_parse(param, &c.info) < 0) return;
  std::printf("format %u %u %u/%u\n", c.info.size.width, c.info.size.height, c.info.framerate.num,
              c.info.framerate.denom);
  std::fflush(stdout);
}

void onProcess(void* data) {
  auto& c = *static_cast<Consumer*>(data);
  pw_buffer* b = pw_stream_dequeue_buffer(c.stream);
  if (!b) return;
  const spa_data& d = b->buffer->datas[0];
  const uint32_t w = c.info.size.width, h = c.info.size.height;
  if (d.data && d.chunk && w > 0 && h > 0) {
    const uint32_t stride = d.chunk->stride > 0 ? static_cast<uint32_t>(d.chunk->stride) : w * 4;
    // At 320 x 240 with a stride of 1280 and no offset this is 120 * 1280 + 160 * 4 = 154240, the
    // first byte of pixel (160, 120).
    const size_t at = static_cast<size_t>(d.chunk->offset) + static_cast<size_t>(h / 2) * stride + (w / 2) * 4;
    if (d.chunk->size >= stride * h && at + 4 <= d.maxsize) {
      const auto* p = static_cast<const uint8_t*>(d.data) + at;
      // BGRx lies in memory as blue, green, red, unused, so red is p[2].
      std::printf("frame %u %u %u %u %u\n", w, h, p[2], p[1], p[0]);
      std::fflush(stdout);
    }
  }
  // A buffer goes back even when nothing was printed; kept ones would leave the stream with none
  // to fill.
  pw_stream_queue_buffer(c.stream, b);
}

void onCoreError(void* data, uint32_t id, int, int res, const char*) {
  auto& c = *static_cast<Consumer*>(data);
  // EPIPE on the core object is the lost connection; other errors leave the loop running until the
  // timer.
  if (id == PW_ID_CORE && res == -EPIPE) {
    c.lostDaemon = true;
    pw_main_loop_quit(c.loop);
  }
}

void onTimeout(void* data, uint64_t) { pw_main_loop_quit(static_cast<Consumer*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: pipewire_consumer NODE SECONDS\n");
    return 2;
  }
  pw_init(&argc, &argv);
  Consumer c;
  c.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(c.loop);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    std::fprintf(stderr, "no daemon\n");
    return 3;
  }
  // The hook and the events table are used by pointer while the loop runs, so they live in main's
  // frame.
  spa_hook coreListener{};
  pw_core_events coreEvents{};
  coreEvents.version = PW_VERSION_CORE_EVENTS;
  coreEvents.error = onCoreError;
  pw_core_add_listener(core, &coreListener, &coreEvents, &c);

  pw_properties* props = pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                           PW_KEY_MEDIA_ROLE, "Camera", PW_KEY_TARGET_OBJECT, argv[1], nullptr);
  c.stream = pw_stream_new(core, "velmora-test-consumer", props);
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.param_changed = onParam;
  events.process = onProcess;
  pw_stream_add_listener(c.stream, &c.listener, &events, &c);

  // The built format lies in this buffer and params points into it, so both must last until the
  // stream is connected.
  uint8_t buffer[1024];
  spa_pod_builder b{};
  spa_pod_builder_init(&b, buffer, sizeof buffer);
  spa_rectangle minSize{1, 1}, defSize{320, 240}, maxSize{8192, 8192};
  // A minimum of 0/1 also admits a variable rate; the default is only a preference.
  spa_fraction minRate{0, 1}, defRate{30, 1}, maxRate{1000, 1};
  const spa_pod* params[] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
      SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
      SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size,
      SPA_POD_CHOICE_RANGE_Rectangle(&defSize, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
      SPA_POD_CHOICE_RANGE_Fraction(&defRate, &minRate, &maxRate)))};
  // Autoconnect has the session manager make the link to the target; mapped buffers give onProcess
  // a pointer it can read.
  const int flags = PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS;
  if (pw_stream_connect(c.stream, PW_DIRECTION_INPUT, PW_ID_ANY, static_cast<pw_stream_flags>(flags), params, 1) < 0) {
    std::fprintf(stderr, "cannot connect the stream\n");
    return 2;
  }
  spa_source* timer = pw_loop_add_timer(loop, onTimeout, &c);
  timespec limit{std::atoi(argv[2]), 0};
  // No interval and a relative time: the timer fires once, that many seconds from now.
  pw_loop_update_timer(loop, timer, &limit, nullptr, false);
  pw_main_loop_run(c.loop);
  // Taken down from the inside out, as the stream uses the core, the core its context and the
  // context the loop.
  pw_stream_destroy(c.stream);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(c.loop);
  return c.lostDaemon ? 3 : 0;
}
