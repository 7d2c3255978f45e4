#pragma once
#include <optional>
#include <string>
#include <vector>

#include "app/clip_loading.h"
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

  // LoaderHost
  std::optional<std::string> browseForFolder() override;
  bool loopSwitch(int row) const override;
  void setRowLabel(int bank, int row, const std::string& label) override;
  void restoreRow(int row) override;
  void requestFullRepaint() override;
  void showWaitCursor() override;
  void showArrowCursor() override;

 private:
  AppState& app_;
  ClipLoader loader_;
  // The row whose folder is being opened: the matrix's loader asks for the
  // browser only from inside openChannelFolder, without saying the row.
  int browsingRow_ = 0;
};
