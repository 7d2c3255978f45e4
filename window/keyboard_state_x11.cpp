#include "window/keyboard_state.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <array>
#include <cstdlib>
#include <cstring>

#include "window/key_mapping.h"

std::optional<std::bitset<256>> keysDownNow() {
  // Only on Qt's X11 platform; the build has X11 support, the run may not.
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return std::nullopt;
  // Design note: one round trip to the X server, made only when a popup or
  // dialog of ours has closed or our window became active, never per frame.
  // The request goes out on Qt's own connection after its keyboard ungrab, so
  // the reply shows every key change the server made before the ungrab, which
  // is where a release that Qt then drops comes from.
  xcb_generic_error_t* error = nullptr;
  xcb_query_keymap_reply_t* reply = xcb_query_keymap_reply(connection, xcb_query_keymap(connection), &error);
  std::free(error);
  if (!reply) return std::nullopt;
  std::array<uint8_t, 32> keymap{};
  static_assert(sizeof reply->keys == keymap.size());
  std::memcpy(keymap.data(), reply->keys, keymap.size());
  std::free(reply);
  return diksDownInKeymap(keymap);
}
