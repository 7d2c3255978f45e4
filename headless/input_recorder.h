#pragma once
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/app_services.h"
#include "app/input_log.h"
#include "app/tempo_control.h"
#include "controllers/controller_input.h"
#include "headless/script_event.h"

class Clock;

// The recording of a live performance (--record FILE): every input the
// program acts on, as one events-file line with its time on the given clock,
// flushed as it goes, so that a headless run of the file replays the set.
//
// Design note: a click on a folder button and the commands that open a row's
// folder are not written; the browser's answer stands for them, as a folder
// event at the time it was given (a Cancel too, with a null path). Replayed,
// that event opens the row's browser and answers it as the user did, without
// a second, unanswered browser. The clips the command line loads are written
// as the folder and drop events they amount to, so the file replays alone.
//
// MIDI and OSC messages are written as they arrive, on their sources' threads;
// a lock keeps the lines whole and in the order written.
class InputRecorder final : public InputLog, public ControllerLog, public TempoLog {
 public:
  // Starts a new file (an old one is replaced). Null, with the reason in
  // error, when it cannot be written.
  static std::unique_ptr<InputRecorder> open(const std::string& path, const Clock& clock, std::string& error,
                                             std::FILE* messages = stderr);
  // Made by open only.
  struct Opened {
    explicit Opened() = default;
  };
  InputRecorder(Opened, std::FILE* file, std::string path, const Clock& clock, std::FILE* messages);
  ~InputRecorder() override;
  InputRecorder(const InputRecorder&) = delete;
  InputRecorder& operator=(const InputRecorder&) = delete;

  // Lets the services record the folder browser's answers, drops and folder
  // loads, each passed on to what the services held (the matrix's own loading
  // when they named no loader). The recorder must outlive the services.
  void wrap(AppServices& services);

  // InputLog
  void keyChanged(const KeyEvent& change) override;
  void bankKey(int fkey) override;
  void clicked(int x, int y) override;
  void command(int command) override;
  void painted() override;
  // ControllerLog
  void midiMessage(std::span<const uint8_t> bytes) override;
  void oscMessage(const std::string& address, std::span<const int> args) override;
  // TempoLog: each tempo the run takes, as a tempo line.
  void tempoChanged(const TempoLine& line, TempoSource source) override;

  void folderChosen(int row, const std::optional<std::string>& folder);
  void dropped(const std::vector<std::string>& paths);
  void keyMapOpened(const std::string& path);

  // True once a write failed; nothing more is written then.
  bool failed() const { return failed_; }

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  class RecordedFolders;
  class RecordedLoading;

  void write(ScriptEvent event, const TempoLine* tempo = nullptr);

  std::mutex lock_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  std::string path_;
  const Clock& clock_;
  std::FILE* messages_;
  std::atomic<bool> failed_{false};
  std::unique_ptr<FolderBrowser> folders_;
};

// Whether a left click at client (x, y), or a command, is written as itself;
// false for those that open a row's folder browser.
bool clickIsRecorded(int x, int y);
bool commandIsRecorded(int command);
