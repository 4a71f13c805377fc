#include "skin/PngImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace updater {

namespace {

// PNG bytes of width x height pixels given as 0xAARRGGBB, row by row.
std::vector<std::uint8_t> Png(int width, int height, const std::vector<std::uint32_t>& argb) {
  // Four bytes are reserved per pixel. The list must hold at least width * height values, since
  // the loop indexes it without a check.
  RgbaPixels pixels{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width * height) * 4)};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) pixels.Set(x, y, argb[static_cast<std::size_t>(y * width + x)]);
  return EncodePng(pixels);
}

class PngImageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& path : files_) std::remove(path.c_str());
  }
  std::string File(const char* name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + "png_image_" + std::to_string(::getpid()) + "_" + name;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    files_.push_back(path);
    return path;
  }

  // The two samples differ in width and height, so the size alone tells which one an object holds.
  const std::vector<std::uint8_t> small_ = Png(2, 1, {0xFF112233, 0xFF445566});
  const std::vector<std::uint8_t> large_ = Png(3, 2, std::vector<std::uint32_t>(6, 0xFF000000));
  // Starts like a PNG signature but breaks off after four correct bytes, so decoding fails.
  const std::vector<std::uint8_t> garbage_ = {0x89, 'P', 'N', 'G', 1, 2, 3};

 private:
  std::vector<std::string> files_;
};

TEST_F(PngImageTest, SecondLoadIsRefusedAndTheFirstImageKept) {
  PngImage image;
  EXPECT_TRUE(image.IsNull());
  ASSERT_TRUE(image.LoadFromMemory(small_.data(), small_.size()));
  // Refusal must not depend on the source: memory, file and resource are each tried while the
  // first image is held.
  EXPECT_FALSE(image.LoadFromMemory(large_.data(), large_.size()));
  EXPECT_FALSE(image.LoadFromFile(File("large.png", large_)));
  EXPECT_FALSE(image.LoadFromResource("SKIN_WND_TL"));
  EXPECT_EQ(image.GetWidth(), 2);
  EXPECT_EQ(image.GetHeight(), 1);
  Image destination(2, 1);
  EXPECT_TRUE(image.Draw(destination, 0, 0));
  EXPECT_EQ(destination.pixel(1, 0), 0xFF445566u);
  image.Destroy();
  EXPECT_TRUE(image.IsNull());
  EXPECT_TRUE(image.LoadFromMemory(large_.data(), large_.size()));
  EXPECT_EQ(image.GetWidth(), 3);
}

TEST_F(PngImageTest, FailedDecodeStaysHeldUntilDestroyed) {
  PngImage image;
  EXPECT_FALSE(image.LoadFromMemory(garbage_.data(), garbage_.size()));
  EXPECT_TRUE(image.IsNull());
  EXPECT_EQ(image.GetWidth(), 0);
  EXPECT_EQ(image.GetHeight(), 0);
  // IsNull is true here and yet the load is refused, so IsNull alone does not tell whether an
  // object can take a new image. Destroy is what frees it.
  EXPECT_FALSE(image.LoadFromMemory(small_.data(), small_.size())) << "a failed image is still held";
  Image destination(2, 2);
  EXPECT_FALSE(image.Draw(destination, 0, 0));
  EXPECT_FALSE(image.DrawPart(destination, 0, 0, 1, 1, 0, 0));
  image.Destroy();
  EXPECT_TRUE(image.LoadFromMemory(small_.data(), small_.size()));
}

// A name that is not found leaves nothing held, unlike a failed decode from memory, so the next
// load works without Destroy.
TEST_F(PngImageTest, MissingResourceLeavesTheObjectEmpty) {
  PngImage image;
  EXPECT_FALSE(image.LoadFromResource("NO_SUCH_PNG"));
  EXPECT_TRUE(image.IsNull());
  EXPECT_TRUE(image.LoadFromMemory(small_.data(), small_.size()));
}

TEST_F(PngImageTest, LoadsTheProgramsPngResources) {
  struct Case {
    const char* name;
    int width, height;
  };
  for (const Case& c : {Case{"SKIN_WND_TL", 6, 26}, Case{"SKIN_WND_BR", 6, 37}, Case{"SKIN_WND_LOGO", 16, 16},
                        Case{"PNG_LOAD", 200, 50}, Case{"DOWN_LOAD_SCALE", 140, 26}}) {
    // A fresh object for each case, because one that already holds an image would refuse the next
    // load.
    PngImage image;
    ASSERT_TRUE(image.LoadFromResource(c.name)) << c.name;
    EXPECT_EQ(image.GetWidth(), c.width) << c.name;
    EXPECT_EQ(image.GetHeight(), c.height) << c.name;
  }
}

// A file that is missing or cannot be decoded does not block the object: the third load succeeds
// with no Destroy in between. The same garbage loaded from memory would stay held.
TEST_F(PngImageTest, FailedFileLoadLeavesTheObjectEmpty) {
  PngImage image;
  EXPECT_FALSE(image.LoadFromFile(File("garbage.png", garbage_)));
  EXPECT_TRUE(image.IsNull());
  EXPECT_FALSE(image.LoadFromFile(::testing::TempDir() + "no_such_file.png"));
  EXPECT_TRUE(image.LoadFromFile(File("small.png", small_)));
  EXPECT_EQ(image.GetWidth(), 2);
}

TEST_F(PngImageTest, DrawCompositesWithPerPixelAlpha) {
  PngImage image;
  const std::vector<std::uint8_t> bytes = Png(3, 1, {0x80FF0000, 0xFF00FF00, 0x00FFFFFF});
  ASSERT_TRUE(image.LoadFromMemory(bytes.data(), bytes.size()));
  Image destination(3, 1);
  destination.Fill({0, 0, 3, 1}, 0x0000FF);
  EXPECT_TRUE(image.Draw(destination, 0, 0));
  // Half-transparent red over blue: red (255 * 128 + 127) / 255 = 128,
  // blue (255 * 127 + 127) / 255 = 127; the coverage goes to the fourth byte.
  EXPECT_EQ(destination.pixel(0, 0), 0x8080007Fu);
  EXPECT_EQ(destination.pixel(1, 0), 0xFF00FF00u);
  // The fourth byte is still 0 as Fill left it, while the opaque pixel before it set that byte to
  // 0xFF.
  EXPECT_EQ(destination.pixel(2, 0), 0x000000FFu) << "fully transparent pixels leave the destination alone";
}

TEST_F(PngImageTest, DrawPartCopiesAnAreaUnscaledWithinTheClipBox) {
  PngImage image;
  // Opaque pixels 0xFF0000YX.
  const std::vector<std::uint8_t> bytes =
      Png(4, 2, {0xFF000000, 0xFF000001, 0xFF000002, 0xFF000003, 0xFF000010, 0xFF000011, 0xFF000012, 0xFF000013});
  ASSERT_TRUE(image.LoadFromMemory(bytes.data(), bytes.size()));
  Image destination(8, 4);
  // The arguments are the destination corner, the size, then the source corner. Source columns 1
  // to 2 of rows 0 to 1 land at (5, 1) to (6, 2), so (6, 2) gets source pixel (2, 1), which is
  // 0x12.
  EXPECT_TRUE(image.DrawPart(destination, 5, 1, 2, 2, 1, 0));
  EXPECT_EQ(destination.pixel(5, 1), 0xFF000001u);
  EXPECT_EQ(destination.pixel(6, 2), 0xFF000012u);
  // The neighbours left, right and below keep their initial 0, so nothing spills outside the 2 x 2
  // area.
  EXPECT_EQ(destination.pixel(4, 1), 0u);
  EXPECT_EQ(destination.pixel(7, 1), 0u);
  EXPECT_EQ(destination.pixel(5, 3), 0u);

  // An area reaching past the image draws only what the image has; the clip box cuts the rest.
  Image clipped(8, 4);
  clipped.SetClipBox({0, 0, 8, 1});
  // Eight columns are asked for from source column 2, but only columns 2 and 3 exist, so x = 2
  // stays 0. Source row 1 exists too, but the clip box is one row high and keeps it out.
  EXPECT_TRUE(image.DrawPart(clipped, 0, 0, 8, 4, 2, 0));
  EXPECT_EQ(clipped.pixel(0, 0), 0xFF000002u);
  EXPECT_EQ(clipped.pixel(1, 0), 0xFF000003u);
  EXPECT_EQ(clipped.pixel(2, 0), 0u);
  EXPECT_EQ(clipped.pixel(0, 1), 0u);
  // With a negative corner the source is cut, not shifted: destination (0, 0) lies 3 right and 1
  // down from (-3, -1), so it receives source pixel (3, 1), which is 0x13.
  EXPECT_TRUE(image.DrawPart(clipped, -3, -1, 4, 2, 0, 0));
  EXPECT_EQ(clipped.pixel(0, 0), 0xFF000013u);
}

}  // namespace

}  // namespace updater
