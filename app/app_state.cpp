#include "app/app_state.h"

#include <algorithm>
#include <cstdlib>

#include "app/matrix_loading.h"
#include "app/run_stats.h"
#include "app/share_set.h"
#include "clips/clock.h"
#include "clips/clip_preparer.h"
#include "clips/frame_pacing.h"
#include "controllers/controller_input.h"
#include "tempo/clip_fit.h"

#include "pixels/blit.h"
#include "pixels/fitted_blit.h"
#include "compositor/blend_ops.h"
#include "display/panel_geometry.h"

AppState* theApp = nullptr;

namespace {

std::unique_ptr<AppState>& appOwner() {
  static std::unique_ptr<AppState> owner;
  return owner;
}

bool validRow(int row) { return row >= 0 && row < kPanelRows; }

// Design note: a tick that starts this long after the picture it shows was due
// (one frame of a 60 Hz display) counts as late.
constexpr uint32_t kLateAfterMs = 17;

}  // namespace

void installApp(std::unique_ptr<AppState> app) {
  deleteApp();
  appOwner() = std::move(app);
  theApp = appOwner().get();
}

void deleteApp() {
  // theApp is emptied only once the object is gone, as the window's checks
  // expect; nothing reached through it runs during the teardown.
  appOwner().reset();
  theApp = nullptr;
}

AppState::AppState(AppServices services) : services_(services.completed()), pictureDueMs_(kNoPictureDue) {}

AppState::~AppState() {
  services_.drops->setAcceptsDrops(false);
  // The controllers' threads stop feeding the source before it goes.
  if (services_.controllers) services_.controllers->attach(nullptr);
  if (matrix) matrix->keyGate = nullptr;
  tempo.reset();
  matrix.reset();
  frameTick.reset();
  loader.reset();
  releaseSurfaces();
}

void AppState::buildObjects() {
  matrix = std::make_unique<ClipMatrix>(this, this);
  matrix->registerFixedKeys();
  tempo = std::make_unique<TempoControl>(*matrix);
  tempo->setInbox(services_.midiClock);
  tempo->setLog(services_.tempoLog);
  matrix->keyGate = tempo.get();
  loader = services_.makeLoader(*this);
  createDisplayDevice();
  createPrimary();
  createSurfaces(3);
  if (background) bitmaps.loadInto(*background, kBackgroundPicture, kPanelWidth, kPanelHeight);
  if (backBuffer && background) bltFast(*backBuffer, 0, 0, *background, nullptr);
  frameTick = std::make_unique<FrameTick>();
  frameTick->matrix = matrix.get();
  frameTick->layerFrames = &layerFrames;
  frameTick->compositor.echoHistory = &echoHistory;
  frameTick->monitors = this;
  matrix->createKeyboard(std::make_unique<KeyboardInput>());
  if (services_.controllers) services_.controllers->attach(matrix->keyboard.get());
  services_.drops->setAcceptsDrops(true);
}

// --- display -------------------------------------------------------------

bool AppState::createDisplayDevice() {
  displayDevice = services_.makeDisplayDevice();
  return displayDevice != nullptr;
}

bool AppState::createPrimary() {
  if (primaryReady || !displayDevice) return false;
  primary.reset();
  // The screen is the one surface not made by the device: it stands for the
  // window's client area, and the window system clips what reaches it.
  primary = std::make_unique<Presenter>(displayDevice->layout(), services_.repaint);
  primaryReady = true;
  return true;
}

bool AppState::createSurfaces(unsigned count) {
  if (surfacesReady || !displayDevice) return false;
  const size_t layers = std::min<size_t>(count, kLayerFrameSlots);
  const CanvasSize canvas = canvasSize();
  for (size_t k = 0; k < layers; ++k) {
    layerFrames[k] = displayDevice->createSurface(canvas.width, canvas.height);
    if (!layerFrames[k]) return false;
  }
  for (auto& frame : echoHistory) {
    frame = displayDevice->createSurface(canvas.width, canvas.height);
    if (!frame) return false;
  }
  // The preview box shows a canvas of another size scaled into it; a canvas
  // of the box's size is presented as it is.
  if (!(canvas == CanvasSize{kPreviewRect.width(), kPreviewRect.height()})) {
    previewFrame = displayDevice->createSurface(kPreviewRect.width(), kPreviewRect.height());
    if (!previewFrame) return false;
    previewFrame->fill(0);
  }
  backBuffer = displayDevice->createSurface(kPanelWidth, kPanelHeight);
  if (!backBuffer) return false;
  background = displayDevice->createSurface(kPanelWidth, kPanelHeight);
  if (!background) return false;
  surfacesReady = true;
  return true;
}

bool AppState::releaseSurfaces() {
  primary.reset();
  for (auto& frame : layerFrames) frame.reset();
  for (auto& frame : echoHistory) frame.reset();
  presentedCanvas_ = nullptr;
  previewFrame.reset();
  backBuffer.reset();
  background.reset();
  displayDevice.reset();
  primaryReady = false;
  surfacesReady = false;
  return true;
}

// --- the tick --------------------------------------------------------------

int AppState::tick() {
  // A tick never starts another: one asked for from inside a tick (a
  // thumbnail made while the keys are applied) is left to the next.
  if (ticking_ || !primaryReady || !surfacesReady) return 1;
  ticking_ = true;
  RunStats* stats = services_.stats;
  const auto started = RunStats::Clock::now();
  const uint32_t nowMs = appClock().milliseconds();
  lastTickMs_ = nowMs;
  if (stats && pictureDueMs_ != kNoPictureDue && nowMs - pictureDueMs_ >= kLateAfterMs &&
      static_cast<int32_t>(nowMs - pictureDueMs_) >= 0)
    stats->countLate();
  const bool keys = matrix && matrix->keyboard && matrix->keyboard->wantsRead();
  const uint64_t presentsBefore = primary ? primary->presentCount() : 0;
  presentFrame();
  if (stats) {
    if (keys) stats->keysApplied();
    stats->tickDone(RunStats::Clock::now() - started, primary && primary->presentCount() != presentsBefore);
    const uint32_t due = matrix ? matrix->nextPictureDueMs(nowMs) : kNoPictureDue;
    pictureDueMs_ = due == nowMs ? kNoPictureDue : due;
  }
  ticking_ = false;
  services_.ticked();
  return 1;
}

uint32_t AppState::nextTickDueMs(uint32_t nowMs) const {
  if (!primaryReady || !surfacesReady) return kNoPictureDue;
  if (fullRepaint) return nowMs;
  if (matrix && matrix->keyboard && matrix->keyboard->wantsRead()) return nowMs;
  if (services_.controllers && services_.controllers->hasCommands()) return nowMs;
  if (fading(nowMs) || (matrix && matrix->blackout != blackoutSeen_)) return nowMs;
  // Design note: while thumbnails are still being prepared the sleeping loop
  // looks again every 20 ms, so each appears soon after its picture is made.
  const uint32_t picture = matrix ? matrix->nextPictureDueMs(lastTickMs_) : kNoPictureDue;
  const uint32_t due = thumbnailsPending() ? std::min(picture, lastTickMs_ + 20) : picture;
  // A press held for the beat is due on its boundary.
  const uint32_t beat = tempo ? tempo->nextDueMs(services_.tickEveryBeat) : UINT32_MAX;
  if (beat == UINT32_MAX) return due;
  const uint32_t beatDue = static_cast<int32_t>(beat - nowMs) <= 0 ? nowMs : beat;
  return due == kNoPictureDue ? beatDue : std::min(due, beatDue);
}

int AppState::presentFrame() {
  if (!layerFrames[0] || !primary || !backBuffer) return 0;
  // Design note: a controller's bank, mix and clear commands run in their
  // place among the key changes, so a note off then a program change releases
  // in the old bank, and a recording replays the same on any tick spacing.
  // (An F-key's bank still runs when the window gets the key, as designed.)
  if (tempo) tempo->beforeKeys(appClock().milliseconds(), appClock().microseconds());
  const int keysRead = runControllerCommands();
  if (frameTick) {
    frameTick->poll(KeyboardInput::kBufferSize - keysRead);
    // What waited behind the full buffer fills the room this read made, for
    // the next tick.
    if (services_.controllers) services_.controllers->refill();
    fitClipsToTempo();
    frameTick->composeFrame();
  }
  if (adoptPreparedThumbnails()) fullRepaint = true;
  const int n = frameTick ? frameTick->layerCount() : 0;
  // The composed canvas at the presented level (the master level and the
  // blackout's fade): what the output window shows, and the preview fitted.
  PixelFrame* top = presentedPicture(
      n > 0 && n <= kLayerFrameSlots ? layerFrames[static_cast<size_t>(n - 1)].get() : nullptr,
      appClock().milliseconds());
  if (top) {
    presentedCanvas_ = top;
    // Other programs get the canvas that this tick presents, as composed.
    if (services_.shares) services_.shares->presented(*top, lastTickMs_);
    // Design note: the panel's preview is the canvas at the box's size, its
    // aspect kept with black bars, sampled by the blit's nearest neighbour
    // as the monitors are: one pass that reads at most 320 x 240 of the
    // canvas's pixels, whatever its size.
    if (previewFrame && bltFitted(*previewFrame, Rect{0, 0, previewFrame->width(), previewFrame->height()}, *top))
      top = previewFrame.get();
    else if (previewFrame)
      top = nullptr;
  }

  // The client area is the presenter's whole screen, so the client origin is
  // (0, 0) and client rectangles are presented as they are.
  if (fullRepaint) {
    drawThumbnails();
    drawLabels();
    if (top) bltFast(*backBuffer, kPreviewRect.left, kPreviewRect.top, *top, nullptr);
    primary->present(kPanelRect, *backBuffer);
    fullRepaint = false;
    return 1;
  }
  if (top) primary->present(kPreviewRect, *top);
  if (showMonitors && matrix) {
    for (int c = 0; c < kPanelRows; ++c) {
      if (matrix->layerPosition[static_cast<size_t>(c)] == 0) continue;
      const Rect box = monitorRect(c);
      primary->present(box, *backBuffer, &box);
    }
  }
  return 1;
}

// --- the presented level ----------------------------------------------------

// Design note: the blackout's fade is linear in time over --fade-ms, and a
// switch in the middle of a fade turns back from where it is; the master
// level and the fade scale the picture as the cross-fade over black scales
// a layer (the upper weight level * 31 / 255 of 31), except at the full
// level, where the picture is presented untouched. With nothing composed
// there is no picture to scale: a tick at level 0 presents black, and the
// preview stays as it is at any other level until the next picture.
uint8_t AppState::fadeLevel(uint32_t nowMs) const {
  const uint8_t target = blackoutSeen_ ? 0 : 255;
  const uint32_t fadeMs = services_.fadeMs;
  const uint32_t elapsed = nowMs - fadeStartMs_;
  if (fadeMs == 0 || static_cast<int32_t>(elapsed) < 0) return fadeMs == 0 ? target : fadeFrom_;
  const uint32_t span = static_cast<uint32_t>(std::abs(static_cast<int>(target) - fadeFrom_));
  const uint32_t moved = static_cast<uint32_t>(std::min<uint64_t>(span, uint64_t{elapsed} * 255 / fadeMs));
  return static_cast<uint8_t>(target > fadeFrom_ ? fadeFrom_ + moved : fadeFrom_ - moved);
}

bool AppState::fading(uint32_t nowMs) const { return fadeLevel(nowMs) != (blackoutSeen_ ? 0 : 255); }

uint8_t AppState::presentedLevel(uint32_t nowMs) const {
  const uint32_t master = matrix ? matrix->masterLevel : kMasterLevelFull;
  return static_cast<uint8_t>(master * fadeLevel(nowMs) / 255);
}

PixelFrame* AppState::presentedPicture(PixelFrame* top, uint32_t nowMs) {
  if (matrix && matrix->blackout != blackoutSeen_) {
    fadeFrom_ = fadeLevel(nowMs);
    fadeStartMs_ = nowMs;
    blackoutSeen_ = matrix->blackout;
  }
  const uint8_t level = presentedLevel(nowMs);
  const bool changed = level != levelShown_;
  levelShown_ = level;
  if (level == kMasterLevelFull) return top;
  if (!top && !(changed && level == 0)) return nullptr;
  // Of the canvas's size, as the layer frames are.
  const CanvasSize canvas = canvasSize();
  if (!presented_ && displayDevice) presented_ = displayDevice->createSurface(canvas.width, canvas.height);
  if (!black_ && displayDevice) {
    black_ = displayDevice->createSurface(canvas.width, canvas.height);
    if (black_) black_->fill(0);
  }
  if (!presented_ || !black_) return top;
  if (!top) {
    presented_->fill(0);
    return presented_.get();
  }
  BlendOps ops;
  ops.copy(*presented_, *top);
  ops.crossFade(*presented_, *black_, static_cast<uint8_t>(level * kMixLevelMax / 255));
  return presented_.get();
}

void AppState::fitClipsToTempo() {
  if (!tempo || !tempo->syncClips() || !matrix) return;
  // AVI clips keep their own clock, as designed; a movie whose length is not
  // known yet plays at its own rate until it is.
  for (ClipSlot* slot : matrix->channelClip) {
    if (!slot || !slot->movieClip) continue;
    const double length = slot->movieClip->lengthSeconds();
    slot->movieClip->setRateScale(length > 0 ? fittedClipRate(length, tempo->tempo().bpm()) : 1.0);
  }
}

// --- the panel -------------------------------------------------------------

bool AppState::thumbnailsPending() const {
  return thumbnailsPending_ || ClipPreparer::instance().generation() != thumbnailGeneration_;
}

bool AppState::adoptPreparedThumbnails() {
  const uint64_t generation = ClipPreparer::instance().generation();
  if (generation != thumbnailGeneration_) thumbnailsPending_ = true;
  thumbnailGeneration_ = generation;
  if (!thumbnailsPending_ || !matrix || !displayDevice) return false;
  if (appClock().waitsForDecoding()) ClipPreparer::instance().settle();
  bool pending = false;
  bool shown = false;
  for (int bank = 0; bank < kBanks; ++bank) {
    for (unsigned index = 0; index < kChannels * kKeysPerRow; ++index) {
      ClipSlot* slot = matrix->slotAt(bank, scanOfKeyIndex(index));
      if (!slot || !slot->loaded || slot->thumbnail || !slot->prepared()) continue;
      PreparedClip& prepared = *slot->prepared();
      // The tick never waits on the preparer: a record it holds is looked at
      // by a later tick.
      std::unique_lock<std::mutex> lock(prepared.mutex, std::try_to_lock);
      if (!lock.owns_lock() || !prepared.firstTried) {
        pending = true;
        continue;
      }
      if (!createThumbnailSurface(slot->thumbnail) || !slot->thumbnail) continue;
      if (prepared.first) {
        blt(*slot->thumbnail, nullptr, *prepared.first, nullptr);
      } else if (slot->isQuickTime) {
        // A loaded movie without a first picture has sound only.
        bitmaps.loadInto(*slot->thumbnail, kSpeakerPicture, kCellWidth, kCellHeight);
      } else {
        slot->thumbnail->fill(0);
      }
      shown = shown || bank == matrix->selectedBank();
    }
  }
  thumbnailsPending_ = pending;
  return shown;
}

void AppState::drawThumbnails() {
  if (matrix) panel_.drawThumbnails(*matrix);
}

bool AppState::drawLabels() {
  if (!matrix) return false;
  return panel_.drawLabels(*matrix, shownRowLabels());
}

void AppState::restoreLabel(int row) {
  if (validRow(row)) panel_.restoreLabel(row);
}

void AppState::restoreRow(int row) {
  if (validRow(row)) panel_.restoreRow(row);
}

void AppState::drawLoopSwitches() { panel_.drawLoopSwitches(loopSwitch); }

void AppState::highlightKey(unsigned keyIndex, bool on) {
  panel_.highlightKey(keyIndex, on);
  fullRepaint = true;
}

int AppState::drawChannelMonitor(unsigned channel, PixelFrame* frame) {
  return panel_.drawChannelMonitor(channel, frame) ? 1 : 0;
}

int AppState::hitTest(int x, int y) {
  const PanelHit hit = panelHitAt(x, y);
  switch (hit.region) {
    case PanelRegion::FolderButton:
      if (loader) loader->openChannelFolder(hit.row);
      return 1;
    case PanelRegion::LoopSwitch: {
      bool& on = loopSwitch[static_cast<size_t>(hit.row)];
      on = !on;
      if (loader) loader->setRowLoop(hit.row, on);
      drawLoopSwitches();
      fullRepaint = true;
      return 0;
    }
    case PanelRegion::MonitorBox:
      showMonitors = !showMonitors;
      return 1;
    case PanelRegion::None:
      break;
  }
  return 0;
}

// --- the window's requests --------------------------------------------------

CommandResult AppState::runCommand(int command) {
  switch (static_cast<AppCommand>(command)) {
    case AppCommand::About:
      services_.about->show();
      return CommandResult::Done;
    case AppCommand::Exit:
      return CommandResult::Exit;
    case AppCommand::OpenFolderA:
    case AppCommand::OpenFolderB:
    case AppCommand::OpenFolderC:
      if (loader) loader->openChannelFolder(command - static_cast<int>(AppCommand::OpenFolderA));
      return CommandResult::Done;
    case AppCommand::ClearAll:
      if (loader)
        for (int r = 0; r < kPanelRows; ++r) loader->clearRow(r);
      return CommandResult::Done;
    case AppCommand::Panic:
      if (matrix) matrix->panic();
      return CommandResult::Done;
    case AppCommand::Blackout:
      if (matrix) matrix->blackout = !matrix->blackout;
      return CommandResult::Done;
    case AppCommand::QuantizeOff:
    case AppCommand::QuantizeBeat:
    case AppCommand::QuantizeBar:
      if (tempo)
        tempo->setQuantize(static_cast<QuantizeMode>(command - static_cast<int>(AppCommand::QuantizeOff)));
      return CommandResult::Done;
  }
  return CommandResult::Unknown;
}

void AppState::selectBank(int bank) {
  if (!matrix || bank < 0 || bank >= kBanks || matrix->currentBank == bank) return;
  matrix->currentBank = bank;
  // Design note: bank selection works while the display runs, so every bank
  // can be played. The full repaint then shows the new bank's cells (see
  // ControlPanel::drawThumbnails).
  fullRepaint = true;
}

void AppState::setMixLevel(int level) {
  if (matrix) matrix->mixLevel = static_cast<uint8_t>(std::clamp<int>(level, 0, kMixLevelMax));
}

int AppState::runControllerCommands() {
  if (!services_.controllers) return 0;
  std::array<QueuedCommand, ControllerInput::kCommandQueue> commands;
  const int n = services_.controllers->takeCommands(commands);
  int keysRead = 0;
  for (int i = 0; i < n; ++i) {
    const QueuedCommand& q = commands[static_cast<size_t>(i)];
    // The key changes still held that came before the command; the tick's
    // bound of 20 holds across the parts it reads.
    if (matrix && matrix->keyboard) {
      const uint64_t gone = matrix->keyboard->goneCount();
      const int ahead = q.keysBefore > gone ? static_cast<int>(std::min<uint64_t>(q.keysBefore - gone, 20)) : 0;
      const int allowed = std::min(ahead, KeyboardInput::kBufferSize - keysRead);
      if (allowed > 0) keysRead += matrix->pollKeyboard(allowed);
    }
    const ControllerAction& c = q.action;
    switch (c.kind) {
      case ControllerAction::Kind::Mix: setMixLevel(c.value); break;
      case ControllerAction::Kind::Bank: selectBank(c.value); break;
      case ControllerAction::Kind::Clear: runCommand(static_cast<int>(AppCommand::ClearAll)); break;
      case ControllerAction::Kind::Panic: runCommand(static_cast<int>(AppCommand::Panic)); break;
      case ControllerAction::Kind::Blackout:
        if (matrix) matrix->blackout = c.value != 0;
        break;
      case ControllerAction::Kind::Master:
        if (matrix) matrix->masterLevel = static_cast<uint8_t>(std::clamp(c.value, 0, 255));
        break;
      case ControllerAction::Kind::Tap:
        if (tempo) tempo->tap(appClock().milliseconds());
        break;
      case ControllerAction::Kind::Bpm:
        if (tempo) tempo->setBpm(c.value / 1000.0, appClock().milliseconds(), TempoSource::Osc);
        break;
      case ControllerAction::Kind::Key: break;  // keys go through the keyboard source
    }
  }
  return keysRead;
}

void AppState::dropFiles(const std::vector<std::string>& paths) {
  if (loader) loader->dropFiles(paths);
}

std::optional<std::string> AppState::browseForFolder(int row) {
  return services_.folders->browseForFolder(row);
}

bool AppState::loopSwitchOf(int row) const { return validRow(row) && loopSwitch[static_cast<size_t>(row)]; }

void AppState::setRowLabel(int bank, int row, const std::string& label) {
  if (validRow(row) && bank >= 0 && bank < kBanks) rowLabels[static_cast<size_t>(bank)][static_cast<size_t>(row)] = label;
}

void AppState::showWaitCursor() {
  services_.cursor->showWait();
}

void AppState::showArrowCursor() {
  services_.cursor->showArrow();
}

// --- what the clip slots need ------------------------------------------------

void AppState::showWarning(const std::string& caption, const std::string& text) {
  if (loadDepth_ > 0 && services_.messages->gathersLoadBoxes()) {
    loadBoxes_.push_back({caption, text});
    return;
  }
  services_.messages->show(MessageIcon::Warning, caption, text);
}

void AppState::endLoadBoxes() {
  // Taken first: the box's own loop ticks on, and a load that starts from it
  // gathers its boxes afresh.
  showLoadBoxes(takeLoadBoxes());
}

std::vector<MessageText> AppState::takeLoadBoxes() {
  if (loadDepth_ == 0 || --loadDepth_ > 0) return {};
  std::vector<MessageText> boxes = std::move(loadBoxes_);
  loadBoxes_.clear();
  return boxes;
}

void AppState::showLoadBoxes(const std::vector<MessageText>& boxes) {
  if (!boxes.empty()) services_.messages->showTogether(MessageIcon::Warning, boxes);
}

PixelFrame* AppState::scratchFrame() { return echoHistory[0].get(); }

bool AppState::createThumbnailSurface(std::unique_ptr<Surface>& out) {
  if (!displayDevice) return false;
  auto surface = displayDevice->createSurface(kCellWidth, kCellHeight);
  if (!surface) return false;
  out = std::move(surface);
  return true;
}

bool AppState::loadBitmap(Surface& surface, const std::string& name, int width, int height) {
  return bitmaps.loadInto(surface, name, width, height);
}

void AppState::thumbnailReady() {
  fullRepaint = true;
  tick();
}
