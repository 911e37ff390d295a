// The permission masks of the staff accounts. Bit i of an `Employee`
// permission word is tested as word AND PermissionBit[i]. One table serves
// both programs: the client's main window gates its screens with it and
// its employee editor builds the words with it; the server enforces the
// same rights (staff_rights.h). Bits 0-6 name the screens; the first-start
// administrator has all 17 bits in all four words.
#pragma once

#include <stdint.h>

// The screens the bits stand for, in bit order.
enum PermissionScreen : int {
  pbPatient = 0,
  pbDrug = 1,
  pbIll = 2,
  pbBooking = 3,
  pbChecking = 4,
  pbEmployee = 5,
  pbReport = 6,
};

constexpr int permissionBitCount = 17;

// Entry i is 1 shifted left by i.
inline constexpr int32_t PermissionBit[permissionBitCount] = {
    1 << 0,  1 << 1,  1 << 2,  1 << 3,  1 << 4,  1 << 5,  1 << 6,  1 << 7,  1 << 8,
    1 << 9,  1 << 10, 1 << 11, 1 << 12, 1 << 13, 1 << 14, 1 << 15, 1 << 16};

// True when bit `bit` (0 to 16) is set in the permission word.
constexpr bool hasPermission(int32_t word, int bit) { return (word & PermissionBit[bit]) != 0; }
