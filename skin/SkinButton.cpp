/*
 * Draws a push button from a strip of five state cells and cross-fades it as the pointer comes and
 * goes. Mouse events set the hover flag and start a timer; ticks move fadeLevel a step at a time,
 * and the next paint turns the level into a mix of the normal and hover cells. The strip is loaded
 * afresh for sizing and for painting, so no bitmap is kept between calls. Sizing and shaping need
 * a parent, so images chosen earlier wait until Create applies them.
 */
#include "skin/SkinButton.h"

#include "ui/Application.h"
#include "ui/Region.h"

namespace updater {

namespace {

constexpr int kNormalCell = 0;
constexpr int kPressedCell = 1;
constexpr int kHoverCell = 3;
constexpr int kDisabledCell = 4;

constexpr unsigned kCaptionFormat =
    TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis;

// The classic push-button colours: face, light and dark edges.
constexpr std::uint32_t kFaceColour = 0xF0F0F0;
constexpr std::uint32_t kHighlightColour = 0xFFFFFF;
constexpr std::uint32_t kLightColour = 0xE3E3E3;
constexpr std::uint32_t kShadowColour = 0xA0A0A0;
constexpr std::uint32_t kDarkShadowColour = 0x696969;

// A one-pixel outline of `r`: top and left in `topLeft`, bottom and right in
// `bottomRight`.
void Outline(Image& image, const Rect& r, std::uint32_t topLeft, std::uint32_t bottomRight) {
  if (r.IsEmpty()) return;
  image.Fill({r.left, r.top, r.right, r.top + 1}, topLeft);
  image.Fill({r.left, r.top, r.left + 1, r.bottom}, topLeft);
  // Filled after the top and left edges, so the top-right and bottom-left corner pixels end up in
  // bottomRight.
  image.Fill({r.left, r.bottom - 1, r.right, r.bottom}, bottomRight);
  image.Fill({r.right - 1, r.top, r.right, r.bottom}, bottomRight);
}

}  // namespace

SkinButton::SkinButton() = default;

SkinButton::~SkinButton() = default;

bool SkinButton::Create(Window& parent, int id, const Rect& rect, const std::string& caption) {
  if (!Control::Create(parent, id, rect)) return false;
  hover = false;
  fadeLevel = 0;
  SetText(caption);
  ApplyImage();
  return true;
}

bool SkinButton::SetImages(int stripId, bool shapedButton) {
  imageId = stripId;
  shaped = shapedButton;
  if (parent() != nullptr) {
    ApplyImage();
    RedrawNow();
  }
  return true;
}

void SkinButton::SetTextColour(std::uint32_t colour) {
  textColour = colour;
  Invalidate();
}

bool SkinButton::LoadStrip(SkinBitmap& strip) const { return strip.LoadFromResource(stripId()); }

void SkinButton::ApplyImage() {
  if (parent() == nullptr) return;
  SkinBitmap strip;
  LoadStrip(strip);
  // A 310 x 28 strip gives 310 / 5 = 62, so a 62 x 28 button. A strip that did not load measures 0
  // x 0 and shrinks the button to nothing.
  SetRect(Rect::FromSize(rect().left, rect().top, strip.GetWidth() / 5, strip.GetHeight()));
  Region region;
  // The region covers the whole strip; the button's rectangle cuts it to the
  // normal cell.
  if (shaped && imageId != 0 && strip.RegionFromImage(region, kTransparentColour)) {
    SetShape(region);
  } else {
    // Also reached by a shaped button on the default strip (imageId 0) or with a strip that did
    // not load, so no earlier shape stays behind.
    ClearShape();
  }
}

void SkinButton::paint_event(Image& surface) { DrawItem(surface, IsPressed(), !IsEnabled()); }

void SkinButton::DrawItem(Image& surface, bool selected, bool disabled) {
  const int cw = surface.width();
  const int ch = surface.height();
  SkinBitmap strip;
  if (!LoadStrip(strip)) {
    DrawPlainFace(surface, selected, disabled);
    DrawCaption(surface, selected, disabled);
    return;
  }
  const int w = strip.GetWidth() / 5;
  const int h = strip.GetHeight();
  // Disabled wins over pressed, and pressed over hover. The index times w is the cell's left edge:
  // with w = 62 the hover cell starts at 186.
  const int cell = disabled ? kDisabledCell : selected ? kPressedCell : hover ? kHoverCell : kNormalCell;
  const bool fading = !disabled && !selected && ((hover && fadeLevel < kFadeSteps) || (!hover && fadeLevel > 0));

  auto copyCell = [&](Image& target, int index) {
    if (cw == w && ch == h) {
      strip.BitBlt(target, 0, 0, w, h, index * w, 0);
    } else {
      strip.StretchBlt(target, 0, 0, cw, ch, index * w, 0, w, h);
    }
  };

  if (!fading) {
    if (shaped) {
      strip.TransparentStretch(surface, 0, 0, cw, ch, cell * w, 0, w, h, kTransparentColour);
    } else {
      copyCell(surface, cell);
    }
    DrawCaption(surface, selected, disabled);
    return;
  }

  // The mix is built off screen because the blend needs the normal cell beneath it, not the
  // parent's pixels that the surface holds.
  SkinBitmap mixed;
  if (!mixed.CreateEx(cw, ch, 32)) return;
  if (fadeLevel < kFadeSteps) copyCell(mixed.surface(), kNormalCell);
  if (fadeLevel > 0) {
    // Level 1 gives 255 / 8 = 31, level 4 gives 127 and level 8 gives 255. A level above
    // kFadeSteps would wrap in the cast to 8 bits.
    const auto alpha = static_cast<std::uint8_t>(fadeLevel * 255 / kFadeSteps);
    if (shaped) {
      // A magenta hover pixel leaves the copied normal pixel alone; where that is magenta too, it
      // stays exactly magenta, and the TransparentDraw below skips it.
      strip.BlendTransparentStretch(mixed.surface(), 0, 0, cw, ch, kHoverCell * w, 0, w, h, kTransparentColour, alpha);
    } else {
      strip.BlendStretch(mixed.surface(), 0, 0, cw, ch, kHoverCell * w, 0, w, h, alpha);
    }
  }
  DrawCaption(mixed.surface(), selected, disabled);
  if (shaped) {
    mixed.TransparentDraw(surface, 0, 0, cw, ch, 0, 0, kTransparentColour);
  } else {
    mixed.BitBlt(surface, 0, 0, cw, ch, 0, 0);
  }
}

void SkinButton::DrawCaption(Image& surface, bool selected, bool disabled) const {
  if (text().empty()) return;
  // The released caption is centred in the client rectangle less its top
  // pixel row; pressed, the same box moves down 2 pixels, so the caption
  // sinks by exactly 2 (moving the top edge alone would centre it only 1
  // lower).
  const int shift = selected ? 2 : 0;
  const Rect box{0, 1 + shift, surface.width(), surface.height() + shift};
  font.DrawText(surface, text(), box, disabled ? kGrayTextColour : textColour, kCaptionFormat);
}

void SkinButton::DrawPlainFace(Image& surface, bool selected, bool disabled) const {
  const Rect whole{0, 0, surface.width(), surface.height()};
  surface.Fill(whole, kFaceColour);
  const Rect inner{1, 1, whole.right - 1, whole.bottom - 1};
  if (selected && !disabled) {
    Outline(surface, whole, kDarkShadowColour, kDarkShadowColour);
    Outline(surface, inner, kShadowColour, kShadowColour);
  } else {
    Outline(surface, whole, kHighlightColour, kDarkShadowColour);
    Outline(surface, inner, kLightColour, kShadowColour);
  }
}

void SkinButton::mousemove_event(Point) {
  if (hover) return;
  hover = true;
  Invalidate();
  if (fadeLevel < kFadeSteps) SetTimer(kFadeTimer, kFadeIntervalMs);
}

void SkinButton::mouseleave_event() {
  hover = false;
  // At level 0 the pointer left before the first tick; the timer started on entry then stops
  // itself in timer_event.
  if (fadeLevel > 0) SetTimer(kFadeTimer, kFadeIntervalMs);
  Invalidate();
}

void SkinButton::timer_event(int id) {
  if (id != kFadeTimer) return;
  if (hover && fadeLevel < kFadeSteps) {
    ++fadeLevel;
  } else if (!hover && fadeLevel > 0) {
    --fadeLevel;
  }
  // Tested after the step, so the tick that reaches 0 or 8 is the last one, and the Invalidate
  // below still shows that final level.
  if (fadeLevel == 0 || fadeLevel == kFadeSteps) KillTimer(kFadeTimer);
  Invalidate();
}

bool SkinButton::setcursor_event(Point) {
  Application* application = Application::Instance();
  if (application == nullptr) return false;
  application->SetCursor(application->handCursor());
  return true;
}

}  // namespace updater
