#include "app/matrix_loading.h"

#include "app/app_state.h"

#include <memory>

MatrixLoading::MatrixLoading(AppState& app) : app_(app), loader_(*app.matrix, *this) {
  app_.matrix->setLoaderHost(this);
}

MatrixLoading::~MatrixLoading() {
  // What is still queued is dropped with the loads.
  loader_.setOffers(nullptr);
  background_.reset();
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

void MatrixLoading::load(std::function<void()> run, bool showsBank) {
  if (!background_) {
    const OneBoxPerLoad boxes(app_);
    const int before = app_.matrix->currentBank;
    run();
    if (showsBank && app_.matrix->currentBank != before) app_.showSelectedBankCells();
    return;
  }
  // Design note: a load beside the show shows no wait cursor. The program is
  // not busy while it runs, and the cursor the application sets shows on the
  // projector too; the keys filling and their thumbnails show the progress.
  ++running_;
  // The bank as the load starts; a key map read beside the show selects bank
  // 0 only once it has been read, so the end compares.
  auto before = std::make_shared<int>(0);
  background_->then([this, before, run = std::move(run)] {
    app_.beginLoadBoxes();
    *before = app_.matrix->currentBank;
    run();
    app_.requestFullRepaint();
  });
  background_->then([this, before, showsBank] {
    const std::vector<MessageText> boxes = app_.takeLoadBoxes();
    --running_;
    if (showsBank && app_.matrix->currentBank != *before) app_.showSelectedBankCells();
    app_.requestFullRepaint();
    // The box is shown from the window's loop, not from inside the load, so
    // the loads behind this one go on while it is open.
    if (boxes.empty()) return;
    ++boxesPosted_;
    post_([this, alive = std::weak_ptr<int>(alive_), boxes] {
      if (!alive.lock()) return;
      --boxesPosted_;
      app_.showLoadBoxes(boxes);
    });
  });
}

void MatrixLoading::afterLoads(std::function<void()> step) {
  if (background_) {
    background_->then(std::move(step));
  } else {
    step();
  }
}

// Design note: a load that runs beside the show takes the bank on screen when
// it is asked for, not when its turn comes, and a key map selects bank 0 when
// it is read, at the start of its load: a bank the performer picks while the
// clips come in stays on screen.
void MatrixLoading::openChannelFolder(int row) {
  browsingRow_ = row;
  if (!background_) {
    load([this, row] { loader_.openChannelFolder(row); });
    return;
  }
  std::string folder;
  if (row < 0 || row >= kChannels || !loader_.browseForFolder(folder)) return;
  loadFolderInBank(folder, row, app_.matrix->selectedBank());
}
void MatrixLoading::dropFiles(const std::vector<std::string>& paths) {
  // -1: each file asks for the bank on screen, as a load that runs to its end
  // at once may.
  const int bank = background_ ? app_.matrix->selectedBank() : -1;
  load([this, paths, bank] { loader_.dropFiles(paths, bank); });
}
// Design note: clearing waits for the loads asked for before it, as it would
// behind a load that runs to its end at once: the keys it empties are those
// the earlier loads filled.
void MatrixLoading::clearRow(int row) {
  const int bank = app_.matrix->selectedBank();
  afterLoads([this, row, bank] { app_.matrix->clearRow(row, bank); });
}
void MatrixLoading::setRowLoop(int row, bool on) { app_.matrix->setRowLoop(row, on); }
void MatrixLoading::loadFolder(const std::string& folder, int row) {
  if (background_) {
    loadFolderInBank(folder, row, app_.matrix->selectedBank());
    return;
  }
  load([this, folder, row] { loader_.loadFolder(folder, row); });
}
void MatrixLoading::loadFolderInBank(const std::string& folder, int row, int bank) {
  load([this, folder, row, bank] { loader_.loadFolderInBank(folder, row, bank); });
}
void MatrixLoading::openKeyMap(const std::string& path) {
  load([this, path] { loader_.loadKeyMap(path, true); }, true);
}

void MatrixLoading::loadInBackground(std::function<void(std::function<void()>)> post) {
  if (background_ || !post) return;
  post_ = std::move(post);
  background_ = std::make_unique<BackgroundLoads>(*app_.matrix, post_);
  loader_.setOffers(background_.get());
}

bool MatrixLoading::loading() const { return running_ > 0 || boxesPosted_ > 0 || (background_ && background_->busy()); }

std::optional<std::string> MatrixLoading::browseForFolder() { return app_.browseForFolder(browsingRow_); }
bool MatrixLoading::loopSwitch(int row) const { return app_.loopSwitchOf(row); }
void MatrixLoading::setRowLabel(int bank, int row, const std::string& label) {
  app_.setRowLabel(bank, row, label);
}
void MatrixLoading::restoreRow(int row) { app_.restoreRow(row); }
void MatrixLoading::requestFullRepaint() { app_.requestFullRepaint(); }
void MatrixLoading::showWaitCursor() { app_.showWaitCursor(); }
void MatrixLoading::showArrowCursor() { app_.showArrowCursor(); }
