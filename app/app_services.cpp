/*
 * Fills the gaps in a services table so its parts and factories can be called unchecked, and
 * merges several message boxes into one. Completion works on a copy and touches only empty slots,
 * so parts already given stay. The optional pointers, such as the controllers and stats, may
 * remain null.
 */
#include "app/app_services.h"

#include <algorithm>
#include <cstdio>

#include "app/matrix_loading.h"

void NullMessages::show(MessageIcon, const std::string& caption, const std::string& text) {
  std::fprintf(stderr, "velmora: %s: %s\n", caption.c_str(), text.c_str());
}

MessageText oneBoxOf(const std::vector<MessageText>& boxes) {
  constexpr size_t kNamed = 10;
  if (boxes.empty()) return {};
  if (boxes.size() == 1) return boxes.front();
  const auto headOf = [](const std::string& text) { return text.substr(0, text.find('\n')); };
  const std::string head = headOf(boxes.front().text);
  // One text without a line break, or with a different first line, makes all texts go in whole, so
  // no differing heading is lost.
  const bool shared = std::all_of(boxes.begin(), boxes.end(), [&](const MessageText& b) {
    return b.text.find('\n') != std::string::npos && headOf(b.text) == head;
  });
  MessageText one{boxes.front().caption, shared ? head : std::string()};
  const size_t named = std::min(boxes.size(), kNamed);
  for (size_t i = 0; i < named; ++i) {
    const std::string& text = boxes[i].text;
    if (!one.text.empty()) one.text += '\n';
    one.text += shared ? text.substr(text.find('\n') + 1) : text;
  }
  // With 12 boxes, ten are named and the last line reads "and 2 more".
  if (boxes.size() > named) one.text += "\nand " + std::to_string(boxes.size() - named) + " more";
  return one;
}

std::unique_ptr<DisplayDevice> makeOrdinaryDisplayDevice() { return std::make_unique<DisplayDevice>(displayLayout()); }

std::unique_ptr<ClipLoading> makeMatrixLoader(AppState& app) { return std::make_unique<MatrixLoading>(app); }

AppServices AppServices::completed() const {
  AppServices s = *this;
  // Null parts are function-local statics, so these addresses stay valid after this call returns.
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
