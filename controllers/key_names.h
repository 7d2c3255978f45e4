#pragma once
#include <optional>
#include <string>
#include <string_view>

// The names of keys in a MIDI map file: the forty performance keys by the
// character on them in the US layout ("1", "Q", ";", "/"), the modifiers and
// controls by word (TAB, LSHIFT, RSHIFT, RETURN, LCTRL, RCTRL, SPACE,
// BACKSPACE, UP, DOWN, LEFT, RIGHT, CAPSLOCK), and the panic and blackout keys
// as PANIC and BLACKOUT. Case does not matter.

// The scan code of a name; none for a word that names no key.
std::optional<int> scanOfKeyName(std::string_view name);
// The name of a scan code; empty when it has none (the file then writes the number).
std::string keyNameOfScan(int scan);
