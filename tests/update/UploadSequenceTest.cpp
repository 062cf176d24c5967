// The upload sequence on a scripted library: the exact calls for a camera
// with and without a Uc clear, the failure table (every failing call, the
// three result kinds), a camera that cannot be opened, and the stage texts
// and bar positions a watcher shows.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/CatalogueBlobs.h"
#include "update/CUploadSequence.h"
#include "update/FakeDeviceLibrary.h"

namespace {

using tStatus = CUploadSequence::tStatus;

class UploadSequenceTest : public ::testing::Test {
 protected:
  UploadSequenceTest() {
    const blobs::Bytes blob = blobs::ValidBundle(2, {blobs::Part(2, 2152, 'A')});
    catalogue = CFirmwareCatalogue::Read(blob.data(), blob.size());
    bundle = &catalogue[0];
    uc = std::to_string(bundle->UcImageSize());
    fpga = std::to_string(bundle->FpgaImageSize());
  }

  tStatus Run(bool clearUcFirst = false) {
    data = CUploadSequence::tUploadData{};
    data.uniqueId = 7;
    data.bundle = bundle;
    data.clearUcFirst = clearUcFirst;
    CUploadSequence::Run(library, data);
    EXPECT_EQ(data.Stage(), CUploadSequence::StageFinished);
    return data.Status();
  }

  // The calls of a whole successful upload without a Uc clear.
  std::vector<std::string> FullSequence() const {
    return {"open 7",         "erase 0 1024",       "erase " + uc + " 0",
            "writeUc " + uc,  "erase 0 " + fpga,    "writeFpga " + fpga,
            "verifyUc " + uc, "verifyFpga " + fpga, "close"};
  }

  CFirmwareCatalogue catalogue;
  const CFirmwareBundle* bundle = nullptr;
  std::string uc, fpga;
  FakeDeviceLibrary library;
  CUploadSequence::tUploadData data;
};

TEST_F(UploadSequenceTest, SuccessfulUploadMakesEveryCallInOrderAndCloses) {
  EXPECT_EQ(Run(), tStatus::Success);
  EXPECT_EQ(library.Calls(), FullSequence());
}

TEST_F(UploadSequenceTest, FirstCallAfterOpenDependsOnClearUcFirst) {
  EXPECT_EQ(Run(true), tStatus::Success);
  std::vector<std::string> expected = FullSequence();
  expected.insert(expected.begin() + 1, "writeUc 524288 zeros");
  EXPECT_EQ(library.Calls(), expected);

  library.ClearCalls();
  Run(false);
  ASSERT_GE(library.Calls().size(), 2u);
  EXPECT_EQ(library.Calls()[1], "erase 0 1024");
}

TEST_F(UploadSequenceTest, CameraThatCannotBeOpenedIsMissingAndNotClosed) {
  library.openResult = TqErrNoContact;
  EXPECT_EQ(Run(), tStatus::CameraMissing);
  EXPECT_EQ(library.Calls(), std::vector<std::string>{"open 7"});
}

// Every operation after the open fails in turn with each kind of result:
// the status follows the failure table, the rest is skipped, close follows.
TEST_F(UploadSequenceTest, FailureTable) {
  struct Row {
    int operation;  // index among the operations after the open (with Uc clear)
    const char* call;
    tStatus aborted, rejected, other;
  };
  const Row rows[] = {
      {0, "writeUc 524288 zeros", tStatus::Aborted, tStatus::LoadFailed, tStatus::LoadFailed},
      {1, "erase 0 1024", tStatus::LoadFailed, tStatus::LoadFailed, tStatus::LoadFailed},
      {2, "erase (uc) 0", tStatus::LoadFailed, tStatus::LoadFailed, tStatus::LoadFailed},
      {3, "writeUc", tStatus::Aborted, tStatus::LoadFailed, tStatus::LoadFailed},
      {4, "erase 0 (fpga)", tStatus::LoadFailed, tStatus::LoadFailed, tStatus::LoadFailed},
      {5, "writeFpga", tStatus::Aborted, tStatus::LoadFailed, tStatus::LoadFailed},
      {6, "verifyUc", tStatus::Aborted, tStatus::VerifyFailed, tStatus::LoadFailed},
      {7, "verifyFpga", tStatus::Aborted, tStatus::VerifyFailed, tStatus::LoadFailed},
  };
  for (const Row& row : rows) {
    for (auto [result, expected] : {std::pair{tTqResult(TqErrAborted), row.aborted},
                                    std::pair{tTqResult(TqErrRejected), row.rejected},
                                    std::pair{tTqResult(TqErrNoContact), row.other},
                                    std::pair{tTqResult(TqErrTimeout), row.other}}) {
      SCOPED_TRACE(std::string(row.call) + " answering " + std::to_string(result));
      library.ClearCalls();
      library.operationResults = {{row.operation, result}};
      EXPECT_EQ(Run(true), expected);
      const auto calls = library.Calls();
      // open, the operations up to the failing one, close: nothing after it.
      ASSERT_EQ(calls.size(), size_t(row.operation) + 3);
      EXPECT_EQ(calls.back(), "close");
    }
  }
}

TEST_F(UploadSequenceTest, CancelCellStopsTheTransferAsAborted) {
  library.onTransfer = [this](int32_t*) { data.RequestCancel(); };
  EXPECT_EQ(Run(), tStatus::Aborted);
  EXPECT_EQ(library.Calls().back(), "close");
  EXPECT_EQ(CUploadSequence::StatusText(tStatus::Aborted),
            std::string("Aborted by user.  The camera's firmware is likely corrupt."));
}

TEST_F(UploadSequenceTest, ProgressRestartsForEachLoadingStage) {
  // Each transfer sees the cell as the sequence left it: 0 at the start of
  // the Uc and FPGA loads.
  std::vector<std::pair<int32_t, int32_t>> seen;  // stage, progress at transfer start
  library.onTransfer = [&](int32_t* progress) { seen.emplace_back(data.Stage(), *progress); };
  Run();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], (std::pair<int32_t, int32_t>{CUploadSequence::StageLoadingUc, 0}));
  EXPECT_EQ(seen[1], (std::pair<int32_t, int32_t>{CUploadSequence::StageLoadingFpga, 0}));
  EXPECT_EQ(seen[2].first, CUploadSequence::StageVerifyingUc);
  EXPECT_EQ(seen[3].first, CUploadSequence::StageVerifyingFpga);
}

TEST(UploadStageTest, TextsAndBarPositions) {
  struct Row {
    int32_t stage, progress;
    const char* text;
    int32_t bar;
  };
  const Row rows[] = {
      {0, 50, "Starting firmware upload...", 0},
      {1, 0, "Erasing old firmware...", 0},
      {1, 99, "Erasing old firmware...", 33},
      {2, 0, "Loading...", 33},
      {2, 99, "Loading...", 49},
      {3, 0, "Loading...", 50},
      {3, 99, "Loading...", 66},
      {4, 0, "Verifying...", 67},
      {4, 99, "Verifying...", 83},
      {5, 0, "Verifying...", 83},
      {5, 99, "Verifying...", 99},
      {6, 42, "Success.  New firmware is loaded.", 100},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("stage " + std::to_string(row.stage) + " progress " +
                 std::to_string(row.progress));
    EXPECT_EQ(CUploadSequence::StageText(row.stage, tStatus::Success), row.text);
    EXPECT_EQ(CUploadSequence::BarPosition(row.stage, row.progress), row.bar);
  }
  EXPECT_EQ(CUploadSequence::StageText(6, tStatus::CameraMissing),
            "Failure.  Camera is missing.  Firmware not loaded.");
  EXPECT_EQ(CUploadSequence::StageText(6, tStatus::LoadFailed),
            "Failure during load.  The camera's firmware is likely corrupt.");
  EXPECT_EQ(CUploadSequence::StageText(6, tStatus::VerifyFailed),
            "Failure during verify.  The camera's firmware is likely corrupt.");
}

// The watcher sees the result only together with the finished stage: a
// worker thread and a polling thread, as the page's timer polls.
TEST_F(UploadSequenceTest, WatcherReadsStatusAfterFinishedStage) {
  library.operationResults = {{5, TqErrRejected}};  // verifyUc without a Uc clear
  data = CUploadSequence::tUploadData{};
  data.uniqueId = 7;
  data.bundle = bundle;
  CUploadWorker worker;
  worker.Start(library, data);
  while (data.Stage() != CUploadSequence::StageFinished) std::this_thread::yield();
  EXPECT_EQ(data.Status(), tStatus::VerifyFailed);
  worker.Join();
  EXPECT_FALSE(worker.Running());
}

}  // namespace
