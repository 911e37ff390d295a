// A grid whose last column takes the room the other columns leave, on
// screen, while that column keeps a width of its own: the width the
// column width store keeps and printing starts from. (Stretched, the last
// column would otherwise store the grid's width, and a list would print
// landscape only because the window is wide.)
//
//   fillWithLastColumn(header)  the header's last section stretches to the
//                               viewport's right edge from now on; a width
//                               given to it later (resizeSection) is its
//                               own width.
//   ownSectionSizes(header)     every section's width, a stretched last
//                               section with its own width.
//
// Thread-safety: GUI thread only.
#pragma once

#include <vector>

class QHeaderView;

void fillWithLastColumn(QHeaderView& header);
std::vector<int> ownSectionSizes(QHeaderView& header);
