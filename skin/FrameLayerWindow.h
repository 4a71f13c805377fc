// The companion window laid over a skinned dialog that shows the frame's
// pixels in the small corner areas the dialog's rounded shape cuts away.
#pragma once

#include "ui/Image.h"
#include "ui/Region.h"
#include "ui/Window.h"

namespace updater {

// Window thread only. The layer is a borderless window without a task-bar
// entry, owned by its dialog (so it stays above it and is destroyed with it),
// kept by the dialog at the dialog's own screen rectangle. Its shape is the
// full rectangle minus the dialog's rounded rectangle, i.e. only the corner
// pixels, so everything else of the dialog shows and takes the mouse as usual.
//
// Alpha: the layer shows the image it was last given. Pixels whose alpha
// (the fourth byte) is 0 are left out of the shape, so they show the desktop
// exactly as per-pixel alpha would; other pixels show their colour as it was
// composited over black. X11 without a compositor (and Xvfb) has no true
// per-pixel alpha for a top-level window, so partly transparent corner
// pixels are shown over black rather than over the desktop. On Windows the
// layer is a layered window instead: the corner pixels are blended over the
// desktop with their own alpha, the rest of it has alpha 0, and no shape is
// set.
//
// A close request the layer receives is passed to its owner (the layer
// itself stays open); focus given to the layer passes to its owner.
class FrameLayerWindow : public Window {
 public:
  FrameLayerWindow() = default;
  ~FrameLayerWindow() override;

  // Makes the layer window at `owner`'s screen rectangle, owned by it,
  // hidden. False when `owner` is not created or the layer already exists.
  bool CreateLayer(Window& owner);

  // The layer's content becomes a copy of `image`, an image of the whole
  // owner window whose fourth bytes are alpha; its shape becomes the
  // rectangle (0, 0, width, height) minus Region::RoundRect(width + 1,
  // height + 1, 5, 5), less the pixels of alpha 0. The layer repaints at
  // once. Nothing happens when the image is empty or the layer not created.
  // The window's own size is not changed here: the owner keeps it in step.
  void UpdateLayer(const Image& image);

  const Image& layerImage() const { return image_; }
  // The corner area before transparent pixels are taken out of it.
  static Region CornerArea(int width, int height);

 protected:
  void paint_event(Image& surface) override;
  void close_event() override;
  void focus_event(bool gained) override;

 private:
  Image image_;
};

}  // namespace updater
