#include "ui/Region.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace updater {

namespace {

// Appends the parts of `rect` that lie outside `hole` (at most four).
void AppendDifference(const Rect& rect, const Rect& hole, std::vector<Rect>& out) {
  const Rect overlap = rect.Intersect(hole);
  if (overlap.IsEmpty()) {
    out.push_back(rect);
    return;
  }
  if (rect.top < overlap.top) out.push_back({rect.left, rect.top, rect.right, overlap.top});
  if (overlap.bottom < rect.bottom) out.push_back({rect.left, overlap.bottom, rect.right, rect.bottom});
  if (rect.left < overlap.left) out.push_back({rect.left, overlap.top, overlap.left, overlap.bottom});
  if (overlap.right < rect.right) out.push_back({overlap.right, overlap.top, rect.right, overlap.bottom});
}

// Insets from the left (and right) edge of the lower half rows of an
// ellipse fitted into ellipseWidth x ellipseHeight pixels, traced with the
// integer midpoint method that the classic region code uses. Index i is row i
// of the ellipse's box; rows above ellipseHeight / 2 are left 0.
std::vector<int> LowerHalfInsets(int ellipseWidth, int ellipseHeight) {
  std::vector<int> insets(static_cast<std::size_t>(ellipseHeight), 0);
  const std::int64_t a = ellipseWidth - 1;
  const std::int64_t b = ellipseHeight - 1;
  const std::int64_t growX = 8 * b * b;
  const std::int64_t growY = 8 * a * a;
  std::int64_t stepX = 4 * b * b * (1 - a);
  std::int64_t stepY = 4 * a * a * (1 + (b % 2));
  std::int64_t error = stepX + stepY + a * a * (b % 2);
  int x = 0;
  int y = ellipseHeight / 2;
  while (x <= ellipseWidth / 2) {
    const std::int64_t doubled = 2 * error;
    if (doubled >= stepX) {
      ++x;
      stepX += growX;
      error += stepX;
    }
    if (doubled <= stepY) {
      ++y;
      stepY += growY;
      error += stepY;
      if (y < ellipseHeight) insets[static_cast<std::size_t>(y)] = x;
    }
  }
  // Very narrow ellipses end the trace before the last rows; those rows keep
  // the narrowest width reached.
  for (int row = ellipseHeight / 2 + 1; row < ellipseHeight; ++row) {
    if (row > y) insets[static_cast<std::size_t>(row)] = std::max(insets[static_cast<std::size_t>(row - 1)], x);
  }
  return insets;
}

}  // namespace

Region::Region(const Rect& rect) {
  if (!rect.IsEmpty()) rects_.push_back(rect);
}

Region Region::RoundRect(int right, int bottom, int ellipseWidth, int ellipseHeight) {
  // The classic round-rect region leaves out the last column and row of the
  // rectangle it is given.
  const int width = right - 1;
  const int height = bottom - 1;
  Region region;
  if (width <= 0 || height <= 0) return region;
  const int ew = std::min(width, std::abs(ellipseWidth));
  const int eh = std::min(height, std::abs(ellipseHeight));
  if (ew < 2 || eh < 2) return Region(Rect{0, 0, width, height});

  const std::vector<int> insets = LowerHalfInsets(ew, eh);
  auto addRow = [&](int y, int inset) {
    if (inset * 2 < width) region.rects_.push_back({inset, y, width - inset, y + 1});
  };
  const int half = eh / 2;
  for (int i = 0; i < half; ++i) addRow(i, insets[static_cast<std::size_t>(eh - 1 - i)]);
  const int middleBottom = height - eh + half + 1;
  if (middleBottom > half) region.rects_.push_back({0, half, width, middleBottom});
  for (int i = half + 1; i < eh; ++i) addRow(height - eh + i, insets[static_cast<std::size_t>(i)]);
  return region;
}

void Region::Union(const Rect& rect) {
  if (rect.IsEmpty()) return;
  // Keep the rectangles disjoint: add only what no rectangle covers yet.
  std::vector<Rect> pieces{rect};
  std::vector<Rect> next;
  for (const Rect& existing : rects_) {
    if (existing.Intersect(rect).IsEmpty()) continue;
    next.clear();
    for (const Rect& piece : pieces) AppendDifference(piece, existing, next);
    pieces.swap(next);
    if (pieces.empty()) return;
  }
  for (const Rect& piece : pieces) {
    // Merge with a rectangle it continues exactly, so that row-by-row
    // building stays compact.
    bool merged = false;
    for (Rect& existing : rects_) {
      if (existing.left == piece.left && existing.right == piece.right &&
          (existing.bottom == piece.top || existing.top == piece.bottom)) {
        existing.top = std::min(existing.top, piece.top);
        existing.bottom = std::max(existing.bottom, piece.bottom);
        merged = true;
        break;
      }
    }
    if (!merged) rects_.push_back(piece);
  }
}

void Region::Union(const Region& other) {
  if (&other == this) return;
  for (const Rect& rect : other.rects_) Union(rect);
}

void Region::Subtract(const Region& other) {
  if (&other == this) {
    rects_.clear();
    return;
  }
  std::vector<Rect> next;
  for (const Rect& hole : other.rects_) {
    next.clear();
    for (const Rect& rect : rects_) AppendDifference(rect, hole, next);
    rects_.swap(next);
  }
}

bool Region::Contains(Point p) const {
  for (const Rect& rect : rects_)
    if (rect.Contains(p)) return true;
  return false;
}

bool Region::IsEmpty() const { return rects_.empty(); }

Rect Region::Bounds() const {
  if (rects_.empty()) return {};
  Rect bounds = rects_.front();
  for (const Rect& rect : rects_) {
    bounds.left = std::min(bounds.left, rect.left);
    bounds.top = std::min(bounds.top, rect.top);
    bounds.right = std::max(bounds.right, rect.right);
    bounds.bottom = std::max(bounds.bottom, rect.bottom);
  }
  return bounds;
}

}  // namespace updater
