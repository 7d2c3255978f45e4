// Start-up: the processor check, the pixel layout, the window, the application
// object, the loop; then the shutdown that closing the window has run. A
// headless run leaves before any of the window's parts exist.
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QScreen>
#include <QSocketNotifier>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <cstdio>
#include <string>
#include <vector>

#include "app/absolute_path.h"
#include "app/app_state.h"
#include "app/canvas_memory.h"
#include "compositor/row_bands.h"
#include "controllers/midi_map.h"
#include "window/output_window.h"
#include "window/saved_settings.h"
#include "app/command_line.h"
#include "app/controller_set.h"
#include "app/cpu_check.h"
#include "app/live_outputs.h"
#include "display/panel_geometry.h"
#include "app/run_stats.h"
#include "app/share_set.h"
#include "app/stop_signals.h"
#include "window/main_window.h"
#include "window/message_loop.h"
#include "app/startup_clips.h"
#include "clips/clock.h"
#include "clips/clip_preparer.h"
#include "clips/decode_ring.h"
#include "clips/frame_pacing.h"
#include "audio/qt_audio_output.h"
#include "headless/headless_run.h"
#include "headless/input_recorder.h"

namespace {

// The line with the saved settings under it: the saved output fit and filter,
// MIDI port and OSC ports stand where the line names none, and the saved MIDI
// map where MIDI is on and the line names no map.
CommandLine withSavedSettings(const CommandLine& line, const SavedSettings& saved, const std::string& folder) {
  CommandLine run = line;
  if (line.noSettings) return run;
  if (!run.outputFitGiven && saved.fit) run.outputFit = *saved.fit;
  if (!run.outputFilterGiven && saved.filter) run.outputFilter = *saved.filter;
  if (!run.midi && saved.midiPort) {
    run.midi = saved.midiPort;
    run.midiSaved = true;
  }
  if (!run.oscPort && saved.oscPort) run.oscPort = saved.oscPort;
  if (!run.oscFeedback && saved.oscFeedback) run.oscFeedback = saved.oscFeedback;
  std::error_code ec;
  if (run.midi && !run.midiMap && std::filesystem::is_regular_file(savedMidiMapFile(folder), ec))
    run.midiMap = savedMidiMapFile(folder);
  return run;
}

// Design note: the refusals end the program with exit code 1; a command line
// that is not understood with 2.
constexpr int kRefused = 1;
constexpr int kBadCommandLine = 2;
// A recording that could not be written whole ends the run with 1 as well.
constexpr int kRecordingFailed = 1;

// Qt's notes about the session (no runtime folder, no sound server) are no
// business of the performer's and stay off the terminal, as in a headless
// run; its real warnings, and worse, still show, marked as Qt's.
void keepQtSessionNotesOff(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  const QByteArray category(context.category ? context.category : "");
  // The platform's word on what it cannot do ("This plugin does not
  // support ...") is such a note too.
  const bool sessionNote = category.startsWith("qt.multimedia") || text.startsWith(QLatin1String("QStandardPaths:")) ||
                           text.startsWith(QLatin1String("PulseAudioService:")) ||
                           text.startsWith(QLatin1String("This plugin does not support"));
  if (type == QtWarningMsg && sessionNote) return;
  std::fprintf(stderr, "velmora: qt: %s\n", text.toLocal8Bit().constData());
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments are taken as the bytes they are, so that paths in any
  // encoding reach the loaders unchanged.
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  ignoreWriteSignals();
  const CommandLine line = parseCommandLine(args);
  if (!line.error.empty()) {
    std::fprintf(stderr, "velmora: %s\n%s", line.error.c_str(), kUsage);
    return kBadCommandLine;
  }
  if (line.help || line.version) {
    std::fputs(line.help ? helpText().c_str() : versionText().c_str(), stdout);
    return 0;
  }
  // A folder that is not there is told before anything is built or shown.
  if (const std::string missing = missingFolder(line); !missing.empty()) {
    std::fprintf(stderr, "velmora: %s\n", missing.c_str());
    return kBadCommandLine;
  }
  if (line.midiList) {
    std::string note;
    const std::vector<std::string> ports = listMidiPorts(findMidiSystem(), note);
    for (const std::string& port : ports) std::printf("%s\n", port.c_str());
    if (!note.empty()) std::fprintf(stderr, "velmora: %s\n", note.c_str());
    else if (ports.empty()) std::fprintf(stderr, "velmora: there are no MIDI ports\n");
    return 0;
  }
  // A canvas whose frames the machine cannot hold is refused before anything
  // is built or shown.
  if (const std::string tooLarge =
          canvasMemoryError(line.canvas, static_cast<size_t>(line.preloadMb) << 20, availableMemory());
      !tooLarge.empty()) {
    std::fprintf(stderr, "velmora: %s\n", tooLarge.c_str());
    return kBadCommandLine;
  }
  setCanvasSize(line.canvas);
  // The live outputs' codec and rate, checked before anything shows.
  VideoSettings liveSettings;
  if (!line.render) {
    const auto codec = videoCodecNamed(line.codec);
    const auto rate = frameRateNamed(line.fps);
    if (!codec || !rate) {
      std::fprintf(stderr, "velmora: %s\n%s",
                   !codec ? ("--codec takes h264, hevc, prores, hap or ffv1, not " + line.codec).c_str()
                          : ("--fps takes frames a second from 1 to 240, not " + line.fps).c_str(),
                   kUsage);
      return kBadCommandLine;
    }
    liveSettings.codec = *codec;
    liveSettings.rate = *rate;
    liveSettings.quality = line.quality;
    liveSettings.width = line.canvas.width;
    liveSettings.height = line.canvas.height;
  }
  installStopSignals();
  if (line.threads) {
    DecodeWorkers::instance().setThreadCount(*line.threads);
    // The composition's helpers follow the same word: none with --threads 0.
    RowBands::instance().setHelpers(std::min(*line.threads, RowBands::kMaxHelpers));
  }
  ClipPreparer::instance().setBudget(static_cast<size_t>(line.preloadMb) << 20);
  // No window and no X server: the offscreen platform, on a virtual clock.
  if (line.headless || line.saveKeyMap) return runHeadless(line, argc > 0 ? argv[0] : nullptr);
  RunStats stats;

  // The recording's times are those of the clips' own clock, which starts here.
  std::unique_ptr<InputRecorder> recorder;
  if (line.record) {
    std::string error;
    recorder = InputRecorder::open(*line.record, appClock(), error);
    if (!recorder) {
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      return kRefused;
    }
  }

  // The controllers start before the window, so that a port that cannot be
  // bound ends the program before anything shows. Their messages wake the
  // loop once it runs, and the ticks through a modal dialog as well.
  // What the performer set in an earlier run, under what this line says.
  const std::string settingsDir = line.noSettings ? std::string() : settingsFolder();
  const SavedSettings saved = line.noSettings ? SavedSettings{} : readSettings(settingsDir);
  CommandLine run = withSavedSettings(line, saved, settingsDir);
  ControllerSet controllers;
  controllers.input.setWakeHook([] { wakeLoop(); });
  controllers.clock.setWakeHook([] { wakeLoop(); });
  {
    std::string error, note;
    bool opened = controllers.open(run, recorder.get(), error, note);
    // Design note: a saved port that cannot be had tonight (taken, or its
    // device not plugged in) is said and left out; only what this line asks
    // for ends the start.
    if (!opened && !line.noSettings && (run.midi != line.midi || run.oscPort != line.oscPort ||
                                        run.oscFeedback != line.oscFeedback || run.midiMap != line.midiMap)) {
      std::fprintf(stderr, "velmora: the saved controller settings are left out: %s\n", error.c_str());
      run.midi = line.midi;
      run.midiMap = line.midiMap;
      run.oscPort = line.oscPort;
      run.oscFeedback = line.oscFeedback;
      controllers.stop();
      error.clear();
      note.clear();
      opened = controllers.open(run, recorder.get(), error, note);
    }
    if (!opened) {
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      return kBadCommandLine;
    }
    if (!note.empty()) std::fprintf(stderr, "velmora: %s\n", note.c_str());
  }

  qInstallMessageHandler(keepQtSessionNotesOff);
  QApplication qtApp(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  // A stop signal ends an open dialog as Cancel would (also one that start-up
  // shows), so that the loop gets back to the top and closes the window there,
  // outside any dialog's caller.
  QSocketNotifier stopNotifier(stopSignalFd(), QSocketNotifier::Read);
  stopNotifier.setEnabled(stopSignalFd() >= 0);
  bool stopping = false;
  QObject::connect(&stopNotifier, &QSocketNotifier::activated, [&stopping] {
    stopping = stopRequested();
    if (!stopping) return;
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  // Movie sound goes to the system's audio output; without a device it is silent.
  installQtAudioOutput();

  QApplication::setOverrideCursor(Qt::WaitCursor);
  if (!cpuHasMmx()) {
    QApplication::restoreOverrideCursor();
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(kWindowTitle), QString::fromUtf8(kNoMmxText),
                    QMessageBox::Ok);
    box.exec();
    return kRefused;
  }
  const QScreen* screen = QGuiApplication::primaryScreen();
  setDisplayLayout(chooseLayout(line, screen ? screen->depth() : 24));

  // A screen that is not there is a command line that cannot be followed.
  if (line.outputScreen) {
    const std::string error = outputScreenError(screenNames(), *line.outputScreen);
    if (!error.empty()) {
      QApplication::restoreOverrideCursor();
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      return kBadCommandLine;
    }
  }

  // Design note: the demo set is made (its progress on the terminal) before
  // the window shows, so the window never stands black while it is made; the
  // load after the window exists then finds every file in place.
  // A demo set that cannot be had is told once; the other clips still load.
  CommandLine startup = line;
  std::string loadError;
  if (!prepareStartupClips(line, loadError)) {
    std::fprintf(stderr, "velmora: %s\n", loadError.c_str());
    startup.demo = false;
  }

  // The outlets for other programs outlive the application object that feeds them.
  ShareSet shares;
  MainWindow window;
  window.output().setSettings({run.outputFit, run.outputFilter});
  window.setRecentKeyMaps(saved.recentKeyMaps);
  if (line.keyMap) {
    std::vector<std::string> recent = saved.recentKeyMaps;
    rememberKeyMap(recent, absolutePathOf(*line.keyMap));
    window.setRecentKeyMaps(recent);
  }
  if (!line.noSettings) {
    window.beforeShutdown = [&window, &controllers, &run, &settingsDir] {
      SavedSettings now;
      now.outputOpen = window.output().isOpen();
      const std::optional<std::string> screen = window.output().fullScreenName();
      now.outputFullScreen = screen.has_value();
      now.outputScreen = screen.value_or(std::string());
      now.fit = window.output().settings().fit;
      now.filter = window.output().settings().filter;
      now.midiPort = run.midi;
      now.oscPort = run.oscPort;
      now.oscFeedback = run.oscFeedback;
      now.recentKeyMaps = window.recentKeyMaps();
      std::string error;
      bool written = writeSettings(settingsDir, now);
      if (written && controllers.midiAsked())
        written = writeMidiMapFile(controllers.translator.map(), savedMidiMapFile(settingsDir), error);
      if (!written) std::fprintf(stderr, "velmora: the settings could not be saved in %s\n", settingsDir.c_str());
    };
  }
  window.show();
  // Shown and made the active window, so that the keyboard and the menus'
  // shortcuts are ours from the start even where no window manager hands out
  // the focus.
  window.activateWindow();

  liveSettings.layout = displayLayout();
  LiveOutputs live(liveSettings);
  const bool statsWanted = line.stats != StatsReport::None;
  AppServices services = window.services();
  services.controllers = &controllers.input;
  services.fadeMs = static_cast<uint32_t>(line.fadeMs);
  if (line.stats != StatsReport::None) services.stats = &stats;
  services.shares = &shares;
  stats.watchShares(&shares);
  services.midiClock = &controllers.clock;
  services.tickEveryBeat = line.oscFeedback.has_value();
  services.ticked = [&window, &controllers, &live, &stats, statsWanted] {
    if (theApp && theApp->matrix) controllers.ticked(*theApp->matrix);
    // The canvas as presented: the preview box itself on the design's size,
    // the composed canvas on any other.
    if (theApp && canvasSize() == kDesignCanvas && theApp->primary) {
      live.presented(theApp->primary->screen(), kPreviewRect, appClock().milliseconds());
    } else if (const PixelFrame* canvas = theApp ? theApp->presentedCanvas() : nullptr) {
      live.presented(*canvas, Rect{0, 0, canvas->width(), canvas->height()}, appClock().milliseconds());
    }
    if (const std::string failed = live.newFailure(); !failed.empty()) std::fprintf(stderr, "velmora: %s\n", failed.c_str());
    if (statsWanted && live.recordedAny()) stats.setRecorded(live.recordedPictures(), live.droppedPictures());
    if (theApp && theApp->tempo) controllers.beatReached(theApp->tempo->wholeBeatNow());
    window.updateTitle();
  };
  if (controllers.midiAsked()) window.enableMidiLearn(controllers.translator);
  if (recorder) {
    recorder->wrap(services);
    window.setInputLog(recorder.get());
  }
  installApp(std::make_unique<AppState>(services));
  theApp->buildObjects();
  if (theApp->tempo) {
    // A recording replays the quantize mode as the menu command it is.
    if (recorder && line.quantize != QuantizeMode::Off)
      recorder->command(static_cast<int>(AppCommand::QuantizeOff) + static_cast<int>(line.quantize));
    theApp->tempo->setWakeHook([] { wakeLoop(); });
    theApp->tempo->start(tempoOptionsOf(line), appClock().microseconds());
  }
  {
    std::string error;
    if (line.recordVideo && !live.startRecording(*line.recordVideo, appClock().milliseconds(), error)) {
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      deleteApp();
      return kRefused;
    }
    if (line.stream && !live.startStream(*line.stream, appClock().milliseconds(), error)) {
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      deleteApp();
      return kRefused;
    }
  }
  window.setLiveOutputs(&live);
  // Design note: the window's show runs at the display's 60 frames a second
  // (the rate the late count is measured against), and the outlets say so;
  // they take the canvas's size from its frames. A device that cannot be
  // used ends the program here, before any clip loads or tick runs.
  {
    const PixelFrame* canvas = theApp->layerFrames[0].get();
    std::string error, note;
    if (!shares.open(line, canvas ? canvas->width() : canvasSize().width, canvas ? canvas->height() : canvasSize().height, {60, 1},
                     error, note)) {
      QApplication::restoreOverrideCursor();
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      deleteApp();
      return kBadCommandLine;
    }
    if (!note.empty()) std::fprintf(stderr, "velmora: %s\n", note.c_str());
  }
  window.setShares(&shares);
  window.updateTitle();
  QApplication::restoreOverrideCursor();
  if (!loadStartupClips(*theApp, startup, loadError)) std::fprintf(stderr, "velmora: %s\n", loadError.c_str());
  // Design note: the clips the command line names load before the show
  // starts, to their end, so the first tick finds them all; every load asked
  // for from then on runs beside the show.
  if (theApp->loader) theApp->loader->loadInBackground(runLater);
  if (line.outputScreen) {
    window.output().openFullScreen(*line.outputScreen);
  } else if (line.output) {
    window.output().openWindowed();
  } else if (saved.outputOpen) {
    // Full screen on the screen of the saved name where it is there now;
    // otherwise a window.
    const std::vector<std::string> names = screenNames();
    const auto at = std::find(names.begin(), names.end(), saved.outputScreen);
    if (saved.outputFullScreen && at != names.end()) {
      window.output().openFullScreen(static_cast<int>(at - names.begin()));
    } else {
      window.output().openWindowed();
    }
  }

  LoopOptions loop;
  loop.busy = line.busyLoop;
  loop.liveStats = line.stats == StatsReport::Live ? &stats : nullptr;
  // A box that start-up would have shown after the signal was not shown, and
  // may have emptied the pipe before the notifier saw it.
  loop.stopWanted = [&stopping] { return stopping || stopRequested(); };
  // Design note: a stop signal is no input of the performance, so a recording
  // does not take it for the exit command; the run just ends where it is.
  loop.stop = [&window] {
    window.setInputLog(nullptr);
    window.close();
  };
  runMessageLoop([&window] { return window.shutDown(); }, loop);
  bool liveFailed = false;
  {
    // What was recorded is finished before the shutdown: its last pictures
    // and the file's index.
    std::string error;
    const uint32_t now = appClock().milliseconds();
    const bool wasRecording = live.recording();
    if (!live.stopRecording(now, error)) {
      std::fprintf(stderr, "velmora: %s\n", error.c_str());
      liveFailed = true;
    }
    if (wasRecording) std::fprintf(stderr, "velmora: %s\n", live.recordedLine().c_str());
    if (!live.stopStream(now, error)) std::fprintf(stderr, "velmora: %s\n", error.c_str());
    if (statsWanted && live.recordedAny()) stats.setRecorded(live.recordedPictures(), live.droppedPictures());
    window.setLiveOutputs(nullptr);
  }
  deleteApp();
  controllers.stop();
  if (line.stats != StatsReport::None) std::fprintf(stderr, "%s\n", stats.line().c_str());
  return (recorder && recorder->failed()) || liveFailed ? kRecordingFailed : 0;
}
