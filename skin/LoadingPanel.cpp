/*
 * Shows a status line over a picture in a borderless pop-up. Creation makes the window, sizes and
 * centres it, then shows it; later text changes are stored and painted at once.
 */
#include "skin/LoadingPanel.h"

#include "skin/PngImage.h"

namespace updater {

namespace {

constexpr const char* kPicture = "PNG_LOAD";

}  // namespace

LoadingPanel::LoadingPanel() = default;

LoadingPanel::~LoadingPanel() = default;

bool LoadingPanel::CreatePanel(Window* owner) {
  WindowOptions options;
  options.borderless = true;
  options.taskbar = false;
  options.owner = owner;
  // Only the position matters here; the size stays 0 x 0 until OnInitDialog applies the picture's.
  if (owner != nullptr) options.rect = Rect::FromSize(owner->rect().left, owner->rect().top, 0, 0);
  if (!Create(options)) return false;
  // Runs between Create and Show, so the panel first appears already sized and centred.
  OnInitDialog();
  Show();
  return true;
}

bool LoadingPanel::OnInitDialog() {
  PngImage picture;
  picture.LoadFromResource(kPicture);
  SetClientSize(picture.GetWidth(), picture.GetHeight());
  Center();
  return true;
}

void LoadingPanel::ShowText(const std::string& newText) {
  text = newText;
  if (!IsCreated()) return;
  Show();
  RedrawNow();
}

void LoadingPanel::paint_event(Image& surface) {
  const int cw = width();
  const int ch = height();
  surface.Fill(surface.clipBox(), 0);
  PngImage picture;
  // If loading fails, the text is still drawn on the cleared surface.
  if (picture.LoadFromResource(kPicture)) picture.DrawPart(surface, 0, 0, cw, ch, 0, 0);
  font.DrawText(surface, text, {0, 0, cw, ch}, 0x000000,
                TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine | TextFormat::EndEllipsis);
}

bool LoadingPanel::keydown_event(int key) { return key == Key::Escape || key == Key::Enter; }

void LoadingPanel::close_event() {}

}  // namespace updater
