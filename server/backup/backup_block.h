// Packing and unpacking of one archive block with zlib.
//
// Every piece of a file (at most kPieceSize bytes) is compressed on its own
// into one complete zlib stream (header, deflate data, Adler-32 trailer).
// When the stream does not fit into kPieceSize bytes the piece is stored raw
// instead, so no block ever holds more than kPieceSize bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backup {

// Packs `piece` (1 to kPieceSize bytes) at zlib level `zlibLevel` (0-9 or
// Z_DEFAULT_COMPRESSION). Returns the block count c:
//   c > 0  `out` holds the c bytes of the zlib stream;
//   c < 0  the piece did not compress into kPieceSize bytes: store it raw,
//          c being minus its length;
//   c == 0 zlib failed (no block to write).
// `out` must have room for kPieceSize bytes.
int32_t packPiece(int zlibLevel, const uint8_t* piece, size_t length, uint8_t* out);

// Unpacks a compressed block of `count` bytes (1 to kPieceSize) into `out`
// (room for kPieceSize bytes). Returns the piece length, or -1 when the block
// is not exactly one complete zlib stream whose content fits kPieceSize
// bytes (damaged, cut short, or followed by stray bytes).
int32_t unpackBlock(const uint8_t* block, size_t count, uint8_t* out);

}  // namespace backup
