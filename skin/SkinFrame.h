// The nine-piece frame of a skinned window: eight PNG pieces (four corners,
// four edges) drawn around a rectangle, the edges tiled.
#pragma once

#include <array>
#include <string>

#include "skin/PngImage.h"
#include "ui/Geometry.h"
#include "ui/Image.h"

namespace updater {

// Where the pieces come from: the program's embedded PNG resources (the
// names are resource names) or files (the names are paths).
enum class PieceSource { Resources, Files };

// The content margins a frame leaves inside its rectangle, in pixels.
struct FrameMargins {
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
  friend bool operator==(const FrameMargins&, const FrameMargins&) = default;
};

// Window thread only; a plain object owned by the window that draws it.
//
// The pieces are decoded again on every DrawFrame and never cached. A piece
// that cannot be loaded counts as 0 x 0: its margin is 0 and it draws
// nothing; an edge made of it stays empty; the other pieces still draw.
class SkinFrame {
 public:
  // The piece indices, in the order of the names.
  enum Piece {
    TopLeft = 0,
    TopMiddle,
    TopRight,
    MiddleLeft,
    MiddleRight,
    BottomLeft,
    BottomMiddle,
    BottomRight,
    PieceCount
  };
  using PieceNames = std::array<std::string, PieceCount>;
  using Pieces = std::array<PngImage, PieceCount>;

  SkinFrame() = default;
  virtual ~SkinFrame() = default;

  // Stores the names and their source and measures the margins: top = height
  // of the top-middle piece, bottom = height of the bottom-middle piece,
  // left = width of the middle-left piece, right = width of the middle-right
  // piece (0 for a piece that fails to load).
  void Init(const PieceNames& names, PieceSource source);
  FrameMargins GetMargins() const { return {top, bottom, left, right}; }
  const PieceNames& names() const { return pieceNames; }
  PieceSource pieceSource() const { return source; }

  // Draws the frame onto `destination` around `rect` (clipped to the
  // destination's clip box), compositing the pieces with their alpha:
  // the top and bottom edges tiled left to right between their corners, the
  // left and right edges top to bottom, the last tile of each cut to fit,
  // then the four corners at natural size. The inside is not touched.
  // Fresh pieces are loaded with LoadPieces and passed to PreparePieces on
  // every call. False only when one of them returns false (nothing drawn).
  bool DrawFrame(Image& destination, const Rect& rect);

 protected:
  // Loads piece i into pieces[i] from the source given to Init; a piece
  // that fails stays empty. Returns true.
  virtual bool LoadPieces(Pieces& pieces);
  // A hook to adjust the freshly loaded pieces before drawing. Returns true
  // and changes nothing.
  virtual bool PreparePieces(Pieces& pieces);

  PieceSource source = PieceSource::Resources;
  int top = 0;
  int bottom = 0;
  int left = 0;
  int right = 0;
  PieceNames pieceNames;

 private:
  bool LoadPiece(PngImage& image, const std::string& name) const;
};

}  // namespace updater
