// The loop that sleeps against the continuous one (--busy-loop), both in one
// run, in a real window on an X server of its own (Xvfb): the processor time
// of the process with nothing playing and with three 320 x 240 MJPEG channels
// playing, and the time from a key press's arrival in the window (typed
// through XTEST by xdotool) to the paint that shows its tick's picture, as the
// program measures it itself. Each figure comes with its ratio between the
// two loops.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/app_state.h"
#include "app/run_stats.h"
#include "media_writer.h"
#include "processes.h"
#include "window/main_window.h"
#include "window/message_loop.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void paintMoving(int frame, const media_writer::Picture& p) {
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x)
      p.set(x, y, static_cast<uint8_t>(x + 3 * frame), static_cast<uint8_t>(y * 2 + frame),
            static_cast<uint8_t>((x ^ y) + 5 * frame));
}

// The X server, Qt and three MJPEG clips, made once for the run.
struct Session {
  testsupport::XServer x;
  std::unique_ptr<QApplication> app;
  fs::path dir;
  std::vector<std::string> clips;
  bool ok = false;

  Session() {
    if (!x.start(140) || !testsupport::run("command -v xdotool >/dev/null")) return;
    x.useForQt();
    static int argc = 1;
    static char name[] = "loop_bench";
    static char* argv[] = {name, nullptr};
    app = std::make_unique<QApplication>(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    dir = fs::temp_directory_path() / ("velmora-loop-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (int i = 0; i < 3; ++i) {
      media_writer::MovieSpec s;
      s.container = media_writer::Container::Avi;
      s.video = media_writer::VideoCodec::Mjpeg;
      s.frames = 300;
      s.fps = 30;
      clips.push_back((dir / ("channel" + std::to_string(i) + ".avi")).string());
      if (!media_writer::writeMovie(clips.back(), s, [i](int f, const media_writer::Picture& p) {
             paintMoving(f + 40 * i, p);
           }).ok)
        return;
    }
    ok = true;
  }
  ~Session() {
    app.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

Session& session() {
  static Session s;
  return s;
}

// The keys 1, Q and A: the first key of each channel's row.
constexpr int kChannelKeys[] = {2, 16, 30};
constexpr const char* kChannelKeyNames[] = {"1", "q", "a"};

// The window and the application object as start-up makes them, with the
// three clips on the channel keys.
struct Window {
  RunStats stats;
  MainWindow window;
  explicit Window(const std::vector<std::string>& clips) {
    AppServices services = window.services();
    services.stats = &stats;
    installApp(std::make_unique<AppState>(services));
    theApp->buildObjects();
    for (size_t i = 0; i < clips.size(); ++i) theApp->matrix->assignClip(kChannelKeys[i], clips[i]);
    window.updateTitle();
    window.show();
    window.activateWindow();
  }
  ~Window() { deleteApp(); }
};

// Runs the loop for the span; the processor time it took, in cores.
double loopFor(bool busy, std::chrono::milliseconds span, const std::function<bool()>& until = {}) {
  bool done = false;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [&done] { done = true; });
  timer.start(span);
  LoopOptions options;
  options.busy = busy;
  const double cpu = processCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  runMessageLoop([&] { return done || (until && until()); }, options);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return (processCpuSeconds() - cpu) / wall;
}

void reportCpu(benchmark::State& state, double sleeping, double busy) {
  state.counters["sleep_core_pct"] = 100 * sleeping;
  state.counters["busy_core_pct"] = 100 * busy;
  state.counters["busy_over_sleep"] = sleeping > 0 ? busy / sleeping : 0;
}

void BM_IdleWindow(benchmark::State& state) {
  Session& s = session();
  if (!s.ok) {
    state.SkipWithError("needs Xvfb and xdotool");
    return;
  }
  for (auto _ : state) {
    Window w({});
    loopFor(false, 500ms);  // shown and painted first
    const double sleeping = loopFor(false, 5s);
    const double busy = loopFor(true, 5s);
    reportCpu(state, sleeping, busy);
  }
}
BENCHMARK(BM_IdleWindow)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_ThreeMjpegChannels(benchmark::State& state) {
  Session& s = session();
  if (!s.ok) {
    state.SkipWithError("needs Xvfb and xdotool");
    return;
  }
  for (auto _ : state) {
    Window w(s.clips);
    // Held: the three channels play until the window goes.
    for (int key : kChannelKeys) theApp->matrix->keyboard->push(KeyEvent{static_cast<uint8_t>(key), true});
    loopFor(false, 500ms);
    const uint64_t ticks0 = w.stats.ticks(), late0 = w.stats.late();
    const double sleeping = loopFor(false, 5s);
    const uint64_t ticks1 = w.stats.ticks(), late1 = w.stats.late();
    const double busy = loopFor(true, 5s);
    reportCpu(state, sleeping, busy);
    state.counters["sleep_ticks_per_s"] = static_cast<double>(ticks1 - ticks0) / 5;
    state.counters["busy_ticks_per_s"] = static_cast<double>(w.stats.ticks() - ticks1) / 5;
    state.counters["sleep_late"] = static_cast<double>(late1 - late0);
    state.counters["busy_late"] = static_cast<double>(w.stats.late() - late1);
  }
}
BENCHMARK(BM_ThreeMjpegChannels)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double percentileUs(std::vector<int64_t> ns, double q) {
  if (ns.empty()) return 0;
  std::sort(ns.begin(), ns.end());
  const size_t rank = static_cast<size_t>(std::max(1.0, std::ceil(q * static_cast<double>(ns.size()))));
  return static_cast<double>(ns[std::min(rank, ns.size()) - 1]) / 1000;
}

// Presses typed through XTEST while the loop runs: each key of the three
// channels in turn, pressed and released, one press every 120 ms.
std::vector<int64_t> pressesIn(Window& w, bool busy, int presses) {
  const size_t before = w.stats.pressToShownNs().size();
  std::atomic<bool> typed{false};
  std::thread typist([&] {
    for (int i = 0; i < presses; ++i) {
      std::this_thread::sleep_for(120ms);
      testsupport::run(std::string("xdotool key ") + kChannelKeyNames[i % 3]);
    }
    std::this_thread::sleep_for(200ms);
    typed = true;
  });
  loopFor(busy, std::chrono::milliseconds(presses * 400 + 5000), [&] { return typed.load(); });
  typist.join();
  const auto& all = w.stats.pressToShownNs();
  return std::vector<int64_t>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
}

void BM_PressToPresent(benchmark::State& state) {
  Session& s = session();
  if (!s.ok) {
    state.SkipWithError("needs Xvfb and xdotool");
    return;
  }
  for (auto _ : state) {
    Window w(s.clips);
    loopFor(false, 500ms);
    // Without a window manager the keyboard follows the pointer.
    const auto id = testsupport::run("xdotool search --name '^Velmora - F1$' | head -1");
    if (!id || id->empty()) {
      state.SkipWithError("the window was not found");
      return;
    }
    testsupport::run("xdotool mousemove --window " + *id + " 100 100");
    loopFor(false, 300ms);
    // Rounds of each loop in turn, so that a change in the machine's load
    // falls on both alike.
    constexpr int kRounds = 6, kPresses = 40;
    std::vector<int64_t> sleeping, busy;
    for (int round = 0; round < kRounds; ++round) {
      for (const bool isBusy : {false, true}) {
        const std::vector<int64_t> got = pressesIn(w, isBusy, kPresses);
        (isBusy ? busy : sleeping).insert((isBusy ? busy : sleeping).end(), got.begin(), got.end());
      }
    }
    state.counters["sleep_presses"] = static_cast<double>(sleeping.size());
    state.counters["busy_presses"] = static_cast<double>(busy.size());
    const double sp50 = percentileUs(sleeping, 0.5), sp99 = percentileUs(sleeping, 0.99);
    const double bp50 = percentileUs(busy, 0.5), bp99 = percentileUs(busy, 0.99);
    state.counters["sleep_p90_us"] = percentileUs(sleeping, 0.9);
    state.counters["busy_p90_us"] = percentileUs(busy, 0.9);
    state.counters["sleep_p50_us"] = sp50;
    state.counters["sleep_p99_us"] = sp99;
    state.counters["busy_p50_us"] = bp50;
    state.counters["busy_p99_us"] = bp99;
    state.counters["p50_sleep_over_busy"] = bp50 > 0 ? sp50 / bp50 : 0;
    state.counters["p99_sleep_over_busy"] = bp99 > 0 ? sp99 / bp99 : 0;
  }
}
BENCHMARK(BM_PressToPresent)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
