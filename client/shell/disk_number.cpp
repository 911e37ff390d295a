// The workstation's disk number.
#include "client/shell/disk_number.h"

#include <blkid/blkid.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>

namespace {

// The UUID of the block device `device` as libblkid knows it (from its
// cache, probing when allowed); "" when there is none.
QString filesystemUuid(dev_t device) {
  // libblkid allocates the name, and it is freed below. An unknown device gives null, and the
  // result is then empty.
  char* deviceName = blkid_devno_to_devname(device);
  if (deviceName == nullptr) return QString();
  QString uuid;
  blkid_cache cache = nullptr;
  // The default cache is opened, read for this one tag and released. The tag value is allocated by
  // libblkid and freed here.
  if (blkid_get_cache(&cache, nullptr) == 0) {
    char* value = blkid_get_tag_value(cache, "UUID", deviceName);
    if (value != nullptr) {
      uuid = QString::fromLatin1(value);
      free(value);
    }
    blkid_put_cache(cache);
  }
  free(deviceName);
  return uuid;
}

// The kernel's id of the filesystem, folded to 32 bits.
uint32_t filesystemId(const QString& folder) {
  struct statfs info;
  if (statfs(folder.toLocal8Bit().constData(), &info) != 0) return 0;
  // f_fsid is copied as two ints and folded by XOR: words 0x12345678 and 0x0000FFFF give
  // 0x1234A987. A failing statfs gives 0.
  int words[2];
  static_assert(sizeof words == sizeof info.f_fsid);
  std::memcpy(words, &info.f_fsid, sizeof words);
  return uint32_t(words[0]) ^ uint32_t(words[1]);
}

}  // namespace

// The bits are taken as signed: 0xFFFFFFFF is -1 and gives 1. INT32_MIN is handled on its own
// because negating it overflows.
int32_t diskNumberOfSerial(uint32_t serial) {
  int32_t value = int32_t(serial);
  if (value >= 0) return value;
  if (value == INT32_MIN) return INT32_MAX;
  return -value;
}

// Each hex digit shifts the serial four bits left. Reading stops at the first non-hex character or
// after eight digits, so "1a2b-3c4d-5e6f" gives 0x1A2B3C4D and "x1" gives 0.
uint32_t serialOfUuid(const QString& uuid) {
  uint32_t serial = 0;
  int digits = 0;
  for (QChar c : uuid) {
    if (c == QLatin1Char('-')) continue;
    bool isHex = false;
    int digit = QString(c).toInt(&isHex, 16);
    if (!isHex) break;
    serial = serial << 4 | uint32_t(digit);
    if (++digits == 8) break;
  }
  return serial;
}

int32_t diskNumber(const QString& folder) {
  struct stat info;
  if (stat(folder.toLocal8Bit().constData(), &info) != 0) return 0;
  QString uuid = filesystemUuid(info.st_dev);
  // A serial of 0, from a missing UUID or one whose first eight digits are zero, falls back to the
  // kernel's filesystem id.
  uint32_t serial = uuid.isEmpty() ? 0 : serialOfUuid(uuid);
  if (serial == 0) serial = filesystemId(folder);
  return diskNumberOfSerial(serial);
}
