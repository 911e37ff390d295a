// The colour codes the label layouts store: 0x00BBGGRR for a plain colour,
// or 0x80000000 + index for one of the desktop's system colours (button
// face, window, window text...), and their mapping to QColor.
//
// Thread-safety: pure functions.
#pragma once

#include <QColor>
#include <cstdint>

inline constexpr int32_t colorWindowText = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t colorWindow = static_cast<int32_t>(0x80000005u);
inline constexpr int32_t colorButtonFace = static_cast<int32_t>(0x8000000Fu);
inline constexpr int32_t colorBlack = 0x000000;
inline constexpr int32_t colorWhite = 0xFFFFFF;

// The colour a code stands for; system colours take the classic desktop
// values (an unknown system index shows as the button face).
QColor colorFromCode(int32_t code);

// The plain colour code of `color` (0x00BBGGRR).
int32_t colorCode(const QColor& color);
