/*
 * Expects isSoftwareRenderer to be true for Mesa's processor rasterizers, whatever the letter
 * case, and false for graphics hardware and for an empty renderer string.
 */
#include <gtest/gtest.h>

#include "output/gl_renderer_kind.h"

TEST(GlRendererKind, MesasProcessorRenderersAreSoftware) {
  // The AMD string names LLVM too and must still count as hardware, so that word alone cannot
  // decide.
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Gallium 0.4 on softpipe", true},
      {"Software Rasterizer (swrast)", true},
      {"LLVMPIPE", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0)", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSoftwareRenderer(c.renderer), c.software) << c.renderer;
}
