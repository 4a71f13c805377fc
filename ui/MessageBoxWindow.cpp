/*
 * Shows a modal message box as a window drawn by this ui layer. RunMessageBox builds a
 * MessageBoxWindow, whose constructor wraps the text and fixes every rectangle through
 * LayOutMessageBox before a native window exists. Open then creates the window and its button from
 * that layout, and RunModal runs the box until command_event calls EndModal. Painting and hit
 * testing read the same layout_, so what is drawn and what reacts agree.
 */
#include "ui/MessageBoxWindow.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "ui/Application.h"
#include "ui/NativeWindow.h"

namespace updater {

namespace {

// Limits the wrapped lines, not the window: the margins come on top, and a wide button caption can
// make the box wider still.
constexpr int kMaxTextWidth = 420;
constexpr int kMinWidth = 260;
constexpr int kMargin = 16;
constexpr int kGap = 14;
constexpr int kMinButtonWidth = 80;
constexpr std::uint32_t kBorder = 0x404040;
constexpr std::uint32_t kButtonFace = 0xE1E1E1;
constexpr std::uint32_t kButtonHover = 0xE5F1FB;
constexpr std::uint32_t kButtonPressed = 0xCCE4F7;
constexpr std::uint32_t kButtonBorder = 0x707070;

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray
// continuation byte, so that damaged text still moves on).
std::size_t SequenceLength(unsigned char lead) {
  // The highest range is tested first; 0xE5 would also pass the 0xC0 test and be taken for two
  // bytes.
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// Breaks one paragraph into lines of at most `maxWidth` pixels: after the
// last space that fits, or else before the character that does not.
void BreakParagraph(const Font& font, std::string_view paragraph, int maxWidth, std::vector<std::string>& lines) {
  std::string_view rest = paragraph;
  while (font.TextWidth(rest) > maxWidth) {
    std::size_t fits = 0;
    std::size_t lastSpace = std::string_view::npos;
    for (std::size_t at = 0; at < rest.size();) {
      const std::size_t next = std::min(rest.size(), at + SequenceLength(static_cast<unsigned char>(rest[at])));
      if (font.TextWidth(rest.substr(0, next)) > maxWidth) break;
      // Noted only after the width test, so lastSpace is a space that still fits on the line.
      if (rest[at] == ' ') lastSpace = at;
      fits = next;
      at = next;
    }
    // At least one character is taken each time round, or the outer loop would never end.
    if (fits == 0) fits = SequenceLength(static_cast<unsigned char>(rest[0]));  // one glyph wider than a line
    std::size_t end = fits;
    std::size_t resume = fits;
    // In "one two three" with room for "one two t", fits is 9 and lastSpace 7: the line is "one
    // two" and the rest starts at "three". When the next character is itself a space, the break at
    // fits already ends a word. A space at offset 0 is passed over, as breaking there would give
    // an empty line.
    if (lastSpace != std::string_view::npos && lastSpace > 0 && fits < rest.size() && rest[fits] != ' ') {
      end = lastSpace;
      resume = lastSpace + 1;
    }
    lines.emplace_back(rest.substr(0, end));
    // Clamped because a damaged last character can claim more bytes than remain.
    rest = rest.substr(std::min(rest.size(), resume));
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  // Added even when empty, which keeps blank lines in the text as blank lines in the box.
  lines.emplace_back(rest);
}

}  // namespace

MessageBoxLayout LayOutMessageBox(const Font& font, const std::string& title, const std::string& text,
                                  const std::string& buttonText) {
  MessageBoxLayout layout;
  // A font without a face reports 0; at least 1 keeps the line step positive.
  layout.lineHeight = std::max(1, font.lineHeight());
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    BreakParagraph(font, rest.substr(0, end), kMaxTextWidth, layout.lines);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  int textWidth = 0;
  for (const std::string& line : layout.lines) textWidth = std::max(textWidth, font.TextWidth(line));
  const int buttonWidth = std::max(kMinButtonWidth, font.TextWidth(buttonText) + 24);
  const int buttonHeight = layout.lineHeight + 12;
  const int captionHeight = layout.lineHeight + 10;
  // A longer title does not widen the box further; paint_event cuts it with dots.
  const int titleWidth = std::min(font.TextWidth(title), kMaxTextWidth);

  layout.width = std::max({kMinWidth, textWidth + 2 * kMargin, titleWidth + 2 * kMargin, buttonWidth + 2 * kMargin});
  layout.caption = {1, 1, layout.width - 1, 1 + captionHeight};
  layout.titleOrigin = {1 + 8, 1 + (captionHeight - layout.lineHeight) / 2};
  layout.textOrigin = {kMargin, layout.caption.bottom + kMargin};
  const int textBottom = layout.textOrigin.y + static_cast<int>(layout.lines.size()) * layout.lineHeight;
  const int buttonTop = textBottom + kGap;
  layout.button = Rect::FromSize((layout.width - buttonWidth) / 2, buttonTop, buttonWidth, buttonHeight);
  layout.height = buttonTop + buttonHeight + 12;
  return layout;
}

MessageBoxWindow::MessageBoxWindow(std::string title, std::string text, std::string buttonText)
    : text_(std::move(text)), buttonText_(std::move(buttonText)) {
  SetTitle(title);
  // The members are passed because the text and buttonText parameters have been moved from.
  layout_ = LayOutMessageBox(font_, title, text_, buttonText_);
}

// Called here while button_, font_ and layout_ still exist; by the time the base destructor runs
// they are gone.
MessageBoxWindow::~MessageBoxWindow() { Destroy(); }

bool MessageBoxWindow::Open(const Window* owner) {
  WindowOptions options;
  options.title = title();
  options.rect = Rect::FromSize(0, 0, layout_.width, layout_.height);
  options.taskbar = owner == nullptr;
  if (!Create(options)) return false;
  button_.Create(*this, kOkCommand, layout_.button);
  button_.SetText(buttonText_);
  // An owner that is not on screen is treated as none for placing, so the box is centred by
  // Center() instead.
  const bool ownerShown = owner != nullptr && owner->IsCreated() && owner->IsVisible() && !owner->IsMinimized() &&
                          owner->width() > 0 && owner->height() > 0;
  if (ownerShown) {
    ApplyNativeOwner(native(), owner->native());
    const Rect area = owner->rect();
    // A box 332 wide over an owner 800 wide at 100 lands at 100 + 468 / 2 = 334. A box larger than
    // its owner overhangs it evenly.
    Move(area.left + (area.width() - layout_.width) / 2, area.top + (area.height() - layout_.height) / 2);
  } else {
    Center();
  }
  return true;
}

void MessageBoxWindow::paint_event(Image& surface) {
  const Rect all{0, 0, width(), height()};
  // The whole area takes the border colour first; the next fill, one pixel smaller on each side,
  // leaves the frame.
  surface.Fill(all, kBorder);
  surface.Fill({1, 1, all.right - 1, all.bottom - 1}, kMessageBoxFace);
  surface.Fill(layout_.caption, kMessageBoxCaption);
  const Rect titleBox{layout_.titleOrigin.x, layout_.titleOrigin.y, layout_.caption.right - 8,
                      layout_.titleOrigin.y + layout_.lineHeight};
  font_.DrawText(surface, title(), titleBox, kMessageBoxTitle, TextFormat::SingleLine | TextFormat::EndEllipsis);
  Point origin = layout_.textOrigin;
  for (const std::string& line : layout_.lines) {
    font_.DrawTextAt(surface, line, origin, kMessageBoxText);
    origin.y += layout_.lineHeight;
  }
}

void MessageBoxWindow::command_event(int id) {
  // Both commands end the box with the same result, and other ids are ignored.
  if (id == kOkCommand || id == kCancelCommand) EndModal(0);
}

HitArea MessageBoxWindow::hit_test(Point point) {
  return layout_.caption.Contains(point) ? HitArea::Caption : HitArea::Client;
}

void MessageBoxWindow::Button::paint_event(Image& surface) {
  const Rect all{0, 0, surface.width(), surface.height()};
  surface.Fill(all, kButtonBorder);
  surface.Fill({1, 1, all.right - 1, all.bottom - 1},
               IsPressed() ? kButtonPressed : (IsHovered() ? kButtonHover : kButtonFace));
  font_.DrawText(surface, text(), all, kMessageBoxText,
                 TextFormat::Center | TextFormat::VCenter | TextFormat::SingleLine);
}

bool RunMessageBox(const std::string& title, const std::string& text, const std::string& buttonText,
                   const Window* owner) {
  // Holds an Application made just for this box. It is declared before box, so it is destroyed
  // after it.
  std::unique_ptr<Application> started;
  if (Application::Instance() == nullptr) {
    started = std::make_unique<Application>();
    if (!started->ok()) return false;
  }
  Application* application = Application::Instance();
  if (application == nullptr || !application->IsWindowThread()) return false;
  MessageBoxWindow box(title, text, buttonText);
  if (!box.Open(owner)) return false;
  box.Show();
  box.Focus();
  application->RunModal(box);
  // True means the box was shown, whichever command closed it.
  return true;
}

}  // namespace updater
