// The workstation's disk number: what the login sends so that the server
// can tie an employee to one workstation (`Employee.hdsn`), and what the
// server setup dialog shows.
//
// It is the volume serial number of the filesystem that holds a folder,
// taken as a signed 32-bit value and made non-negative: a negative serial
// is negated, so two serials that differ only in sign give the same
// number. The serial is the first 32 bits of the filesystem's UUID (from
// libblkid; a FAT volume's UUID is its serial), or, for a filesystem
// without one (tmpfs, overlay), the filesystem id the kernel reports,
// which stays the same while the filesystem is mounted.
//
// Thread-safety: safe from any thread.
#pragma once

#include <stdint.h>

#include <QString>

// The disk number of the filesystem that holds `folder`; 0 when nothing
// can be learnt about it.
int32_t diskNumber(const QString& folder);

// The disk number of a volume serial: its absolute value as int32
// (0x80000000, whose negation does not fit, gives 0x7FFFFFFF).
int32_t diskNumberOfSerial(uint32_t serial);

// The serial a UUID text gives: its first eight hexadecimal digits ("-"
// skipped), e.g. "1A2B-3C4D" -> 0x1A2B3C4D; 0 when there are none.
uint32_t serialOfUuid(const QString& uuid);
