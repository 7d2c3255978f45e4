#pragma once
#include <cstdint>

// How layers combine, by the numbers the matrix's modifier keys carry.
enum class BlendMode : int32_t {
  CrossFade = 256,
  SelfWeighted = 768,
  Difference = 1280,
  Alternate = 1536,
};

// The effects on the top layer, by the numbers the effect keys carry.
enum class EffectCode : int32_t { Invert = 1, Quad = 4, Echo = 6 };
