#pragma once
#include <string>

// A path as a drop or the folder browser gives it: made absolute against the
// current directory, '.' and '..' folded, links not resolved, and no trailing
// separator except for the root itself.
std::string absolutePathOf(const std::string& path);
