#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/clip_loading.h"
#include "matrix/background_loads.h"
#include "matrix/clip_loader.h"
#include "matrix/loader_host.h"

class AppState;

// Clip loading as the window and the panel reach it, on the matrix's own
// loader, and the application's side of what that loader needs (browser, loop
// switches, labels, row restores, repaint, cursor). Made by the application
// object once its matrix exists.
class MatrixLoading final : public ClipLoading, public LoaderHost {
 public:
  explicit MatrixLoading(AppState& app);
  ~MatrixLoading() override;

  // ClipLoading
  void openChannelFolder(int row) override;
  void dropFiles(const std::vector<std::string>& paths) override;
  void clearRow(int row) override;
  void setRowLoop(int row, bool on) override;
  void loadFolder(const std::string& folder, int row) override;
  void loadFolderInBank(const std::string& folder, int row, int bank) override;
  void openKeyMap(const std::string& path) override;
  void loadInBackground(std::function<void(std::function<void()>)> post) override;
  bool loading() const override;

  // LoaderHost
  std::optional<std::string> browseForFolder() override;
  bool loopSwitch(int row) const override;
  void setRowLabel(int bank, int row, const std::string& label) override;
  void restoreRow(int row) override;
  void requestFullRepaint() override;
  void showWaitCursor() override;
  void showArrowCursor() override;

 private:
  // One load: at once, or beside the show behind the loads before it. Its
  // boxes are shown as one when it has ended; a load that selects another
  // bank (a key map) has the panel show that bank's cells.
  void load(std::function<void()> run, bool showsBank = false);
  // After the loads before it, beside the show; at once otherwise.
  void afterLoads(std::function<void()> step);

  AppState& app_;
  ClipLoader loader_;
  std::function<void(std::function<void()>)> post_;
  std::unique_ptr<BackgroundLoads> background_;
  // The row whose folder is being opened: the matrix's loader asks for the
  // browser only from inside openChannelFolder, without saying the row.
  int browsingRow_ = 0;
  // Loads begun beside the show and not yet ended.
  int running_ = 0;
  // Boxes of ended loads posted to the window's loop and not yet shown.
  int boxesPosted_ = 0;
  // Boxes posted to the window's loop look here first: gone with this object.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
