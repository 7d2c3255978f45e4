/*
 * Draws a CPU-side picture with OpenGL as one textured quad. initialize() must succeed first,
 * since upload() and draw() test program_ through ready(); upload() then fills the texture and
 * records its size, from which draw() works out where the picture goes. Each needs the same
 * context current, as the texture, program and buffer live there.
 */
#include "window/gl_preview.h"

#include <QOpenGLContext>

#include "output/preview_scaler.h"

namespace {

// Old-style GLSL that both desktop OpenGL 2 and OpenGL ES 2 take.
constexpr const char* kVertex = R"(
attribute vec2 position;
varying vec2 uv;
void main() {
  uv = vec2(position.x * 0.5 + 0.5, 0.5 - position.y * 0.5);
  gl_Position = vec4(position, 0.0, 1.0);
}
)";

constexpr const char* kFragment = R"(
#ifdef GL_ES
precision mediump float;
#endif
uniform sampler2D picture;
varying vec2 uv;
void main() {
  gl_FragColor = vec4(texture2D(picture, uv).rgb, 1.0);
}
)";

// Corners in strip order: bottom left, bottom right, top left, top right. The vertex shader turns
// y = 1 into v = 0, so the first uploaded row lands at the top.
constexpr GLfloat kQuad[] = {-1, -1, 1, -1, -1, 1, 1, 1};

}  // namespace

GlPreviewRenderer::~GlPreviewRenderer() {
  if (texture_ != 0 && QOpenGLContext::currentContext()) gl_.glDeleteTextures(1, &texture_);
  if (QOpenGLContext::currentContext()) quad_.destroy();
}

bool GlPreviewRenderer::initialize() {
  gl_.initializeOpenGLFunctions();
  auto program = std::make_unique<QOpenGLShaderProgram>();
  if (!program->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertex) ||
      !program->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragment))
    return false;
  // Must come before link() to take effect; draw() feeds the quad through location 0.
  program->bindAttributeLocation("position", 0);
  if (!program->link()) return false;
  if (!quad_.create()) return false;
  quad_.bind();
  quad_.allocate(kQuad, sizeof kQuad);
  quad_.release();
  gl_.glGenTextures(1, &texture_);
  // Set last, so ready() stays false after any failure above.
  program_ = std::move(program);
  return true;
}

void GlPreviewRenderer::upload(const Surface& src, const Rect& rect) {
  if (!ready() || rect.empty()) return;
  pixels_.resize(static_cast<size_t>(rect.width()) * static_cast<size_t>(rect.height()));
  widenRect(src, rect, pixels_.data(), true);
  gl_.glBindTexture(GL_TEXTURE_2D, texture_);
  gl_.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // A new size needs new storage; an unchanged one reuses it through glTexSubImage2D below.
  if (rect.width() != textureWidth_ || rect.height() != textureHeight_) {
    textureWidth_ = rect.width();
    textureHeight_ = rect.height();
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl_.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, textureWidth_, textureHeight_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels_.data());
    return;
  }
  gl_.glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, textureWidth_, textureHeight_, GL_RGBA, GL_UNSIGNED_BYTE,
                      pixels_.data());
}

void GlPreviewRenderer::draw(int width, int height, OutputFit fit, OutputFilter filter) {
  gl_.glViewport(0, 0, width, height);
  gl_.glDisable(GL_BLEND);
  gl_.glDisable(GL_DEPTH_TEST);
  // glClear obeys the scissor, so one left enabled would keep old pixels outside its box.
  gl_.glDisable(GL_SCISSOR_TEST);
  gl_.glClearColor(0, 0, 0, 1);
  gl_.glClear(GL_COLOR_BUFFER_BIT);
  // The clear is already done, so without a picture the framebuffer is plain black.
  if (!ready() || textureWidth_ == 0) return;
  const Rect r = fittedRect(fit, textureWidth_, textureHeight_, width, height);
  if (r.empty()) return;
  // The viewport is the fitted rectangle (bottom-up in OpenGL); for Fill it
  // reaches past the framebuffer, which cuts the picture off.
  gl_.glViewport(r.left, height - r.bottom, r.width(), r.height());
  const GLint sampling = filter == OutputFilter::Smooth ? GL_LINEAR : GL_NEAREST;
  gl_.glActiveTexture(GL_TEXTURE0);
  gl_.glBindTexture(GL_TEXTURE_2D, texture_);
  // Set at each draw because the filter may change; the default minifying filter would also need
  // mipmaps, which upload() does not make.
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, sampling);
  gl_.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, sampling);
  program_->bind();
  program_->setUniformValue("picture", 0);
  quad_.bind();
  program_->enableAttributeArray(0);
  program_->setAttributeBuffer(0, GL_FLOAT, 0, 2);
  gl_.glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  program_->disableAttributeArray(0);
  quad_.release();
  program_->release();
}
