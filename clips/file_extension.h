#pragma once
#include <string>

// The file name's part from its last dot on, or empty when it has none. Only
// the last path component counts, so a dot in a folder name is no extension.
std::string extensionOf(const std::string& path);

// The text with the ASCII letters upper- (or lower-) cased and every other
// byte as it is. File names and the program's texts are compared this way in
// every locale: the C library's toupper follows the locale, and the Turkish
// one leaves "i" as it is (its capital is no ASCII letter), so ".avi" would
// not read ".AVI".
std::string asciiUpper(std::string text);
std::string asciiLower(std::string text);
