#pragma once
#include <optional>
#include <string>

// Paths are byte strings; JSON texts are Unicode. A path that is valid UTF-8
// travels as a JSON text; any other travels as its bytes in hexadecimal.

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(const std::string& bytes);
// Length of the valid UTF-8 sequence at i, or 0.
size_t utf8SequenceLength(const std::string& bytes, size_t i);
// Two lower-case hexadecimal digits a byte.
std::string hexOf(const std::string& bytes);
// The bytes of an even number of hexadecimal digits (either case); none for
// anything else.
std::optional<std::string> bytesOfHex(const std::string& hex);
