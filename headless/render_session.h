#pragma once
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "headless/script_event.h"
#include "pixels/surface.h"
#include "render/encode_settings.h"

// The output side of --render: every tick's composed picture encoded as one
// frame, the performance's sound mixed off line beside it, the progress on
// standard error, and the file put in place at the end. Everything is
// written to temporaries beside OUT; OUT's name is given only to a file
// that was finished (a render stopped by a signal finishes what it has).
class RenderSession {
 public:
  // The settings the command line asks for, checked; null with one line of
  // error (the codec's name, a rate, a file name, an encoder this FFmpeg
  // lacks) when they cannot be rendered. Installs the offline sound mix as
  // the movies' audio output.
  static std::unique_ptr<RenderSession> open(const CommandLine& line, const std::vector<ScriptEvent>& events,
                                             int width, int height, PixelLayout layout, std::FILE* out,
                                             std::string& error);
  ~RenderSession();
  RenderSession(const RenderSession&) = delete;
  RenderSession& operator=(const RenderSession&) = delete;

  // The virtual clock's time of frame `index`.
  uint64_t frameTimeMs(uint64_t index) const;
  // Before the tick of frame `index`: the sound heard up to its start is
  // final and goes to the spool.
  void beforeFrame(uint64_t index);
  // After that tick: the picture at (left, top) of the screen.
  void takeFrame(const Surface& screen, int left, int top);
  // Whether a write failed (the run then stops).
  bool failed() const { return !error_.empty(); }
  // Ends the render: the file finished and moved to OUT, or the temporaries
  // removed. Says what came of it on the session's stream; the exit code
  // (0, 1 for a failure, 130 for a render stopped by a signal).
  int finish(bool stopped);

  // Frames the events file's performance lasts (ticks of the run).
  static uint64_t framesOf(const std::vector<ScriptEvent>& events, FrameRate rate);

 private:
  struct Impl;
  explicit RenderSession(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string error_;
};
