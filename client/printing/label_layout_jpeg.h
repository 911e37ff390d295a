// Pictures of the label layouts as JPEG files, coded with libjpeg: an
// image control's picture is stored as the bytes of a JPEG file.
//
// Thread-safety: each call uses its own coder; QImage is reentrant.
#pragma once

#include <QImage>
#include <string>
#include <string_view>

// The JPEG file of `image` (baseline, quality 90, RGB). False, with
// `error` saying why, when libjpeg refuses it or the image is empty.
bool encodeJpeg(const QImage& image, std::string& out, std::string& error);

// The picture of a JPEG file (RGB or greyscale). False, with `error`
// saying why, when the bytes are not a JPEG file libjpeg can decode.
bool decodeJpeg(std::string_view bytes, QImage& image, std::string& error);
