// JPEG coding of layout pictures with libjpeg.
//
// libjpeg reports fatal errors through error_exit, which must not return;
// ours jumps back to the call with the library's message. Only C frames
// and this file's plain callbacks lie between, so no destructor is skipped.
#include "client/printing/label_layout_jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

namespace {

struct ErrorManager {
  jpeg_error_mgr library;  // first: libjpeg sees a jpeg_error_mgr*
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onFatalError(j_common_ptr coder) {
  ErrorManager* errors = reinterpret_cast<ErrorManager*>(coder->err);
  errors->library.format_message(coder, errors->message);
  std::longjmp(errors->jump, 1);
}

// Warnings (a corrupt but decodable stream) are not failures.
void onMessage(j_common_ptr, int) {}

void setUpErrors(ErrorManager& errors, j_common_ptr coder) {
  coder->err = jpeg_std_error(&errors.library);
  errors.library.error_exit = onFatalError;
  errors.library.emit_message = onMessage;
  errors.message[0] = '\0';
}

}  // namespace

// Everything a coder changes after setjmp lives here, on the heap: after
// the jump, automatic variables changed since setjmp would be unreliable.
struct EncodeState {
  jpeg_compress_struct coder;
  ErrorManager errors;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
};

struct DecodeState {
  jpeg_decompress_struct coder;
  ErrorManager errors;
  jpeg_progress_mgr progress;  // counts the scans as libjpeg reads them
  bool tooManyScans = false;
  QImage image;
};

namespace {

// Called by libjpeg as it reads each row of a scan: past kMaxJpegScans the
// decode ends here, before the rest of the file is worked through.
void onProgress(j_common_ptr common) {
  auto* coder = reinterpret_cast<j_decompress_ptr>(common);
  if (coder->input_scan_number <= kMaxJpegScans) return;
  auto* state = static_cast<DecodeState*>(common->client_data);
  state->tooManyScans = true;
  std::longjmp(state->errors.jump, 1);
}

}  // namespace

bool encodeJpeg(const QImage& image, std::string& out, std::string& error) {
  if (image.isNull()) {
    error = "encodeJpeg: the image is empty";
    return false;
  }
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  auto state = std::make_unique<EncodeState>();
  jpeg_compress_struct& coder = state->coder;
  setUpErrors(state->errors, reinterpret_cast<j_common_ptr>(&coder));
  if (setjmp(state->errors.jump) != 0) {
    jpeg_destroy_compress(&coder);
    std::free(state->buffer);
    error = std::string("encodeJpeg: libjpeg refused the picture: ") + state->errors.message;
    return false;
  }
  jpeg_create_compress(&coder);
  jpeg_mem_dest(&coder, &state->buffer, &state->size);
  coder.image_width = static_cast<JDIMENSION>(rgb.width());
  coder.image_height = static_cast<JDIMENSION>(rgb.height());
  coder.input_components = 3;
  coder.in_color_space = JCS_RGB;
  jpeg_set_defaults(&coder);
  jpeg_set_quality(&coder, 90, TRUE);
  jpeg_start_compress(&coder, TRUE);
  while (coder.next_scanline < coder.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(static_cast<int>(coder.next_scanline)));
    jpeg_write_scanlines(&coder, &row, 1);
  }
  jpeg_finish_compress(&coder);
  jpeg_destroy_compress(&coder);
  out.assign(reinterpret_cast<const char*>(state->buffer), state->size);
  std::free(state->buffer);
  return true;
}

bool decodeJpeg(std::string_view bytes, QImage& image, std::string& error) {
  if (bytes.empty()) {
    error = "圖片檔案是空的.";
    return false;
  }
  auto state = std::make_unique<DecodeState>();
  jpeg_decompress_struct& coder = state->coder;
  setUpErrors(state->errors, reinterpret_cast<j_common_ptr>(&coder));
  if (setjmp(state->errors.jump) != 0) {
    jpeg_destroy_decompress(&coder);
    error = state->tooManyScans
                ? "圖片檔案的掃描超過 " + std::to_string(kMaxJpegScans) + " 次, 不能使用."
                : std::string("圖片檔案已損壞, 不能使用: ") + state->errors.message;
    return false;
  }
  jpeg_create_decompress(&coder);
  coder.client_data = state.get();
  state->progress.progress_monitor = onProgress;
  coder.progress = &state->progress;
  jpeg_mem_src(&coder, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&coder, TRUE);
  if (coder.image_width > JDIMENSION(kMaxJpegSide) || coder.image_height > JDIMENSION(kMaxJpegSide)) {
    error = "圖片 " + std::to_string(coder.image_width) + " x " + std::to_string(coder.image_height) +
            " 像素, 大過 " + std::to_string(kMaxJpegSide) + " x " + std::to_string(kMaxJpegSide) + ", 不能使用.";
    jpeg_destroy_decompress(&coder);
    return false;
  }
  coder.out_color_space = JCS_RGB;  // greyscale and YCbCr come out as RGB
  jpeg_start_decompress(&coder);
  state->image = QImage(static_cast<int>(coder.output_width), static_cast<int>(coder.output_height),
                        QImage::Format_RGB888);
  if (state->image.isNull()) {
    jpeg_destroy_decompress(&coder);
    error = "記憶體不足, 無法讀取 " + std::to_string(coder.output_width) + " x " +
            std::to_string(coder.output_height) + " 像素的圖片.";
    return false;
  }
  while (coder.output_scanline < coder.output_height) {
    JSAMPROW row = state->image.scanLine(static_cast<int>(coder.output_scanline));
    jpeg_read_scanlines(&coder, &row, 1);
  }
  jpeg_finish_decompress(&coder);
  jpeg_destroy_decompress(&coder);
  image = state->image;
  return true;
}
