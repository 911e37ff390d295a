// The papers of the print preview's paper list and the reading of the
// size edits.
#pragma once

#include <QSizeF>
#include <QString>
#include <QStringList>

#include "client/shell/number_parsing.h"

// The items of the paper list, in order; the last, "自定", is the custom
// size typed in the height and width edits.
QStringList paperNames();
constexpr int kA4Paper = 1;
constexpr int kCustomPaper = 8;

// The portrait size in millimetres of paper `index` (0 to 7); the custom
// item has none (an empty size).
QSizeF paperSize(int index);

// A millimetre text as the size edits hold it, read as every typed number
// of the client is (textToFloat). False when it is not a number.
bool readMillimetres(const QString& text, double& value);

// The shortest decimal text of a size: 210, 148.5, 175.768.
QString millimetreText(double value);

// True when two sizes differ by less than 0.01 mm.
inline bool sameSize(double a, double b) { return sameAmount(a, b); }
