#pragma once
#include <QOpenGLBuffer>
#include <QOpenGLFunctions>
#include <QOpenGLShaderProgram>
#include <memory>
#include <vector>

#include "output/output_fit.h"
#include "pixels/rect.h"
#include "pixels/surface.h"

// The preview on the GPU: the 16-bit picture is widened once per frame into
// an RGBA texture of its own size, and the GPU scales it into whatever
// framebuffer is bound, with the output's fit and filter. Used inside a
// current OpenGL context (the output window's, or a benchmark's).
class GlPreviewRenderer {
 public:
  GlPreviewRenderer() = default;
  // In the context it was initialised in, current.
  ~GlPreviewRenderer();
  GlPreviewRenderer(const GlPreviewRenderer&) = delete;
  GlPreviewRenderer& operator=(const GlPreviewRenderer&) = delete;

  // Makes the texture, the shaders and the quad; false when the context
  // cannot (nothing is drawn then).
  bool initialize();
  // The rectangle of the surface becomes the texture's picture.
  void upload(const Surface& src, const Rect& rect);
  // Clears the framebuffer (width x height device pixels) to black and draws
  // the picture into its fitted rectangle.
  void draw(int width, int height, OutputFit fit, OutputFilter filter);
  bool ready() const { return program_ != nullptr; }

 private:
  QOpenGLFunctions gl_;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  QOpenGLBuffer quad_{QOpenGLBuffer::VertexBuffer};
  GLuint texture_ = 0;
  int textureWidth_ = 0;
  int textureHeight_ = 0;
  std::vector<uint32_t> pixels_;
};
