// The stored layout of a backup archive (".qbf"): the constants and the
// small encoders both the writer and the reader use.
//
// An archive is, all integers 32-bit little-endian and texts stored as
// their bytes without a terminator:
//
//   header   title length, title, total size, file count   (first volume only)
//   entries  name length (>= 1), name, DOS date-time, data mark "EC2\0",
//            blocks, data end (0)
//   end      0 in the place of a name length
//
// A block is an int32 c and its data: c > 0 is one complete zlib stream
// whose content is the next piece of the file (at most kPieceSize bytes);
// c < 0 is the next -c bytes of the file stored as they are.
//
// An archive split over volumes ends a volume inside an entry with that
// entry's data end and a break record, a name "NEXT:DISKnnn" without date or
// data; the next volume (the archive name with its extension replaced by
// ".nnn") starts with a data mark and the rest of the same file's blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace backup {

// Files are read, and blocks hold, pieces of at most this many bytes.
constexpr size_t kPieceSize = 16384;
// A volume is closed once its size reaches MaxSize minus this margin.
// (The margin is 100 bytes more than a piece; archives depend on it.)
constexpr int64_t kVolumeMargin = 16484;
// The four bytes that start every file's data in every volume.
constexpr char kDataMark[4] = {'E', 'C', '2', '\0'};
// Names with a meaning of their own in the place of a file name.
constexpr std::string_view kNextDiskPrefix = "NEXT:DISK";
constexpr std::string_view kFileListName = "FILE:LIST";
// Longest title or name the reader accepts (and the writer writes), so that
// no length read from an archive is trusted for an allocation.
constexpr int32_t kMaxTextLength = 65536;
// Volume numbers are stored as three digits.
constexpr uint16_t kMaxVolume = 999;

// Little-endian int32 in four bytes.
void storeInt32(uint8_t* bytes, int32_t value);
int32_t loadInt32(const uint8_t* bytes);

// "NEXT:DISK" followed by `volume` as three digits: "NEXT:DISK002".
// Requires volume <= kMaxVolume.
std::string nextDiskName(uint16_t volume);
// The volume number of a break record name, or nothing when `name` is not
// exactly "NEXT:DISK" and three digits.
std::optional<uint16_t> parseNextDiskName(std::string_view name);

// The file of volume `volume` (2 and up) of the archive `archiveName`: its
// extension replaced by "." and three digits (archive.qbf -> archive.002);
// a name without extension gets it appended.
std::string volumeFileName(const std::string& archiveName, uint16_t volume);

}  // namespace backup
