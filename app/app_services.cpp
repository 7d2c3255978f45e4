#include "app/app_services.h"

#include <cstdio>

#include "app/matrix_loading.h"
#include "display/display_device.h"
#include "display/presenter.h"

namespace {

class NullRepaint final : public RepaintSink {
 public:
  void repaint(const Rect&) override {}
};

}  // namespace

void NullMessages::show(MessageIcon, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "velmora: %s: %s\n", caption.c_str(), text.c_str());
}

NullMessages& nullMessages() {
  static NullMessages part;
  return part;
}
NullFolders& nullFolders() {
  static NullFolders part;
  return part;
}
NullCursor& nullCursor() {
  static NullCursor part;
  return part;
}
NullAbout& nullAbout() {
  static NullAbout part;
  return part;
}
NullDrops& nullDrops() {
  static NullDrops part;
  return part;
}
RepaintSink& nullRepaint() {
  static NullRepaint part;
  return part;
}

std::unique_ptr<DisplayDevice> makeOrdinaryDisplayDevice() { return std::make_unique<DisplayDevice>(displayLayout()); }

std::unique_ptr<ClipLoading> makeMatrixLoader(AppState& app) { return std::make_unique<MatrixLoading>(app); }

AppServices AppServices::completed() const {
  AppServices s = *this;
  if (!s.messages) s.messages = &nullMessages();
  if (!s.folders) s.folders = &nullFolders();
  if (!s.cursor) s.cursor = &nullCursor();
  if (!s.about) s.about = &nullAbout();
  if (!s.drops) s.drops = &nullDrops();
  if (!s.repaint) s.repaint = &nullRepaint();
  if (!s.makeDisplayDevice) s.makeDisplayDevice = makeOrdinaryDisplayDevice;
  if (!s.makeLoader) s.makeLoader = makeMatrixLoader;
  return s;
}
