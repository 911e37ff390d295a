// Sample grids for the printing windows' screenshots, tests and benchmark:
// a drug list with a hidden column (width 0) before what it shows (Chinese
// names, quantities).
#pragma once

#include "client/printing/print_grid.h"

// A drug list of `rows` data rows under its title row.
PrintGrid sampleDrugGrid(int rows);
