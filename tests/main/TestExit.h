// The exit status of a test program, as CTest reads it. GoogleTest exits 0
// when a test skipped itself (no root, no Xvfb, no nft tool), and CTest would
// show the program as passed; a skip pattern on the output instead would hide
// a failure next to the skip. So: a failure fails, else any skipped test
// makes the program exit with TARNWICK_SKIP_EXIT, which CTest shows as
// skipped (SKIP_RETURN_CODE, tests/CMakeLists.txt).
#pragma once

#include <gtest/gtest.h>

inline int TarnwickTestExit(int allTestsResult) {
  if (allTestsResult != 0) return allTestsResult;
  return ::testing::UnitTest::GetInstance()->skipped_test_count() > 0 ? TARNWICK_SKIP_EXIT : 0;
}
