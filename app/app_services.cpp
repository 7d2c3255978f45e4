#include "app/app_services.h"

#include <cstdio>

#include "app/matrix_loading.h"

void NullMessages::show(MessageIcon, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "velmora: %s: %s\n", caption.c_str(), text.c_str());
}

std::unique_ptr<DisplayDevice> makeOrdinaryDisplayDevice() { return std::make_unique<DisplayDevice>(displayLayout()); }

std::unique_ptr<ClipLoading> makeMatrixLoader(AppState& app) { return std::make_unique<MatrixLoading>(app); }

AppServices AppServices::completed() const {
  AppServices s = *this;
  if (!s.messages) s.messages = &nullPart<NullMessages>();
  if (!s.folders) s.folders = &nullPart<NullFolders>();
  if (!s.cursor) s.cursor = &nullPart<NullCursor>();
  if (!s.about) s.about = &nullPart<NullAbout>();
  if (!s.drops) s.drops = &nullPart<NullDrops>();
  if (!s.repaint) s.repaint = &nullPart<NullRepaint>();
  if (!s.makeDisplayDevice) s.makeDisplayDevice = makeOrdinaryDisplayDevice;
  if (!s.makeLoader) s.makeLoader = makeMatrixLoader;
  if (!s.ticked) s.ticked = [] {};
  return s;
}
