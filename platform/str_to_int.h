// The desktop framework's strict text-to-integer conversion.
//
// The clinic's programs read numbers typed into fields (and the hour and
// minute of a typed time) with this conversion. It is stricter than
// strtol: the whole text must be the number.
#pragma once

#include <string_view>

// Converts `text` to an int32 the framework's way and returns true, or
// returns false and leaves `value` alone. Accepted: leading blanks (' '
// only), an optional "+" or "-", then either decimal digits or a hexadecimal
// number introduced by "$", "x", "X", "0x" or "0X". Nothing may follow the
// digits, not even a blank, and at least one digit is needed. A decimal
// number must fit in int32; a hexadecimal one may use all 32 bits and is
// read as two's complement ("$FFFFFFFF" is -1).
bool TryStrToInt(std::string_view text, int& value);
