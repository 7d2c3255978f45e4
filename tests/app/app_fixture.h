#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_state.h"
#include "display/pixel_pack.h"

// Records what the application object asks of clip loading.
struct LoaderLog : ClipLoading {
  std::vector<std::string> calls;
  void openChannelFolder(int row) override { calls.push_back("open " + std::to_string(row)); }
  void dropFiles(const std::vector<std::string>& paths) override {
    std::string s = "drop";
    for (const auto& p : paths) s += " " + p;
    calls.push_back(s);
  }
  void clearRow(int row) override { calls.push_back("clear " + std::to_string(row)); }
  void setRowLoop(int row, bool on) override {
    calls.push_back("loop " + std::to_string(row) + " " + (on ? "1" : "0"));
  }
  void loadFolder(const std::string& folder, int row) override {
    calls.push_back("folder " + std::to_string(row) + " " + folder);
  }
  void loadFolderInBank(const std::string& folder, int row, int bank) override {
    calls.push_back("bank " + std::to_string(bank) + " folder " + std::to_string(row) + " " + folder);
  }
  void openKeyMap(const std::string& path) override { calls.push_back("keymap " + path); }
};

struct RepaintLog : RepaintSink {
  std::vector<Rect> rects;
  void repaint(const Rect& r) override { rects.push_back(r); }
};

struct RecordedBoxes : MessageBoxes, AboutBox {
  std::vector<std::pair<MessageIcon, std::string>> messages;
  int aboutShown = 0;
  void show(MessageIcon icon, const std::string& caption, const std::string& text) override {
    messages.emplace_back(icon, caption + ": " + text);
  }
  void show() override { ++aboutShown; }
};

// A display device that gives out a fixed number of surfaces, then fails.
struct LimitedDevice : DisplayDevice {
  int left;
  explicit LimitedDevice(int surfaces) : DisplayDevice(PixelLayout::Rgb565), left(surfaces) {}
  std::unique_ptr<Surface> createSurface(int w, int h) override {
    // With 3 surfaces the first three calls go through and the fourth returns null.
    if (left == 0) return nullptr;
    --left;
    return DisplayDevice::createSurface(w, h);
  }
};

// A reader that needs no file: every frame is one colour, and it counts how
// often it was asked.
struct SolidClip : AviClip {
  // Both point into the slot, so a new colour shows at the next draw and the count outlives the
  // reader.
  const uint16_t* colour;
  int* draws;
  SolidClip(const uint16_t* c, int* counter) : colour(c), draws(counter) {}
  int drawInto(PixelFrame& dst) override {
    dst.fill(*colour);
    ++*draws;
    return 1;
  }
};

// A clip slot whose reader is a SolidClip of the slot's colour while it plays.
struct SolidSlot : ClipSlot {
  uint16_t colour;
  int draws = 0;
  explicit SolidSlot(uint16_t c) : colour(c) {
    loaded = true;
    isAvi = true;
    path = "/clips/solid/" + std::to_string(c) + ".avi";
  }
  void applyState() override {
    // A stop drops the reader but keeps draws; a reader already there is kept when the state is
    // applied again.
    if (playState == PlayState::Stopped) {
      aviClip.reset();
    } else if (!aviClip) {
      aviClip = std::make_unique<SolidClip>(&colour, &draws);
    }
  }
};

struct AppFixture {
  // Declared before app and so destroyed after it: the application is given plain pointers to
  // boxes and repaints.
  RecordedBoxes boxes;
  RepaintLog repaints;
  LoaderLog* loader = nullptr;
  std::unique_ptr<AppState> app;

  explicit AppFixture(int surfaceLimit = -1) {
    AppServices s;
    s.messages = &boxes;
    s.about = &boxes;
    s.repaint = &repaints;
    // A limit of 0 still gives a device, whose first createSurface fails; a negative one leaves
    // the factory as AppServices has it.
    if (surfaceLimit >= 0)
      s.makeDisplayDevice = [surfaceLimit] { return std::make_unique<LimitedDevice>(surfaceLimit); };
    // loader stays null until the application calls this. The captured this means the fixture must
    // not move.
    s.makeLoader = [this](AppState&) {
      auto l = std::make_unique<LoaderLog>();
      loader = l.get();
      return l;
    };
    app = std::make_unique<AppState>(std::move(s));
  }

  // Puts a playing clip of the colour on the key, as a press would.
  SolidSlot& placeClip(int scan, uint16_t colour, int bank = 0) {
    auto slot = std::make_unique<SolidSlot>(colour);
    // Taken before the move; it holds until another slot is put on the same key and bank.
    SolidSlot& ref = *slot;
    app->matrix->slots[static_cast<size_t>(bank)][static_cast<size_t>(scan)] = std::move(slot);
    return ref;
  }
  // Only queues the change: a tick has to read it before the matrix acts on it.
  void press(int scan) { app->matrix->keyboard->push(KeyEvent{static_cast<uint8_t>(scan), true}); }
  void release(int scan) { app->matrix->keyboard->push(KeyEvent{static_cast<uint8_t>(scan), false}); }

  uint16_t screen(int x, int y) const { return app->primary->screen().pixel(x, y); }
};

// The right and bottom edges are left out, and an empty rectangle counts as the same.
inline bool sameRect(const Surface& a, const Surface& b, const Rect& r) {
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x)
      if (a.pixel(x, y) != b.pixel(x, y)) return false;
  return true;
}
