#include "headless/input_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "app/clip_loading.h"
#include "app/matrix_loading.h"
#include "clips/clock.h"
#include "display/panel_geometry.h"

bool clickIsRecorded(int x, int y) { return panelHitAt(x, y).region != PanelRegion::FolderButton; }

bool commandIsRecorded(int command) {
  return command < static_cast<int>(AppCommand::OpenFolderA) || command > static_cast<int>(AppCommand::OpenFolderC);
}

class InputRecorder::RecordedFolders final : public FolderBrowser {
 public:
  RecordedFolders(FolderBrowser& inner, InputRecorder& recorder) : inner_(inner), recorder_(recorder) {}
  std::optional<std::string> browseForFolder(int row) override {
    std::optional<std::string> folder = inner_.browseForFolder(row);
    recorder_.folderChosen(row, folder);
    return folder;
  }

 private:
  FolderBrowser& inner_;
  InputRecorder& recorder_;
};

class InputRecorder::RecordedLoading final : public ClipLoading {
 public:
  RecordedLoading(std::unique_ptr<ClipLoading> inner, InputRecorder& recorder)
      : inner_(std::move(inner)), recorder_(recorder) {}
  // The browser records its answer.
  void openChannelFolder(int row) override { inner_->openChannelFolder(row); }
  void dropFiles(const std::vector<std::string>& paths) override {
    recorder_.dropped(paths);
    inner_->dropFiles(paths);
  }
  // The command or click that asked for these is recorded.
  void clearRow(int row) override { inner_->clearRow(row); }
  void setRowLoop(int row, bool on) override { inner_->setRowLoop(row, on); }
  void loadFolder(const std::string& folder, int row) override {
    recorder_.folderChosen(row, folder);
    inner_->loadFolder(folder, row);
  }
  // Design note: a recording has no word for a bank, so a folder loaded into
  // another bank is not in it (a replay starts without it); bank 0's is the
  // folder event loadFolder writes.
  void loadFolderInBank(const std::string& folder, int row, int bank) override {
    if (bank == 0) recorder_.folderChosen(row, folder);
    inner_->loadFolderInBank(folder, row, bank);
  }
  // A key map opened by name (it replaces the set, as a dropped one does not).
  void openKeyMap(const std::string& path) override {
    recorder_.keyMapOpened(path);
    inner_->openKeyMap(path);
  }

 private:
  std::unique_ptr<ClipLoading> inner_;
  InputRecorder& recorder_;
};

std::unique_ptr<InputRecorder> InputRecorder::open(const std::string& path, const Clock& clock, std::string& error,
                                                   std::FILE* messages) {
  // Design note: the recording is opened without waiting, so a FIFO with no
  // reader is refused at once (ENXIO) instead of holding start-up. A pipe
  // stays non-blocking: a reader that falls behind makes a write fail (the
  // recording then stops, said once) rather than the show stall.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode))
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  std::FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (!file) {
    if (fd >= 0) ::close(fd);
    error = path + ": cannot be written";
    return nullptr;
  }
  return std::make_unique<InputRecorder>(Opened{}, file, path, clock, messages);
}

InputRecorder::InputRecorder(Opened, std::FILE* file, std::string path, const Clock& clock, std::FILE* messages)
    : file_(file), path_(std::move(path)), clock_(clock), messages_(messages) {}

InputRecorder::~InputRecorder() = default;

void InputRecorder::wrap(AppServices& services) {
  services = services.completed();
  folders_ = std::make_unique<RecordedFolders>(*services.folders, *this);
  services.tempoLog = this;
  services.folders = folders_.get();
  auto make = services.makeLoader;
  services.makeLoader = [this, make](AppState& app) -> std::unique_ptr<ClipLoading> {
    std::unique_ptr<ClipLoading> inner = make(app);
    if (!inner) return nullptr;
    return std::make_unique<RecordedLoading>(std::move(inner), *this);
  };
}

void InputRecorder::write(ScriptEvent e, const TempoLine* tempo) {
  std::lock_guard guard(lock_);
  if (failed_) return;
  e.t = clock_.milliseconds();
  // A tempo is written as its line stands at the line's own time, which is
  // the time the file gives it.
  if (tempo) e.beat = tempo->beatAt(e.t);
  const std::string line = formatEvent(e) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() || std::fflush(file_.get()) != 0) {
    // Design note: the performance goes on without its recording; it is said
    // once, and the file keeps every whole line written before.
    failed_ = true;
    if (messages_) {
      std::fprintf(messages_, "velmora: %s: write failed; the recording stops here\n", path_.c_str());
      std::fflush(messages_);
    }
  }
}

void InputRecorder::keyChanged(const KeyEvent& change) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Key;
  e.scan = change.scan;
  e.down = change.down;
  write(std::move(e));
}

void InputRecorder::keyMapOpened(const std::string& path) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::KeyMap;
  e.paths = {path};
  write(std::move(e));
}

void InputRecorder::bankKey(int fkey) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::FKey;
  e.fkey = fkey;
  write(std::move(e));
}

void InputRecorder::clicked(int x, int y) {
  if (!clickIsRecorded(x, y)) return;
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Click;
  e.x = x;
  e.y = y;
  write(std::move(e));
}

void InputRecorder::command(int command) {
  if (!commandIsRecorded(command)) return;
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Menu;
  e.menu = command;
  write(std::move(e));
}

void InputRecorder::painted() {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Paint;
  write(std::move(e));
}

void InputRecorder::folderChosen(int row, const std::optional<std::string>& folder) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Folder;
  e.row = row;
  e.folder = folder;
  write(std::move(e));
}

void InputRecorder::dropped(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Drop;
  e.paths = paths;
  write(std::move(e));
}

void InputRecorder::midiMessage(std::span<const uint8_t> bytes) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Midi;
  e.numbers.assign(bytes.begin(), bytes.end());
  write(std::move(e));
}

void InputRecorder::tempoChanged(const TempoLine& line, TempoSource source) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Tempo;
  e.bpm = line.bpm;
  e.source = std::string(tempoSourceName(source));
  write(std::move(e), &line);
}

void InputRecorder::oscMessage(const std::string& address, std::span<const int> args) {
  ScriptEvent e;
  e.kind = ScriptEvent::Kind::Osc;
  e.address = address;
  e.numbers.assign(args.begin(), args.end());
  write(std::move(e));
}
