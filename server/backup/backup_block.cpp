// One zlib stream per archive block; see backup_block.h.
#include "server/backup/backup_block.h"

#include <zlib.h>

#include <cassert>

#include "server/backup/backup_format.h"

namespace backup {

int32_t packPiece(int zlibLevel, const uint8_t* piece, size_t length, uint8_t* out) {
  assert(length > 0 && length <= kPieceSize);
  z_stream stream{};
  if (deflateInit(&stream, zlibLevel) != Z_OK) return 0;
  stream.next_in = const_cast<Bytef*>(piece);
  stream.avail_in = static_cast<uInt>(length);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(kPieceSize);
  // One call that finishes the stream: either it all fits, or the output
  // buffer fills first and the piece is stored raw.
  int result = deflate(&stream, Z_FINISH);
  int32_t count = 0;
  if (result == Z_STREAM_END) {
    count = static_cast<int32_t>(stream.total_out);
  } else if (result == Z_OK && stream.avail_out == 0) {
    count = -static_cast<int32_t>(length);
  }
  deflateEnd(&stream);
  return count;
}

int32_t unpackBlock(const uint8_t* block, size_t count, uint8_t* out) {
  assert(count > 0 && count <= kPieceSize);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return -1;
  stream.next_in = const_cast<Bytef*>(block);
  stream.avail_in = static_cast<uInt>(count);
  stream.next_out = out;
  stream.avail_out = static_cast<uInt>(kPieceSize);
  int result = inflate(&stream, Z_FINISH);
  // A block is sound only when its stream ended (checksum verified) and
  // used every byte of the block.
  bool complete = result == Z_STREAM_END && stream.avail_in == 0;
  int32_t length = static_cast<int32_t>(stream.total_out);
  inflateEnd(&stream);
  return complete ? length : -1;
}

}  // namespace backup
