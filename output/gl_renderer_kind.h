#pragma once
#include <string_view>

// True for an OpenGL renderer that draws on the processor (Mesa's llvmpipe,
// softpipe and swrast), named by its GL_RENDERER string: there the software
// scaler is far cheaper than the GL path, which would run the same scaling
// through a whole rasteriser on the processor.
bool isSoftwareRenderer(std::string_view renderer);
