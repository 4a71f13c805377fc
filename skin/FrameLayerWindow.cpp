#include "skin/FrameLayerWindow.h"

namespace updater {

FrameLayerWindow::~FrameLayerWindow() = default;

bool FrameLayerWindow::CreateLayer(Window& owner) {
  if (!owner.IsCreated() || IsCreated()) return false;
  WindowOptions options;
  options.rect = owner.rect();
  options.borderless = true;
  options.taskbar = false;
  options.owner = &owner;
  if (!Create(options)) return false;
  // Nothing of the layer shows until it is given an image.
  SetShape(Region());
  return true;
}

Region FrameLayerWindow::CornerArea(int width, int height) {
  Region corners(Rect{0, 0, width, height});
  corners.Subtract(Region::RoundRect(width + 1, height + 1, 5, 5));
  return corners;
}

void FrameLayerWindow::UpdateLayer(const Image& image) {
  if (image.empty() || !IsCreated()) return;
  image_ = image;
  image_.ResetClip();
  const Region corners = CornerArea(image_.width(), image_.height());
  // Where the system blends windows (Windows), the corner pixels show with
  // their own alpha and the rest of the layer is left out.
  if (ShowLayeredImage(image_, corners)) {
    if (shape() != nullptr) ClearShape();
    return;
  }
  // Without per-pixel alpha on the display, a fully transparent pixel is
  // shown as what it is: a hole in the shape.
  Region shape;
  for (const Rect& piece : corners.rects()) {
    for (int y = piece.top; y < piece.bottom; ++y) {
      for (int x = piece.left; x < piece.right; ++x) {
        if ((image_.pixel(x, y) >> 24) != 0) shape.Union(Rect{x, y, x + 1, y + 1});
      }
    }
  }
  SetShape(shape);
  RedrawNow();
}

void FrameLayerWindow::paint_event(Image& surface) {
  const Rect area = surface.clipBox();
  surface.Fill(area, 0);
  surface.Copy(image_, 0, 0, image_.width(), image_.height(), 0, 0);
}

void FrameLayerWindow::close_event() {
  if (Window* dialog = owner()) dialog->PostCloseRequest();
}

void FrameLayerWindow::focus_event(bool gained) {
  if (!gained) return;
  if (Window* dialog = owner()) dialog->Focus();
}

}  // namespace updater
