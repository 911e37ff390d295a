// Colour codes of the stored layouts <-> QColor.
#include "client/printing/label_layout_colors.h"

namespace {

bool isSystemColor(int32_t code) { return (static_cast<uint32_t>(code) & 0xFF000000u) == 0x80000000u; }

// The classic values of the desktop's system colours, by index.
QColor systemColor(int index) {
  switch (index) {
    case 5: return QColor(0xFF, 0xFF, 0xFF);   // window
    case 8: return QColor(0x00, 0x00, 0x00);   // window text
    case 9: return QColor(0xFF, 0xFF, 0xFF);   // caption text
    case 13: return QColor(0x00, 0x78, 0xD7);  // highlight
    case 14: return QColor(0xFF, 0xFF, 0xFF);  // highlight text
    case 16: return QColor(0xA0, 0xA0, 0xA0);  // button shadow
    case 17: return QColor(0x6D, 0x6D, 0x6D);  // grey text
    case 18: return QColor(0x00, 0x00, 0x00);  // button text
    case 20: return QColor(0xFF, 0xFF, 0xFF);  // button highlight
    case 23: return QColor(0x00, 0x00, 0x00);  // tooltip text
    case 24: return QColor(0xFF, 0xFF, 0xE1);  // tooltip background
    default: return QColor(0xF0, 0xF0, 0xF0);  // button face and the rest
  }
}

}  // namespace

QColor colorFromCode(int32_t code) {
  if (isSystemColor(code)) return systemColor(code & 0xFF);
  uint32_t bgr = static_cast<uint32_t>(code) & 0xFFFFFFu;
  return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF);
}

int32_t colorCode(const QColor& color) {
  return static_cast<int32_t>(color.red() | (color.green() << 8) | (color.blue() << 16));
}
