/*
 * Measures and draws a window frame from eight images. Init stores where they come from and
 * derives the margins from the four edge pieces; DrawFrame loads all eight again on each call,
 * tiles the edges and then places the corners. Init must run before DrawFrame, since loading
 * depends on the stored names and source.
 */
#include "skin/SkinFrame.h"

#include <algorithm>

namespace updater {

void SkinFrame::Init(const PieceNames& names, PieceSource pieceSource) {
  // Both fields are set before any loading because LoadPiece reads the source and the calls below
  // read the names.
  pieceNames = names;
  source = pieceSource;
  PngImage topMiddle;
  PngImage middleLeft;
  PngImage middleRight;
  PngImage bottomMiddle;
  LoadPiece(topMiddle, pieceNames[TopMiddle]);
  LoadPiece(middleLeft, pieceNames[MiddleLeft]);
  LoadPiece(middleRight, pieceNames[MiddleRight]);
  LoadPiece(bottomMiddle, pieceNames[BottomMiddle]);
  top = topMiddle.GetHeight();
  bottom = bottomMiddle.GetHeight();
  left = middleLeft.GetWidth();
  right = middleRight.GetWidth();
}

bool SkinFrame::LoadPiece(PngImage& image, const std::string& name) const {
  return source == PieceSource::Resources ? image.LoadFromResource(name) : image.LoadFromFile(name);
}

// Load results are ignored on purpose of the contract: a missing piece does not stop the others,
// and DrawFrame copes with its zero size.
bool SkinFrame::LoadPieces(Pieces& pieces) {
  for (int i = 0; i < PieceCount; ++i) LoadPiece(pieces[i], pieceNames[i]);
  return true;
}

bool SkinFrame::PreparePieces(Pieces&) { return true; }

bool SkinFrame::DrawFrame(Image& destination, const Rect& rect) {
  Pieces pieces;
  if (!LoadPieces(pieces) || !PreparePieces(pieces)) return false;
  auto w = [&](Piece piece) { return pieces[piece].GetWidth(); };
  auto h = [&](Piece piece) { return pieces[piece].GetHeight(); };

  // A piece that failed has no size and so no tiles: its edge stays empty.
  if (w(TopMiddle) > 0) {
    // Example: a rectangle from 0 to 100 with corners 10 wide and a middle piece 30 wide puts
    // tiles at 10, 40 and 70, the last cut to 20. The width check above also keeps the loop from
    // stepping by zero forever.
    const int end = rect.right - w(TopRight);
    for (int x = rect.left + w(TopLeft); x < end; x += w(TopMiddle)) {
      pieces[TopMiddle].DrawPart(destination, x, rect.top, std::min(end - x, w(TopMiddle)), h(TopMiddle), 0, 0);
    }
  }
  if (w(BottomMiddle) > 0) {
    const int end = rect.right - w(BottomRight);
    const int y = rect.bottom - h(BottomMiddle);
    for (int x = rect.left + w(BottomLeft); x < end; x += w(BottomMiddle)) {
      pieces[BottomMiddle].DrawPart(destination, x, y, std::min(end - x, w(BottomMiddle)), h(BottomMiddle), 0, 0);
    }
  }
  // The side edges start and end at the heights of their own corners, so corners of different
  // sizes leave no gap or overlap.
  if (h(MiddleLeft) > 0) {
    const int end = rect.bottom - h(BottomLeft);
    for (int y = rect.top + h(TopLeft); y < end; y += h(MiddleLeft)) {
      pieces[MiddleLeft].DrawPart(destination, rect.left, y, w(MiddleLeft), std::min(end - y, h(MiddleLeft)), 0, 0);
    }
  }
  if (h(MiddleRight) > 0) {
    const int end = rect.bottom - h(BottomRight);
    const int x = rect.right - w(MiddleRight);
    for (int y = rect.top + h(TopRight); y < end; y += h(MiddleRight)) {
      pieces[MiddleRight].DrawPart(destination, x, y, w(MiddleRight), std::min(end - y, h(MiddleRight)), 0, 0);
    }
  }
  // Right and bottom corners are placed back from the far edges by their own size.
  pieces[TopLeft].Draw(destination, rect.left, rect.top);
  pieces[TopRight].Draw(destination, rect.right - w(TopRight), rect.top);
  pieces[BottomLeft].Draw(destination, rect.left, rect.bottom - h(BottomLeft));
  pieces[BottomRight].Draw(destination, rect.right - w(BottomRight), rect.bottom - h(BottomRight));
  return true;
}

}  // namespace updater
