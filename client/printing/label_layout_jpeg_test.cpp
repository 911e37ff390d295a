// Layout pictures against JPEG files that claim huge pictures: the size in
// the header is checked before any pixel memory is taken, so a 600-byte
// file cannot make the client decode 65500 x 65500 pixels.
#include "client/printing/label_layout_jpeg.h"

#include <gtest/gtest.h>

#include <QImage>

#include "client/shell/heap_watch.h"

namespace {

// A small JPEG file whose frame header (SOF0) then claims `width` x
// `height` pixels; the coded data stays that of 16 x 16 pixels.
std::string claimingSize(int width, int height) {
  QImage image(16, 16, QImage::Format_RGB888);
  image.fill(Qt::darkCyan);
  std::string jpeg, error;
  EXPECT_TRUE(encodeJpeg(image, jpeg, error)) << error;
  size_t frame = jpeg.find("\xff\xc0");
  EXPECT_NE(frame, std::string::npos);
  // Marker, length (2), precision (1), height (2), width (2), big-endian.
  jpeg[frame + 5] = char(height >> 8);
  jpeg[frame + 6] = char(height & 0xff);
  jpeg[frame + 7] = char(width >> 8);
  jpeg[frame + 8] = char(width & 0xff);
  return jpeg;
}

}  // namespace

TEST(LabelLayoutJpegTest, PictureLargerThanTheBoundIsRefusedFromItsHeader) {
  struct Case {
    int width, height;
  } cases[] = {{65500, 65500}, {kMaxJpegSide + 1, 16}, {16, kMaxJpegSide + 1}};
  for (const Case& c : cases) {
    std::string jpeg = claimingSize(c.width, c.height);
    QImage image;
    std::string error;
    bool decoded = true;
    heap_watch::Result heap = heap_watch::watch([&] { decoded = decodeJpeg(jpeg, image, error); });
    EXPECT_FALSE(decoded) << c.width << " x " << c.height;
    EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    EXPECT_TRUE(image.isNull());
    if (heap_watch::available()) {
      EXPECT_LT(heap.largestAllocation, size_t(1) << 20) << c.width << " x " << c.height;
    }
  }

  // At the bound the picture decodes (the missing rows as libjpeg fills them).
  QImage image;
  std::string error;
  ASSERT_TRUE(decodeJpeg(claimingSize(kMaxJpegSide, 16), image, error)) << error;
  EXPECT_EQ(image.size(), QSize(kMaxJpegSide, 16));
}
