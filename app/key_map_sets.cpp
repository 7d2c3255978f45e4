// Saving and opening whole sets: the key-map commands of the application
// object.
#include "app/app_state.h"
#include "matrix/key_map_writer.h"

namespace {

constexpr const char* kSaveCaption = "キーマップの保存";

void showMessage(const AppServices& services, MessageIcon icon, const std::string& text) {
  if (services.messages) services.messages->show(icon, kSaveCaption, text);
}

}  // namespace

void AppState::openKeyMap(const std::string& path) {
  if (!loader || !matrix) return;
  // Reading leaves bank 0 selected; the loader has the cells show its keys.
  loader->openKeyMap(path);
  fullRepaint = true;
}

bool AppState::saveKeyMap(const std::string& path) {
  if (!matrix) return false;
  const KeyMapSave saved = ::saveKeyMap(*matrix, path);
  if (!saved.written) {
    showMessage(services(), MessageIcon::Error, "キーマップを保存できませんでした。\n" + saved.error);
    return false;
  }
  if (!saved.leftOut.empty()) {
    std::string text = "パスが256バイトを超えるため、次のクリップは保存されませんでした。";
    for (const std::string& p : saved.leftOut) text += "\n" + p;
    showMessage(services(), MessageIcon::Warning, text);
    return false;
  }
  return true;
}
