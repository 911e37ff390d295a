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

// The largest width and height of a picture decodeJpeg accepts. A label's
// picture is a logo of a few hundred pixels; a file that claims more is
// refused from its header, before any memory is taken for its pixels.
constexpr int kMaxJpegSide = 4096;

// The most scans a progressive JPEG file may have. An encoder writes about
// ten; a file that repeats a scan thousands of times would make every
// decode redo the picture that often (seconds of work from a few hundred
// kilobytes), so it is refused at the scan past the bound.
constexpr int kMaxJpegScans = 100;

// The picture of a JPEG file (RGB or greyscale). False, with `error`
// saying why (in Chinese, as the user is told), when the bytes are not a
// JPEG file libjpeg can decode, the picture is wider or taller than
// kMaxJpegSide, or the file has more than kMaxJpegScans scans.
bool decodeJpeg(std::string_view bytes, QImage& image, std::string& error);
