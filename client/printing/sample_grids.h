// Sample grids for the printing windows' screenshots, tests and benchmark:
// a drug list as the list screen shows it (hidden id column, Chinese
// names, quantities).
#pragma once

#include "client/printing/print_grid.h"

// A drug list of `rows` data rows under its title row.
PrintGrid sampleDrugGrid(int rows);
