#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "clips/avi_clip.h"
#include "clips/clip_preparer.h"
#include "clips/movie_clip.h"
#include "clips/play_state.h"
#include "pixels/surface.h"

class SlotHost;

// What the file check found: whether the file plays, and whether its refusal
// shows the open-error box (an AVI file that does not fit; other files are
// refused silently).
struct ClipCheck {
  bool accepted = false;
  bool openError = false;
};

// The file check alone, touching nothing but the file: safe on any thread, so
// a load can check its files off the window's thread. An AVI file must decode
// to 24-bit 320 x 240 bottom-up frames at a usable rate; any other file must
// open as a movie.
ClipCheck examineClipFile(const std::string& path);
// True when the extension, upper-cased, is exactly ".AVI".
bool isAviPath(const std::string& path);

// What one key holds in one bank: a clip (a file that load accepted), a
// modifier (a blend mode or an effect code) or a control key the matrix handles
// itself. A clip slot holds its reader exactly while it is not Stopped.
class ClipSlot {
 public:
  explicit ClipSlot(SlotHost* host = nullptr) : host_(host) {}
  virtual ~ClipSlot();
  ClipSlot(const ClipSlot&) = delete;
  ClipSlot& operator=(const ClipSlot&) = delete;

  void setModifier(int32_t value) {
    modifierValue = value;
    isModifier = true;
  }
  void setControl() { isControl = true; }
  // Writes the value and returns true for a modifier slot; otherwise returns
  // false and leaves out as it was.
  bool getModifier(int32_t& out) const {
    if (!isModifier) return false;
    out = modifierValue;
    return true;
  }

  // Sets isAvi when the extension, upper-cased, is exactly ".AVI"; isQuickTime
  // in every other case.
  void classify(const std::string& path);
  // The file check: an AVI file must decode to 24-bit 320 x 240 bottom-up
  // frames at a usable rate (a refusal shows the open-error box); any other
  // file must open as a movie (a refusal is silent).
  bool checkFile(const std::string& path);
  // checkFile, then keeps the path and becomes a clip slot.
  bool load(const std::string& path);
  // The same with the file check already made (examineClipFile): its box, if
  // any, is shown now.
  bool loadChecked(const std::string& path, const ClipCheck& check);
  // Makes the reader follow playState. Virtual so that the key rules can be
  // watched without decoders.
  virtual void applyState();
  // Draws the 20 x 15 thumbnail and lets the panel show it at once.
  bool makeThumbnail();
  // When its reader next has another picture (see AviClip::nextDueMs and
  // MovieClip::nextDueMs); kNoPictureDue without a reader.
  uint32_t nextDueMs(uint32_t nowMs) const;

  std::string path;
  std::unique_ptr<Surface> thumbnail;
  int32_t modifierValue = 0;
  bool loops = false;
  bool loaded = false;
  bool isModifier = false;
  bool isControl = false;
  bool latched = false;
  PlayState playState = PlayState::Stopped;
  int32_t effectPosition = 0;
  std::unique_ptr<AviClip> aviClip;
  std::unique_ptr<MovieClip> movieClip;
  bool isAvi = false;
  bool isQuickTime = false;
  uint32_t keyTag = 0;

  // What is prepared for the next press of a loaded clip slot; null for any
  // other slot.
  const std::shared_ptr<PreparedClip>& prepared() const { return prepared_; }

 private:
  // Playing from Stopped: the reader prepared for the press, or one opened
  // now and shown the prepared first picture at once.
  void startReader();
  // Shows the check's box, if any; whether the file was accepted.
  bool takeCheck(const std::string& path, const ClipCheck& check);
  void becomeClip(const std::string& path);

  SlotHost* host_;
  std::shared_ptr<PreparedClip> prepared_;
};

// The caption and message text of a refused AVI file.
inline constexpr const char* kOpenErrorCaption = "オープンエラー";
std::string openErrorText(const std::string& path);
