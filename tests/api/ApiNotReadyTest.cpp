// The library before any initialisation, called from C and from C++: every
// function answers its not-ready value and touches nothing. No network is
// needed: nothing here may start the library.
#include <gtest/gtest.h>

#include "TqApi/api/TqApi.h"
#include "api/TqApiFromC.h"

namespace {

TEST(ApiNotReadyTest, CallsFromCAnswerNotReady) {
  EXPECT_EQ(TqApiCNotReadyFailures(), 0u);
}

TEST(ApiNotReadyTest, ByHandleAndUtilityCalls) {
  tTqHandle handle = reinterpret_cast<tTqHandle>(0x10);
  uint32_t value = 0;
  EXPECT_EQ(TqAttrUint32Get(handle, "Width", &value), TqErrState);
  EXPECT_EQ(TqAttrExists(handle, "Width"), TqErrState);
  EXPECT_EQ(TqCaptureStart(handle), TqErrState);
  EXPECT_EQ(TqCameraClose(handle), TqErrState);
  EXPECT_EQ(BldrErase(handle, 0, 0), TqErrState);
  tTqCameraListEntry entry;
  EXPECT_EQ(TqCameraInfoByAddr(0x0101FEA9, &entry, nullptr), TqErrState);
  EXPECT_EQ(TqCameraForceIP("02:54:51:00:00:01", 0, 0, 0), TqErrState);

  // The colour utility needs no library: a 2x2 RGGB cell spreads to every
  // pixel of each plane.
  uint8_t bayer[4] = {10, 20, 30, 40};  // R G / G B
  tTqFrame frame{};
  frame.imageBuffer = bayer;
  frame.imageBufferSize = sizeof bayer;
  frame.width = 2;
  frame.height = 2;
  uint8_t red[4], green[4], blue[4];
  TqUtilityColorInterpolate(&frame, red, green, blue, 0, 0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(red[i], 10);
    EXPECT_EQ(green[i], 20);
    EXPECT_EQ(blue[i], 40);
  }
}

}  // namespace
