/*
 * Copies into a kept screen image; only a copy that succeeds is counted and reported to the sink,
 * if there is one.
 */
#include "display/presenter.h"

#include <algorithm>

#include "pixels/blit.h"
#include "display/panel_geometry.h"

Presenter::Presenter(PixelLayout layout, RepaintSink* sink)
    : screen_(kPanelWidth, kPanelHeight, layout), sink_(sink) {}

bool Presenter::present(const Rect& clientRect, Surface& src, const Rect* srcRect) {
  if (!blt(screen_, &clientRect, src, srcRect)) return false;
  ++presents_;
  // Cut to the panel: a left edge of -5 is reported as 0.
  const Rect shown{std::max(clientRect.left, 0), std::max(clientRect.top, 0),
                   std::min(clientRect.right, kPanelWidth), std::min(clientRect.bottom, kPanelHeight)};
  if (sink_) sink_->repaint(shown);
  return true;
}
