// The main of every test program: runs a child routine when the program was
// started as a child of a cross-process test, else the tests.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
  int childExit = halvenor_test::runChildIfRequested(argc, argv);
  if (childExit >= 0) return childExit;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
