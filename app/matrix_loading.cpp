#include "app/matrix_loading.h"

#include "app/app_state.h"

MatrixLoading::MatrixLoading(AppState& app) : app_(app), loader_(*app.matrix, *this) {
  app_.matrix->setLoaderHost(this);
}

MatrixLoading::~MatrixLoading() {
  if (app_.matrix) app_.matrix->setLoaderHost(nullptr);
}

namespace {

// Design note: every file one load refuses is named in one box, shown once the
// load has ended, so a set with many missing clips asks for one answer.
class OneBoxPerLoad {
 public:
  explicit OneBoxPerLoad(AppState& app) : app_(app) { app_.beginLoadBoxes(); }
  ~OneBoxPerLoad() { app_.endLoadBoxes(); }
  OneBoxPerLoad(const OneBoxPerLoad&) = delete;
  OneBoxPerLoad& operator=(const OneBoxPerLoad&) = delete;

 private:
  AppState& app_;
};

}  // namespace

void MatrixLoading::openChannelFolder(int row) {
  browsingRow_ = row;
  const OneBoxPerLoad boxes(app_);
  loader_.openChannelFolder(row);
}
void MatrixLoading::dropFiles(const std::vector<std::string>& paths) {
  const OneBoxPerLoad boxes(app_);
  loader_.dropFiles(paths);
}
void MatrixLoading::clearRow(int row) { app_.matrix->clearRow(row, app_.matrix->selectedBank()); }
void MatrixLoading::setRowLoop(int row, bool on) { app_.matrix->setRowLoop(row, on); }
void MatrixLoading::loadFolder(const std::string& folder, int row) {
  const OneBoxPerLoad boxes(app_);
  loader_.loadFolder(folder, row);
}
void MatrixLoading::loadFolderInBank(const std::string& folder, int row, int bank) {
  const OneBoxPerLoad boxes(app_);
  loader_.loadFolderInBank(folder, row, bank);
}
void MatrixLoading::openKeyMap(const std::string& path) {
  const OneBoxPerLoad boxes(app_);
  loader_.loadKeyMap(path, true);
}

std::optional<std::string> MatrixLoading::browseForFolder() { return app_.browseForFolder(browsingRow_); }
bool MatrixLoading::loopSwitch(int row) const { return app_.loopSwitchOf(row); }
void MatrixLoading::setRowLabel(int bank, int row, const std::string& label) {
  app_.setRowLabel(bank, row, label);
}
void MatrixLoading::restoreRow(int row) { app_.restoreRow(row); }
void MatrixLoading::requestFullRepaint() { app_.requestFullRepaint(); }
void MatrixLoading::showWaitCursor() { app_.showWaitCursor(); }
void MatrixLoading::showArrowCursor() { app_.showArrowCursor(); }
