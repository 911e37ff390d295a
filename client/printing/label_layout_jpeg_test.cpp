// Layout pictures against hostile JPEG files: the size in the header is
// checked before any pixel memory is taken, so a 600-byte file cannot make
// the client decode 65500 x 65500 pixels; and the scans are counted as
// they are read, so a progressive file that repeats one scan thousands of
// times is refused instead of being worked through scan by scan.
#include "client/printing/label_layout_jpeg.h"

#include <gtest/gtest.h>

#include <QImage>
#include <cstdio>
#include <cstdlib>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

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

// A 16 x 16 progressive JPEG file as libjpeg writes one (its usual
// progression of about ten scans).
std::string progressiveJpeg() {
  jpeg_compress_struct coder;
  jpeg_error_mgr errors;
  coder.err = jpeg_std_error(&errors);
  jpeg_create_compress(&coder);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&coder, &buffer, &size);
  coder.image_width = 16;
  coder.image_height = 16;
  coder.input_components = 3;
  coder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&coder);
  jpeg_simple_progression(&coder);
  jpeg_start_compress(&coder, TRUE);
  unsigned char row[16 * 3];
  for (int x = 0; x < 16 * 3; ++x) row[x] = static_cast<unsigned char>(x * 5);
  while (coder.next_scanline < coder.image_height) {
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(&coder, rows, 1);
  }
  jpeg_finish_compress(&coder);
  jpeg_destroy_compress(&coder);
  std::string jpeg(reinterpret_cast<const char*>(buffer), size);
  std::free(buffer);
  return jpeg;
}

// How many scans (start-of-scan markers) the file has. Coded data never
// holds 0xFF 0xDA: a 0xFF byte in it is always followed by 0x00.
int scanCount(const std::string& jpeg) {
  int count = 0;
  for (size_t at = jpeg.find("\xff\xda"); at != std::string::npos; at = jpeg.find("\xff\xda", at + 2)) ++count;
  return count;
}

// The file with its last scan (from its start-of-scan marker to the
// end-of-image marker) written `extra` more times.
std::string withLastScanRepeated(const std::string& jpeg, int extra) {
  size_t scan = jpeg.rfind("\xff\xda");
  size_t end = jpeg.rfind("\xff\xd9");
  std::string last = jpeg.substr(scan, end - scan);
  std::string out = jpeg.substr(0, end);
  out.reserve(jpeg.size() + last.size() * size_t(extra));
  for (int i = 0; i < extra; ++i) out += last;
  return out + "\xff\xd9";
}

}  // namespace

TEST(LabelLayoutJpegTest, ProgressiveFileWithTooManyScansIsRefused) {
  const std::string plain = progressiveJpeg();
  const int scans = scanCount(plain);
  ASSERT_GT(scans, 1);
  ASSERT_LT(scans, kMaxJpegScans);

  struct Case {
    const char* what;
    int extra;  // further copies of the last scan
    bool decodes;
  } cases[] = {
      {"as written", 0, true},
      {"at the bound", kMaxJpegScans - scans, true},
      {"one past the bound", kMaxJpegScans - scans + 1, false},
      {"one scan repeated 20,000 times", 20000, false},
  };
  for (const Case& c : cases) {
    std::string jpeg = withLastScanRepeated(plain, c.extra);
    ASSERT_EQ(scanCount(jpeg), scans + c.extra) << c.what;
    QImage image;
    std::string error;
    bool decoded = decodeJpeg(jpeg, image, error);
    EXPECT_EQ(decoded, c.decodes) << c.what << ": " << error;
    if (c.decodes) {
      EXPECT_EQ(image.size(), QSize(16, 16)) << c.what;
    } else {
      EXPECT_TRUE(image.isNull()) << c.what;
      EXPECT_EQ(error, "圖片檔案的掃描超過 " + std::to_string(kMaxJpegScans) + " 次, 不能使用.") << c.what;
    }
  }
}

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
    EXPECT_NE(error.find("大過"), std::string::npos) << error;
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
