/*
 * Translates key names to scan codes and back through two tables: a string whose positions are key
 * indexes, and a list of words. Both directions share the tables, so a word added to the list is
 * read and written alike.
 */
#include "controllers/key_names.h"

#include <array>
#include <cctype>

#include "matrix/key_layout.h"

namespace {

// Key index order: the digits row, then Q, A and Z rows.
constexpr std::string_view kRowCharacters = "1234567890QWERTYUIOPASDFGHJKL;ZXCVBNM,./";

struct NamedKey {
  std::string_view name;
  int scan;
};

constexpr std::array<NamedKey, 15> kWords{{
    {"TAB", dik::Tab},
    {"LSHIFT", dik::LShift},
    {"RSHIFT", dik::RShift},
    {"RETURN", dik::Return},
    {"LCTRL", dik::LControl},
    {"RCTRL", dik::RControl},
    {"SPACE", dik::Space},
    {"BACKSPACE", dik::Back},
    {"UP", dik::Up},
    {"DOWN", dik::Down},
    {"LEFT", dik::Left},
    {"RIGHT", dik::Right},
    {"CAPSLOCK", dik::Capital},
    // The panic and blackout keys, by what they do.
    {"PANIC", kPanicKey},
    {"BLACKOUT", kBlackoutKey},
}};

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is defined for unsigned char values and EOF; without the inner cast a byte above 127
  // could arrive negative.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::optional<int> scanOfKeyName(std::string_view name) {
  const std::string u = upper(name);
  if (u.size() == 1) {
    // "q" becomes "Q", found at position 10, the first key of the second row.
    const size_t index = kRowCharacters.find(u[0]);
    if (index != std::string_view::npos) return scanOfKeyIndex(static_cast<unsigned>(index));
    return std::nullopt;
  }
  for (const NamedKey& k : kWords)
    if (k.name == u) return k.scan;
  return std::nullopt;
}

std::string keyNameOfScan(int scan) {
  const int index = keyIndexOfScan(scan);
  if (index >= 0) return std::string(1, kRowCharacters[static_cast<size_t>(index)]);
  // Should two words share a scan code, the earlier one is the name written.
  for (const NamedKey& k : kWords)
    if (k.scan == scan) return std::string(k.name);
  return {};
}
