// Encoders for the stored layout of a backup archive; see backup_format.h.
#include "server/backup/backup_format.h"

#include <cassert>
#include <cstdio>

namespace backup {

// Converts to uint32_t first so that the shifts act on the bit pattern, then writes the lowest
// byte first: shifts of 0, 8, 16 and 24 turn -16384 (0xFFFFC000) into 00 C0 FF FF.
void storeInt32(uint8_t* bytes, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; i++) bytes[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Rebuilds the bit pattern in the same byte order, and the cast back to int32_t restores negative
// values.
int32_t loadInt32(const uint8_t* bytes) {
  uint32_t v = 0;
  for (int i = 0; i < 4; i++) v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return static_cast<int32_t>(v);
}

static std::string threeDigits(uint16_t volume) {
  assert(volume <= kMaxVolume);
  char digits[8];
  // The assert keeps the number to three digits, and %03u pads it with zeros: 7 becomes "007".
  std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(volume));
  return digits;
}

std::string nextDiskName(uint16_t volume) {
  return std::string(kNextDiskPrefix) + threeDigits(volume);
}

std::optional<uint16_t> parseNextDiskName(std::string_view name) {
  // The prefix is 9 characters, so only 12-character names get past this check, and the prefix
  // match is case-sensitive.
  if (name.size() != kNextDiskPrefix.size() + 3 || !name.starts_with(kNextDiskPrefix)) {
    return std::nullopt;
  }
  uint16_t volume = 0;
  for (char c : name.substr(kNextDiskPrefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    // At most three digits are read, so the value stays at or below 999 and fits uint16_t: "012"
    // gives 0, then 1, then 12.
    volume = static_cast<uint16_t>(volume * 10 + (c - '0'));
  }
  return volume;
}

std::string volumeFileName(const std::string& archiveName, uint16_t volume) {
  // The extension starts at the last dot of the file part, not of a folder.
  size_t slash = archiveName.find_last_of('/');
  size_t dot = archiveName.find_last_of('.');
  // In "/backup.d/archive" the dot (index 8) comes before the slash (index 9), so the stem is the
  // whole name and ".003" is appended.
  size_t stem = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
                    ? dot
                    : archiveName.size();
  return archiveName.substr(0, stem) + "." + threeDigits(volume);
}

}  // namespace backup
