#pragma once
#include <string>
#include <string_view>

// Replaces the file at path with bytes: they go into a temporary file in the
// same folder, which is renamed into place once every write, its sync and its
// close have succeeded, so the file at path is either the old one or the whole
// new one, whatever stops the process on the way. Empty when written, else
// why not, as the system tells it.
std::string replaceWholeFile(const std::string& path, std::string_view bytes);
