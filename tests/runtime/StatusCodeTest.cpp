// Internal statuses as public results (TqResultFromStatus), the POSIX error
// table, status names and the public records' layout.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "TqApi/api/TqApi.h"
#include "TqApi/runtime/StatusCode.h"
#include "runtime/TqApiRecordsC.h"

namespace {

// Small codes such as 0, 1, 17, 21, 500 and 999 come back unchanged, so the public constants
// listed beside them must equal those numbers. The named internal statuses collapse onto a few
// public results. Anything not otherwise listed, including 1005 and the largest uint32_t, ends as
// TqErrInternal.
TEST(RuleM, MapsInternalStatusesToPublicResults) {
  struct Case {
    StatusCode status;
    uint32_t result;
  } cases[] = {
      {0, TqOk},
      {1, TqErrDevice},
      {17, TqErrTimeout},
      {21, TqErrNotAvailable},
      {500, 500},  // public codes without a name pass unchanged too
      {999, 999},
      {StatusNotSupported, TqErrNotAvailable},
      {StatusAlreadyActive, TqErrInternal},
      {StatusUnexpected, TqErrInternal},
      {StatusNoResources, TqErrNoResources},
      {StatusPlatformFailure, TqErrInternal},
      {1005, TqErrInternal},
      {StatusEmpty, TqErrInternal},
      {StatusSizeOutOfRange, TqErrInternal},
      {StatusConnectionReset, TqErrInternal},
      {StatusNetworkFailure, TqErrNoResources},
      {StatusNoMore, TqErrInternal},
      {StatusNoStream, TqErrInternal},
      {4294967295u, TqErrInternal},
  };
  // Streaming the status names the failing row, since the loop gives no index.
  for (const Case& c : cases) EXPECT_EQ(TqResultFromStatus(c.status), c.result) << c.status;
  // Compiling this line proves TqResultFromStatus is constexpr. The same 21 is what
  // TqApiResultFromC must return for TqErrNotAvailable.
  static_assert(TqResultFromStatus(1000) == 21, "usable in constant expressions");
}

// Several errno values share one status, for example EINVAL and EFAULT both give StatusArgument.
// Values outside the table, including ETIMEDOUT, EXDEV and a negative number, fall to
// StatusPlatformFailure.
TEST(StatusFromErrno, FollowsTheSystemErrorTable) {
  struct Case {
    int error;
    StatusCode status;
  } cases[] = {
      {0, StatusOk},
      {ENOMEM, StatusNoResources},
      {EINVAL, StatusArgument},
      {EFAULT, StatusArgument},
      {EACCES, StatusNoContact},
      {EPERM, StatusNoContact},
      {ENOENT, StatusNoDevice},
      {EBUSY, StatusInUse},
      {EIO, StatusInternal},
      {ECANCELED, StatusAborted},
      {EAGAIN, StatusResources},
      {EMFILE, StatusResources},
      {ETIMEDOUT, StatusPlatformFailure},  // unlisted
      {EXDEV, StatusPlatformFailure},
      {-1, StatusPlatformFailure},
  };
  for (const Case& c : cases) EXPECT_EQ(StatusFromErrno(c.error), c.status) << c.error;
}

// Values with no constant, here 1005 and 9, yield the text "StatusUnknown" rather than a null
// pointer or a number.
TEST(StatusCodeName, NamesEveryConstantAndOnlyThose) {
  EXPECT_STREQ(StatusCodeName(StatusOk), "StatusOk");
  EXPECT_STREQ(StatusCodeName(StatusTimeout), "StatusTimeout");
  EXPECT_STREQ(StatusCodeName(StatusNoStream), "StatusNoStream");
  EXPECT_STREQ(StatusCodeName(1005), "StatusUnknown");
  EXPECT_STREQ(StatusCodeName(9), "StatusUnknown");
}

// The sizes are taken by the C compiler in TqApiRecordsC.c, in that file's index order: five
// record sizes, then three field offsets. Loader config is 256 = 64 words × 4 bytes. The offset of
// variantPartVersion is 48 = word 12 × 4.
TEST(PublicRecords, CAndCxxAgreeOnTheLayout) {
  size_t fromC[TQ_RECORD_COUNT] = {};
  TqApiRecordSizesFromC(fromC);
  EXPECT_EQ(fromC[0], 88u);
  EXPECT_EQ(fromC[1], 180u);
  EXPECT_EQ(fromC[2], 256u);
  EXPECT_EQ(fromC[3], 192u);
  EXPECT_EQ(fromC[4], 64u);
  EXPECT_EQ(fromC[5], offsetof(tTqCameraListEntry, displayName));
  EXPECT_EQ(fromC[6], 48u);
  EXPECT_EQ(fromC[7], 156u);
  // This checks that the C compiler gives TqErrNotAvailable the same value as C++.
  EXPECT_EQ(TqApiResultFromC(), 21u);
}

TEST(PublicRecords, LoaderConfigFieldsSitOnTheirWords) {
  // The block arrives as 64 words; the named fields must land on words
  // 1, 3, 4, 5, 7, 10, 11 and 12.
  uint32_t words[64];
  // Word i holds 1000 + i, so a field reading 1007 sits on word 7.
  for (uint32_t i = 0; i < 64; ++i) words[i] = 1000 + i;
  tTqLoaderConfig config;
  // sizeof config is the whole 256-byte block, so every word is copied.
  std::memcpy(&config, words, sizeof config);
  EXPECT_EQ(config.configVersion, 1001u);
  EXPECT_EQ(config.basePartClass, 1003u);
  EXPECT_EQ(config.basePartNumber, 1004u);
  EXPECT_EQ(config.basePartVersion, 1005u);
  EXPECT_EQ(config.serialNumber, 1007u);
  EXPECT_EQ(config.variantPartClass, 1010u);
  EXPECT_EQ(config.variantPartNumber, 1011u);
  EXPECT_EQ(config.variantPartVersion, 1012u);
  // Index 50 of words13To63 is word 63, so the array reaches the block's end.
  EXPECT_EQ(config.words13To63[50], 1063u);
}

}  // namespace
