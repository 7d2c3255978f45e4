#pragma once
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "app_fixture.h"
#include "controllers/controller_input.h"

// The application object fed by a ControllerInput, with solid clips that need
// no files, as the program builds it.
struct ControllerApp {
  RecordedBoxes boxes;
  RepaintLog repaints;
  LoaderLog* loader = nullptr;
  ControllerInput input;
  std::function<void()> ticked;
  std::unique_ptr<AppState> app;  // last: it goes before the input it feeds from

  ControllerApp() {
    AppServices s;
    s.messages = &boxes;
    s.about = &boxes;
    s.repaint = &repaints;
    s.controllers = &input;
    // Looks at the member on each call, so a test can set or change its hook after construction.
    s.ticked = [this] {
      if (ticked) ticked();
    };
    s.makeLoader = [this](AppState&) {
      auto l = std::make_unique<LoaderLog>();
      // The application gets the ownership; this pointer is just for looking at the loader while
      // it lives.
      loader = l.get();
      return l;
    };
    app = std::make_unique<AppState>(std::move(s));
    app->buildObjects();
  }

  // The matrix owns the clip, so the reference holds until that slot is replaced.
  SolidSlot& placeClip(int scan, uint16_t colour, int bank = 0) {
    auto slot = std::make_unique<SolidSlot>(colour);
    SolidSlot& ref = *slot;
    app->matrix->slots[static_cast<size_t>(bank)][static_cast<size_t>(scan)] = std::move(slot);
    return ref;
  }
  ClipMatrix& matrix() { return *app->matrix; }
  int pendingKeys() const { return app->matrix->keyboard->pending(); }
};

inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last look after the limit, for a condition that came true during the final sleep.
  return condition();
}
