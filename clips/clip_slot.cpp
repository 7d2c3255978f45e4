#include "clips/clip_slot.h"
#include "clips/file_extension.h"

#include <algorithm>

#include "clips/clock.h"
#include "clips/frame_pacing.h"
#include "clips/slot_host.h"
#include "pixels/blit.h"
#include "pixels/dib.h"

ClipSlot::~ClipSlot() {
  // Released in this order: path, thumbnail, then the reader or the player.
  path.clear();
  thumbnail.reset();
  aviClip.reset();
  movieClip.reset();
  ClipPreparer::instance().drop(prepared_);
}

std::string openErrorText(const std::string& path) {
  return "色数、サイズ、またはファイル名が違います。\n" + path;
}

bool isAviPath(const std::string& filePath) {
  const std::string ext = extensionOf(filePath);
  // At most the first five characters are upper-cased, never past the end;
  // ASCII only, whatever the locale.
  return asciiUpper(ext.substr(0, 5)) + ext.substr(std::min<size_t>(ext.size(), 5)) == ".AVI";
}

void ClipSlot::classify(const std::string& filePath) {
  if (isAviPath(filePath)) {
    isAvi = true;
  } else {
    isQuickTime = true;
  }
}

ClipCheck examineClipFile(const std::string& filePath) {
  if (isAviPath(filePath)) {
    bool accepted = false;
    AviClip probe;
    if (probe.openStream(filePath)) {
      // A rate, scale or length of 0 (or a scale that reads negative) would
      // make the clock's frame number infinite, negative or a division by
      // zero; such a file is refused like any other it cannot play.
      const bool usableClock = probe.streamInfo.dwRate != 0 &&
                               static_cast<int32_t>(probe.streamInfo.dwScale) > 0 &&
                               probe.streamInfo.dwLength != 0;
      const uint8_t* frame = usableClock ? probe.frameAt(0) : nullptr;
      if (frame) {
        const BitmapInfoHeader h = readDibHeader(frame);
        accepted = h.biBitCount == 24 && h.biWidth == 320 && h.biHeight == 240;
      }
    }
    return {accepted, !accepted};
  }
  MovieClip probe;
  return {probe.openMovie(filePath) != 0, false};
}

bool ClipSlot::checkFile(const std::string& filePath) {
  classify(filePath);
  return takeCheck(filePath, examineClipFile(filePath));
}

bool ClipSlot::takeCheck(const std::string& filePath, const ClipCheck& check) {
  if (check.openError && host_) host_->showWarning(kOpenErrorCaption, openErrorText(filePath));
  return check.accepted;
}

bool ClipSlot::load(const std::string& filePath) {
  if (!checkFile(filePath)) return false;
  becomeClip(filePath);
  return true;
}

bool ClipSlot::loadChecked(const std::string& filePath, const ClipCheck& check) {
  classify(filePath);
  if (!takeCheck(filePath, check)) return false;
  becomeClip(filePath);
  return true;
}

void ClipSlot::becomeClip(const std::string& filePath) {
  path = filePath;
  loaded = true;
  prepared_ = ClipPreparer::instance().add(path, isAvi);
}

uint32_t ClipSlot::nextDueMs(uint32_t nowMs) const {
  if (aviClip) return aviClip->nextDueMs(nowMs);
  if (movieClip) return movieClip->nextDueMs(nowMs);
  return kNoPictureDue;
}

void ClipSlot::startReader() {
  std::unique_ptr<AviClip> avi;
  std::unique_ptr<MovieClip> movie;
  // What was prepared from another version of the file (replaced, cut or
  // written over since) is not used: the reader opens the file as it is now.
  bool current = false;
  if (prepared_) {
    const FileStamp now = stampOf(path);
    std::lock_guard<std::mutex> l(prepared_->mutex);
    current = prepared_->firstTried && prepared_->stamp == now && !(now == FileStamp{});
    avi = std::move(prepared_->avi);
    movie = std::move(prepared_->movie);
  }
  if (!current) {
    ClipPreparer::instance().close(std::move(avi));
    ClipPreparer::instance().close(std::move(movie));
    avi.reset();
    movie.reset();
  }
  if (isAvi) {
    if (!avi && current && !appClock().waitsForDecoding()) {
      // The preparer opens the reader (see AviClip::startWaiting).
      std::lock_guard<std::mutex> l(prepared_->mutex);
      if (prepared_->first) {
        prepared_->pressed = true;
        aviClip = std::make_unique<AviClip>();
        aviClip->startWaiting(*prepared_->first, prepared_->aviInfo, prepared_);
      }
    }
    if (aviClip) {
      // Waits for its reader.
    } else if (avi) {
      aviClip = std::move(avi);
      aviClip->start();
    } else {
      // Stored before it opens: a reader that failed stays and shows nothing.
      aviClip = std::make_unique<AviClip>();
      if (aviClip->open(path) && current) {
        std::lock_guard<std::mutex> l(prepared_->mutex);
        if (prepared_->first) aviClip->seedFirst(*prepared_->first, prepared_->firstMade);
      }
    }
  } else {
    if (!movie && prepared_ && !appClock().waitsForDecoding()) {
      // The preparer opens the reader (see MovieClip::startWaiting). A clip
      // whose first picture is not prepared yet (loaded a moment ago) waits
      // for it the same way, showing nothing: opening a large movie on the
      // tick would hold it for tens of milliseconds.
      std::lock_guard<std::mutex> l(prepared_->mutex);
      const bool notYet = !prepared_->firstTried && !prepared_->gone;
      if ((current && prepared_->first) || notYet) {
        prepared_->pressed = true;
        movieClip = std::make_unique<MovieClip>();
        movieClip->startWaiting(notYet ? nullptr : prepared_->first.get(), prepared_->firstMade, prepared_);
      }
    }
    if (movieClip) {
      // Waits for its reader.
    } else if (movie) {
      movieClip = std::move(movie);
      movieClip->start();
    } else {
      movieClip = std::make_unique<MovieClip>();
      const bool opened = movieClip->openMovie(path) != 0;
      // A clock that waits for decoding lets the tick read the file's tail
      // as the preparer does, so a run learns the same length whichever
      // thread opened its reader; any other tick leaves it to the end.
      if (opened && appClock().waitsForDecoding()) movieClip->learnLength();
      if (opened && movieClip->start() && current) {
        std::lock_guard<std::mutex> l(prepared_->mutex);
        if (prepared_->first) movieClip->seedFirst(*prepared_->first, prepared_->firstMade);
      }
    }
  }
  // A channel never waits for its clip's first picture.
  if (aviClip) aviClip->playWithoutWaiting();
  if (movieClip) movieClip->playWithoutWaiting();
  // The next press gets a reader of its own.
  if (prepared_) ClipPreparer::instance().refill(prepared_);
}

void ClipSlot::applyState() {
  if (!loaded || path.empty()) return;
  if (isAvi) {
    switch (playState) {
      case PlayState::Stopped:
        // A reader still on its way is not wanted any more.
        if (aviClip && aviClip->waiting() && prepared_) {
          {
            std::lock_guard<std::mutex> l(prepared_->mutex);
            prepared_->pressed = false;
          }
          ClipPreparer::instance().refill(prepared_);
        }
        // Closed off the tick.
        ClipPreparer::instance().close(std::move(aviClip));
        aviClip.reset();
        break;
      case PlayState::Playing:
        if (aviClip) {
          aviClip->start();
        } else {
          startReader();
        }
        break;
      case PlayState::Reverse:
      case PlayState::Fast:
        if (aviClip) aviClip->setMode(playState);
        break;
    }
  } else if (isQuickTime) {
    switch (playState) {
      case PlayState::Stopped:
        // A reader still on its way is not wanted any more.
        if (movieClip && movieClip->waiting() && prepared_) {
          {
            std::lock_guard<std::mutex> l(prepared_->mutex);
            prepared_->pressed = false;
          }
          ClipPreparer::instance().refill(prepared_);
        }
        // The sound's output goes here, on the thread that made it; the rest
        // closes off the tick.
        if (movieClip) movieClip->closeSound();
        ClipPreparer::instance().close(std::move(movieClip));
        movieClip.reset();
        break;
      case PlayState::Playing:
        if (movieClip) {
          movieClip->start();
        } else {
          startReader();
        }
        break;
      case PlayState::Reverse:
        if (movieClip) movieClip->playReverse();
        break;
      case PlayState::Fast:
        if (movieClip) movieClip->playFast();
        break;
    }
  }
}

bool ClipSlot::makeThumbnail() {
  if (!host_) return false;
  PixelFrame* scratch = host_->scratchFrame();
  if (!scratch) return false;
  if (!host_->createThumbnailSurface(thumbnail) || !thumbnail || !loaded || path.empty())
    return false;

  if (isAvi) {
    AviClip reader;
    if (reader.open(path)) {
      reader.drawInto(*scratch);
      blt(*thumbnail, nullptr, *scratch, nullptr);
    }
  } else if (isQuickTime) {
    MovieClip player;
    if (player.openAndStart(path)) {
      player.drawInto(*scratch);
      player.stop();
      if (player.soundOnly) {
        host_->loadBitmap(*thumbnail, "IDB_SPEAKER", 20, 15);
      } else {
        blt(*thumbnail, nullptr, *scratch, nullptr);
      }
    }
  } else {
    return false;
  }
  host_->thumbnailReady();
  return true;
}
