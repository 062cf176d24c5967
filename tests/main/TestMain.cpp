// GoogleTest's entry point for the test programs without widgets: skipped
// tests show in the exit status (main/TestExit.h).
#include <gtest/gtest.h>

#include "main/TestExit.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return TarnwickTestExit(RUN_ALL_TESTS());
}
