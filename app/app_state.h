#pragma once
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/clip_loading.h"
#include "clips/slot_host.h"
#include "app/frame_tick.h"
#include "app/tempo_control.h"
#include "display/bitmap_loader.h"
#include "display/control_panel.h"
#include "display/display_device.h"
#include "display/presenter.h"
#include "matrix/clip_matrix.h"
#include "matrix/matrix_host.h"

// The menu and accelerator commands, with their numbers.
enum class AppCommand : int {
  About = 104,
  Exit = 105,
  OpenFolderA = 32777,
  OpenFolderB = 32778,
  OpenFolderC = 32779,
  ClearAll = 32780,
  // Beyond the design's: the panic and the blackout switch.
  Panic = 32781,
  Blackout = 32782,
  // Presses on the beat: off, each beat, each bar.
  QuantizeOff = 32810,
  QuantizeBeat = 32811,
  QuantizeBar = 32812,
};

enum class CommandResult { Done, Exit, Unknown };

// The one application object: it owns the display's surfaces, the panel, the
// matrix, the clip loader and the compositor, holds the panel's little state,
// and runs the frame tick. It knows no window: everything of the window system
// comes through AppServices, so a run without a window drives the same object.
class AppState final : public MatrixHost, public SlotHost, public MonitorSink {
 public:
  explicit AppState(AppServices services = {});
  ~AppState() override;
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // The object graph, in its order; nothing is reported, and a display step
  // that fails leaves the ready flags clear.
  void buildObjects();
  // One frame, while the display is ready; nothing at all otherwise.
  int tick();
  // The clock millisecond at which a tick has work: nowMs for a full repaint
  // or key changes waiting, else when the channels' next picture after the
  // last tick's is due (at or before nowMs: due now); kNoPictureDue when
  // nothing would change. The loop that sleeps between ticks asks it; the
  // continuous one does not.
  uint32_t nextTickDueMs(uint32_t nowMs) const;
  // The body of the tick: keyboard, composition, presentation. 0 when it could
  // not run (no layer frame or no screen).
  int presentFrame();
  // With --sync-clips: each playing movie at the rate that fits its length to
  // whole bars of the tempo in force.
  void fitClipsToTempo();

  // The display: the display device makes the 16-bit surfaces (the layer
  // and echo frames, the panel's back buffer and background); the presenter
  // is the screen of the window's client area, which presenting copies
  // rectangles of surfaces into and the window shows, the window system
  // clipping it to what is visible.
  bool createDisplayDevice();
  bool createPrimary();
  bool createSurfaces(unsigned count);
  bool releaseSurfaces();

  // The panel.
  //
  // Thumbnails for clips loaded without one (a key map's), made from the
  // first pictures the clip preparer makes in the background, as they become
  // ready; true when one was made for the bank on screen. A clock that waits
  // for decoding (a scripted run) waits for the preparer first.
  bool adoptPreparedThumbnails();
  // True while a loaded clip of rows 0..2 has no thumbnail yet.
  bool thumbnailsPending() const;
  void drawThumbnails();
  bool drawLabels();
  void restoreLabel(int row);
  void restoreRow(int row);
  void drawLoopSwitches();
  // 1 when a folder button or monitor box was hit.
  int hitTest(int x, int y);

  // The window's requests.
  CommandResult runCommand(int command);
  // F1 .. F12: the bank 0..11.
  void selectBank(int bank);
  // A controller's mix level, 0..31 (beyond is held at the ends).
  void setMixLevel(int level);
  // The presented picture's level now, 0..255: the master level times the
  // blackout's fade at this clock millisecond.
  uint8_t presentedLevel(uint32_t nowMs) const;
  // True while a blackout's fade is on its way.
  bool fading(uint32_t nowMs) const;
  // The controllers' commands waiting since the last tick (bank, mix, clear),
  // each after the key changes that came before it; how many key changes
  // that applied.
  int runControllerCommands();
  void dropFiles(const std::vector<std::string>& paths);
  void requestFullRepaint() { fullRepaint = true; }
  // A key-map file read as a dropped one is; the panel then shows bank 0.
  void openKeyMap(const std::string& path);
  // Every clip slot of the twelve banks saved as a key-map file. Paths that do
  // not fit are named in one warning, a save that fails in one error box
  // that says why; true only when the file was written with every clip.
  bool saveKeyMap(const std::string& path);

  // One box per load: the boxes asked for between the outermost begin and
  // its end are held, then shown together (MessageBoxes::showTogether).
  void beginLoadBoxes() { ++loadDepth_; }
  void endLoadBoxes();
  // endLoadBoxes in two halves, for a load that ends beside the show: the
  // held boxes (none unless the outermost load ended), then their showing.
  std::vector<MessageText> takeLoadBoxes();
  void showLoadBoxes(const std::vector<MessageText>& boxes);
  // The panel's thumbnail cells emptied for the bank now on screen, as a bank
  // key empties them.
  void showSelectedBankCells() { panel_.clearThumbnailCells(); }

  // What the clip loader needs of the application.
  std::optional<std::string> browseForFolder(int row);
  bool loopSwitchOf(int row) const;
  void setRowLabel(int bank, int row, const std::string& label);
  void showWaitCursor();
  void showArrowCursor();

  // MatrixHost
  void highlightKey(unsigned keyIndex, bool on) override;
  // SlotHost
  void showWarning(const std::string& caption, const std::string& text) override;
  PixelFrame* scratchFrame() override;
  bool createThumbnailSurface(std::unique_ptr<Surface>& out) override;
  bool loadBitmap(Surface& surface, const std::string& name, int width, int height) override;
  void thumbnailReady() override;
  // MonitorSink
  int drawChannelMonitor(unsigned channel, PixelFrame* frame) override;

  // The screen of the client area; the window shows it.
  std::unique_ptr<Presenter> primary;
  BitmapLoader bitmaps;
  // The folder labels of each bank's three rows.
  std::array<std::array<std::string, 3>, kBanks> rowLabels;
  // Those of the bank on screen.
  const std::array<std::string, 3>& shownRowLabels() const {
    return rowLabels[static_cast<size_t>(matrix ? matrix->selectedBank() : 0)];
  }
  bool showMonitors = true;
  std::unique_ptr<DisplayDevice> displayDevice;
  LayerFrames layerFrames;
  EchoFrames echoHistory;
  // The preview box's picture when the canvas is of another size; null when
  // the canvas is presented as it is.
  std::unique_ptr<Surface> previewFrame;
  // The canvas as the last tick that composed one left it (a layer frame),
  // null before; what the output window and the canvas dumps show.
  const PixelFrame* presentedCanvas() const { return presentedCanvas_; }
  std::unique_ptr<Surface> backBuffer;
  std::unique_ptr<Surface> background;
  bool primaryReady = false;
  bool surfacesReady = false;
  std::unique_ptr<FrameTick> frameTick;
  std::unique_ptr<ClipMatrix> matrix;
  // The clip loader, made by AppServices::makeLoader in buildObjects.
  std::unique_ptr<ClipLoading> loader;
  // The run's tempo, the matrix's key gate; made with the matrix, gone before it.
  std::unique_ptr<TempoControl> tempo;
  bool fullRepaint = true;
  std::array<bool, 3> loopSwitch{};

  const AppServices& services() const { return services_; }

 private:
  AppServices services_;
  ControlPanel panel_{backBuffer, background, bitmaps};
  bool ticking_ = false;
  const PixelFrame* presentedCanvas_ = nullptr;
  int loadDepth_ = 0;
  std::vector<MessageText> loadBoxes_;
  // When the picture after the last tick's was due, for the late count; none
  // while nothing plays or every tick is due.
  uint32_t pictureDueMs_;
  // The clock reading of the last tick.
  uint32_t lastTickMs_ = 0;
  // The picture as presented when it is not the composed one as it is (a
  // master level below full, a blackout), and the black it fades towards;
  // made when first needed.
  std::unique_ptr<Surface> presented_;
  std::unique_ptr<Surface> black_;
  // The blackout's fade: the switch as the last tick saw it, when it changed
  // and the fade's level (0..255) then.
  bool blackoutSeen_ = false;
  uint32_t fadeStartMs_ = 0;
  uint8_t fadeFrom_ = 255;
  // Set whenever a slot may lack a thumbnail (the preparer's records changed
  // since the pass that found none missing).
  bool thumbnailsPending_ = true;
  uint64_t thumbnailGeneration_ = 0;
  // The level of the preview last presented.
  uint8_t levelShown_ = 255;
  // The picture to present for the layer frame on top (none when nothing
  // composed), at the level of this tick.
  PixelFrame* presentedPicture(PixelFrame* top, uint32_t nowMs);
  uint8_t fadeLevel(uint32_t nowMs) const;
};

// The process's one application object: empty before it is installed and
// again once it has been deleted. The window checks it before each use.
extern AppState* theApp;
// Makes the object the process's one and keeps it.
void installApp(std::unique_ptr<AppState> app);
// Deletes the process's object, if any, and empties theApp.
void deleteApp();
