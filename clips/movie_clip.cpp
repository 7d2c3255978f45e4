#include "clips/movie_clip.h"

// Until the FFmpeg player lands, no movie opens.
struct MovieClip::Player {};

MovieClip::MovieClip() = default;
MovieClip::~MovieClip() { close(); }

int MovieClip::openMovieFile(const std::string&) { return 0; }
int MovieClip::openMovie(const std::string& path) { return openMovieFile(path); }
int MovieClip::openAndStart(const std::string& path) { return openMovie(path) ? start() : 0; }
int MovieClip::start() { return 0; }
int MovieClip::stop() {
  state = PlayState::Stopped;
  return 1;
}
int MovieClip::playReverse() { return 0; }
int MovieClip::playFast() { return 0; }
int MovieClip::service() { return state == PlayState::Stopped ? 0 : 1; }
int MovieClip::drawInto(PixelFrame&) {
  service();
  return 0;
}
int MovieClip::close() {
  stop();
  return 1;
}
