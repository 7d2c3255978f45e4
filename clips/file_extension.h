#pragma once
#include <string>

// The file name's part from its last dot on, or empty when it has none. Only
// the last path component counts, so a dot in a folder name is no extension.
std::string extensionOf(const std::string& path);
