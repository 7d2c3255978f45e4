#include "headless/headless_run.h"

#include <QGuiApplication>
#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include "app/app_state.h"
#include "app/controller_set.h"
#include "app/cpu_check.h"
#include "app/run_stats.h"
#include "app/share_set.h"
#include "app/stop_signals.h"
#include "app/startup_clips.h"
#include "clips/clock.h"
#include "display/panel_geometry.h"
#include "headless/headless_services.h"
#include "headless/render_session.h"
#include "headless/run_schedule.h"
#include "headless/screen_dumps.h"
#include "headless/state_json.h"

namespace {

constexpr int kDumpFailed = 1;
constexpr int kRefused = 1;
constexpr int kBadEvents = 2;

bool writeText(const std::string& path, const std::string& text, std::string& error) {
  return writeDumpFile(path, text.data(), text.size(), error);
}

// The application object and the clock for the length of a run; whatever way
// the run ends, the object goes first (closing every clip) and the clock after.
class HeadlessProgram {
 public:
  HeadlessProgram(const CommandLine& line, std::FILE* out, const RunWatch* watch)
      : line_(line), out_(out), watch_(watch), clock_(line.render.has_value()), messages_(out), folders_(out) {
    setAppClock(&clock_);
    AppServices services;
    if (line.stats != StatsReport::None) services.stats = &stats_;
    services.messages = &messages_;
    services.folders = &folders_;
    services.about = &about_;
    services.controllers = &controllers_.input;
    services.fadeMs = static_cast<uint32_t>(line.fadeMs);
    if (line.pipewire || line.v4l2) {
      services.shares = &shares_;
      stats_.watchShares(&shares_);
      shares_.setLog([this](const std::string& text) { report(text); });
    }
    if (watch_ && watch_->adjustServices) watch_->adjustServices(services);
    installApp(std::make_unique<AppState>(services));
    theApp->buildObjects();
    if (theApp->tempo) theApp->tempo->start(tempoOptionsOf(line), 0);
  }
  ~HeadlessProgram() { shutDown(); }
  // The window's shutdown order: the application object with everything it
  // owns, then what outlives it.
  void shutDown() {
    deleteApp();
    setAppClock(nullptr);
  }
  HeadlessProgram(const HeadlessProgram&) = delete;
  HeadlessProgram& operator=(const HeadlessProgram&) = delete;

  // The run's MIDI map; false with the file's error.
  bool loadMidiMap(std::string& error) { return controllers_.loadMap(line_, error); }

  // The outlets for other programs, at the canvas's size and the virtual
  // clock's rate; false with the error that ends the run before any tick.
  bool openShares(std::string& error) {
    if (!line_.pipewire && !line_.v4l2) return true;
    const PixelFrame* canvas = theApp->layerFrames[0].get();
    const uint32_t ms = static_cast<uint32_t>(std::max(line_.tickMs, 1));
    const uint32_t common = std::gcd(1000u, ms);
    std::string note;
    const bool opened = shares_.open(line_, canvas ? canvas->width() : canvasSize().width,
                                     canvas ? canvas->height() : canvasSize().height, {1000u / common, ms / common}, error, note);
    if (!note.empty()) report(note);
    return opened;
  }

  void loadStartupClips() {
    std::string error;
    if (!::loadStartupClips(*theApp, line_, error)) report(error);
  }

  // With a render, every tick is an output frame, at the render's rate.
  int play(const std::vector<ScriptEvent>& events, RenderSession* render = nullptr) {
    const bool tempoLines = std::any_of(events.begin(), events.end(),
                                        [](const ScriptEvent& e) { return e.kind == ScriptEvent::Kind::Tempo; });
    if (tempoLines && theApp->tempo) theApp->tempo->setScripted(true);
    RunHooks hooks;
    uint64_t frame = 0;
    hooks.setClock = [this, render, &frame](uint32_t now) {
      clock_.set(now);
      if (render) render->beforeFrame(frame);
    };
    hooks.handle = [this](const ScriptEvent& e) { return handle(e); };
    hooks.tick = [this, render, &frame](uint32_t now) {
      paceForSharing(now);
      if (watch_ && watch_->beforeTick) watch_->beforeTick(now, *theApp);
      theApp->tick();
      // The frame is what a preview dump of this tick would write.
      if (render) {
        if (const Surface* canvas = canvasPicture(*theApp)) render->takeFrame(*canvas, 0, 0);
        else if (theApp->primary) render->takeFrame(theApp->primary->screen(), kPreviewRect.left, kPreviewRect.top);
      }
      ++frame;
      if (watch_ && watch_->afterTick) watch_->afterTick(now, *theApp);
      if (line_.stats == StatsReport::Live && RunStats::Clock::now() >= nextLiveLine_) {
        report(stats_.line(), "");
        nextLiveLine_ = RunStats::Clock::now() + std::chrono::seconds(1);
      }
      // A tick reads at most this many key changes.
      keysWaiting_ = std::max(0, keysWaiting_ - KeyboardInput::kBufferSize);
      // A backlog behind the full buffer waits for the ticks after.
      commandsWaiting_ = controllers_.input.hasCommands();
    };
    hooks.dump = [this](const ScriptEvent& e) { dump(e); };
    hooks.idle = [this] { return idle(); };
    hooks.stop = [this, render] {
      if (render && render->failed()) return true;
      stoppedBySignal_ = stopRequested();
      return stoppedBySignal_;
    };
    if (render) hooks.tickTime = [render](uint64_t index) { return render->frameTimeMs(index); };
    runSchedule(events, static_cast<uint32_t>(line_.tickMs), hooks);
    return dumpsFailed_ ? kDumpFailed : 0;
  }

  bool stoppedBySignal() const { return stoppedBySignal_; }

  // After the run, once the application object is gone.
  void reportStats() {
    if (line_.stats != StatsReport::None) report(stats_.line(), "");
  }

 private:
  void report(const std::string& what, const char* prefix = "velmora: ") {
    std::fprintf(out_, "%s%s\n", prefix, what.c_str());
    std::fflush(out_);
  }

  // The window's handling of the same input; true for the exit command.
  bool handle(const ScriptEvent& e) {
    AppState& app = *theApp;
    switch (e.kind) {
      case ScriptEvent::Kind::Key:
        if (app.matrix && app.matrix->keyboard) {
          app.matrix->keyboard->push(KeyEvent{static_cast<uint8_t>(e.scan), e.down});
          ++keysWaiting_;
        }
        return false;
      case ScriptEvent::Kind::FKey:
        // F1 .. F12 select banks 0..11.
        if (e.fkey >= 1 && e.fkey <= kBanks) app.selectBank(e.fkey - 1);
        return false;
      case ScriptEvent::Kind::Click:
        app.hitTest(e.x, e.y);
        return false;
      case ScriptEvent::Kind::Drop:
        // The window offers no empty drop.
        if (!e.paths.empty()) app.dropFiles(e.paths);
        return false;
      case ScriptEvent::Kind::KeyMap:
        // The open command's: the set replaces the one on the keys.
        if (!e.paths.empty()) app.openKeyMap(e.paths.front());
        return false;
      case ScriptEvent::Kind::Folder:
        folders_.answerNext(e.row, e.folder);
        if (app.loader) app.loader->openChannelFolder(e.row);
        folders_.clearAnswer();
        return false;
      case ScriptEvent::Kind::Menu:
        return app.runCommand(e.menu) == CommandResult::Exit;
      case ScriptEvent::Kind::Paint:
        app.requestFullRepaint();
        return false;
      case ScriptEvent::Kind::Midi: {
        // The clock's bytes go to the tempo, at the line's time.
        if (e.numbers.size() == 1 && MidiClockFollower::isClockByte(static_cast<uint8_t>(e.numbers[0]))) {
          if (app.tempo) app.tempo->receiveMidi(static_cast<uint8_t>(e.numbers[0]), int64_t{e.t} * 1000);
          return false;
        }
        // Through the map, as a port's message goes.
        std::array<uint8_t, 3> bytes{};
        for (size_t i = 0; i < e.numbers.size() && i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(e.numbers[i]);
        for (const ControllerAction& a : controllers_.translator.translateAll(bytes.data(), e.numbers.size()))
          deliver(a);
        return false;
      }
      case ScriptEvent::Kind::Osc: {
        std::vector<ControllerAction> actions;
        oscTranslator_.translate(e.address, e.numbers, actions);
        for (const ControllerAction& a : actions) deliver(a);
        return false;
      }
      case ScriptEvent::Kind::Tempo:
        if (app.tempo)
          app.tempo->setLine(TempoLine{e.t, e.beat, e.bpm},
                             tempoSourceNamed(e.source).value_or(TempoSource::Start));
        return false;
      case ScriptEvent::Kind::Shot:
      case ScriptEvent::Kind::Preview:
      case ScriptEvent::Kind::Canvas:
      case ScriptEvent::Kind::State:
        break;
    }
    return false;
  }

  void deliver(const ControllerAction& action) {
    if (!controllers_.input.deliver(action)) return;
    if (action.kind == ControllerAction::Kind::Key) ++keysWaiting_;
    else commandsWaiting_ = true;
  }

  void dump(const ScriptEvent& e) {
    const AppState& app = *theApp;
    std::string error;
    bool written = false;
    if (e.kind == ScriptEvent::Kind::State) {
      written = app.matrix && writeText(e.output, stateJson(*app.matrix, panelState()) + "\n", error);
    } else if (!app.primary) {
      error = e.output + ": there is no screen to dump";
    } else if (e.kind == ScriptEvent::Kind::Shot) {
      written = writeScreenPng(app.primary->screen(), e.output, error);
    } else if (const Surface* canvas = canvasPicture(app); !canvas) {
      written = e.kind == ScriptEvent::Kind::Preview ? writePreviewRaw(app.primary->screen(), e.output, error)
                                                     : writePreviewPng(app.primary->screen(), e.output, error);
    } else {
      written = e.kind == ScriptEvent::Kind::Preview ? writeSurfaceRaw(*canvas, e.output, error)
                                                     : writeScreenPng(*canvas, e.output, error);
    }
    // Design note: a dump that cannot be written is reported and the run goes
    // on (the later dumps may still be wanted), but the exit code says so.
    if (!written) {
      report(error.empty() ? e.output + ": cannot be written" : error);
      dumpsFailed_ = true;
    }
  }

  // What the canvas dumps write on a canvas of another size than the
  // preview box: the canvas as last composed, or a black one before any;
  // null on the box's size, where the presented preview is the canvas.
  //
  // Design note: on the design's size the dumps read the preview from the
  // presented screen, as they always have, so every dump there stays
  // byte for byte what it was.
  const Surface* canvasPicture(const AppState& app) {
    if (!app.previewFrame) return nullptr;
    if (const PixelFrame* c = app.presentedCanvas()) return c;
    const CanvasSize size = canvasSize();
    if (!blankCanvas_ || blankCanvas_->layout() != app.previewFrame->layout())
      blankCanvas_ = std::make_unique<Surface>(size.width, size.height, app.previewFrame->layout());
    return blankCanvas_.get();
  }

  PanelStateView panelState() const {
    const AppState& app = *theApp;
    PanelStateView v;
    v.layerCount = app.frameTick ? app.frameTick->layerCount() : 0;
    v.canvasWidth = canvasSize().width;
    v.canvasHeight = canvasSize().height;
    v.loopSwitch = app.loopSwitch;
    v.rowLabel = app.shownRowLabels();
    v.rowLabels = app.rowLabels;
    v.showMonitors = app.showMonitors;
    if (app.tempo) {
      v.tempo = TempoView{app.tempo->tempo().bpm(), app.tempo->beatNow(),
                          std::string(tempoSourceName(app.tempo->tempo().source()))};
    }
    return v;
  }

  // Design note: a run that feeds other programs ticks in real time, the
  // tick at virtual time T at T after the first, so that they see the
  // performance at its own speed, one frame a tick; what each tick shows is
  // still the virtual clock's, as in any run.
  void paceForSharing(uint32_t now) {
    if (!line_.pipewire && !line_.v4l2) return;
    const auto at = RunStats::Clock::now();
    if (!paceStart_) paceStart_ = at - std::chrono::milliseconds(now);
    const auto due = *paceStart_ + std::chrono::milliseconds(now);
    // In short steps, so that a stop signal ends a long wait.
    while (RunStats::Clock::now() < due && !stopRequested())
      std::this_thread::sleep_until(std::min(due, RunStats::Clock::now() + std::chrono::milliseconds(100)));
  }

  // Nothing that a tick would change: no clip on a channel, no key change
  // waiting, no full repaint due.
  bool idle() const {
    const AppState& app = *theApp;
    if (keysWaiting_ > 0 || commandsWaiting_ || app.fullRepaint || !app.matrix) return false;
    if (app.fading(clock_.milliseconds())) return false;
    // A press held for the beat still has to take effect.
    if (app.tempo && app.tempo->nextDueMs(false) != UINT32_MAX) return false;
    return std::all_of(app.matrix->channelClip.begin(), app.matrix->channelClip.end(),
                       [](const ClipSlot* s) { return s == nullptr; });
  }

  const CommandLine& line_;
  std::FILE* out_;
  const RunWatch* watch_;
  RunStats stats_;
  RunStats::Clock::time_point nextLiveLine_ = RunStats::Clock::now() + std::chrono::seconds(1);
  VirtualClock clock_;
  // Before the application object, which feeds from them while it lives.
  ControllerSet controllers_;
  ShareSet shares_;
  std::optional<RunStats::Clock::time_point> paceStart_;
  OscTranslator oscTranslator_;
  HeadlessMessages messages_;
  HeadlessFolders folders_;
  HeadlessAbout about_;
  // Key changes pushed and perhaps not yet read (an upper bound: the ticks
  // that loading runs read some too).
  int keysWaiting_ = 0;
  bool commandsWaiting_ = false;
  bool dumpsFailed_ = false;
  std::unique_ptr<Surface> blankCanvas_;
  bool stoppedBySignal_ = false;
};

}  // namespace

int buildKeyMap(const CommandLine& line, std::FILE* out) {
  setDisplayLayout(chooseLayout(line, 16));
  HeadlessProgram program(line, out, nullptr);
  program.loadStartupClips();
  return theApp->saveKeyMap(*line.saveKeyMap) ? 0 : kRefused;
}

int runScript(const CommandLine& line, const std::vector<ScriptEvent>& events, std::FILE* out,
              const RunWatch* watch) {
  setDisplayLayout(chooseLayout(line, 16));
  int code = 0;
  {
    HeadlessProgram program(line, out, watch);
    std::string error;
    if (!program.loadMidiMap(error)) {
      std::fprintf(out, "velmora: %s\n", error.c_str());
      std::fflush(out);
      return kBadEvents;
    }
    if (!program.openShares(error)) {
      std::fprintf(out, "velmora: %s\n", error.c_str());
      std::fflush(out);
      return kBadEvents;
    }
    program.loadStartupClips();
    std::unique_ptr<RenderSession> render;
    if (line.render) {
      const CanvasSize size = canvasSize();
      render = RenderSession::open(line, events, size.width, size.height, displayLayout(), out, error);
      if (!render) {
        std::fprintf(out, "velmora: %s\n", error.c_str());
        std::fflush(out);
        return kRefused;
      }
    }
    code = program.play(events, render.get());
    program.shutDown();
    if (render) {
      const int rendered = render->finish(program.stoppedBySignal());
      if (rendered != 0) code = rendered;
    }
    program.reportStats();
  }
  return code;
}

namespace {

// Standard error is the run's interface (message and browse lines), so Qt's own
// notes about the session (no runtime folder, no sound server) stay off it;
// its critical and fatal messages still come through, marked as Qt's.
void keepQtNotesOffStderr(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtCriticalMsg && type != QtFatalMsg) return;
  std::fprintf(stderr, "velmora: qt: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

int runHeadless(const CommandLine& line, const char* programName) {
  // The script first: a file that cannot be used ends the run before anything
  // is built or ticked.
  EventsFile file;
  if (!line.saveKeyMap) {
    file = readEventsFile(line.events);
    if (!file.ok()) {
      std::fprintf(stderr, "velmora: %s\n", file.error.c_str());
      return kBadEvents;
    }
  }
  if (!cpuHasMmx()) {
    std::fprintf(stderr, "%s\n", messageLine("Velmora", kNoMmxText).c_str());
    return kRefused;
  }
  // The label painter needs fonts, hence a GUI application; the offscreen
  // platform needs no display. Qt sees only the program's name, so that no
  // argument of ours is taken for one of its own (-platform, -display ...).
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qInstallMessageHandler(keepQtNotesOffStderr);
  static int qtArgc = 1;
  static char name[256];
  std::snprintf(name, sizeof name, "%s", programName ? programName : "velmora");
  static char* qtArgv[] = {name, nullptr};
  QGuiApplication qtApp(qtArgc, qtArgv);
  if (line.saveKeyMap) return buildKeyMap(line, stderr);
  return runScript(line, file.events, stderr);
}
