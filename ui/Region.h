// A set of pixels as a list of non-overlapping rectangles: window shapes and
// hit areas.
#pragma once

#include <vector>

#include "ui/Geometry.h"

namespace updater {

class Region {
 public:
  Region() = default;
  explicit Region(const Rect& rect);

  // The rounded rectangle (0,0)-(right,bottom) with a corner ellipse of
  // ellipseWidth x ellipseHeight, pixel for pixel as the classic round-rect
  // region (the right and bottom edges exclusive).
  static Region RoundRect(int right, int bottom, int ellipseWidth, int ellipseHeight);

  void Union(const Rect& rect);
  void Union(const Region& other);
  void Subtract(const Region& other);
  bool Contains(Point p) const;
  bool IsEmpty() const;
  Rect Bounds() const;

  // Non-overlapping rectangles covering exactly the region, in no set order.
  const std::vector<Rect>& rects() const { return rects_; }

 private:
  std::vector<Rect> rects_;
};

}  // namespace updater
