#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "clips/play_state.h"
#include "compositor/surface.h"

// Plays any non-AVI file: the movie keeps its own time on the clock at its rate
// (the preferred rate, its negation or its double), loops at the end it
// reaches, and draws into a 320 x 240 buffer in the display's layout. A file
// without a picture is sound-only and only plays its sound.
class MovieClip {
 public:
  MovieClip();
  virtual ~MovieClip();
  MovieClip(const MovieClip&) = delete;
  MovieClip& operator=(const MovieClip&) = delete;

  int openMovieFile(const std::string& path);
  int openMovie(const std::string& path);
  int openAndStart(const std::string& path);
  int start();
  int stop();
  int playReverse();
  int playFast();
  // Loops the movie at its ends and gives it one pass of decoding and sound.
  virtual int service();
  // service, then copies the buffer into dst.
  virtual int drawInto(PixelFrame& dst);
  int close();

  bool soundOnly = false;
  bool prerolled = false;
  PlayState state = PlayState::Stopped;

 private:
  struct Player;
  std::unique_ptr<Player> player_;
};
