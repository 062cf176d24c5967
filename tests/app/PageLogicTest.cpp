// The contents and upload pages' logic on a scripted library and a
// recording sheet: contents rows built once, the upload run's order,
// buttons, texts and bar.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/RecordingSheet.h"
#include "app/pages/CPackingListLogic.h"
#include "app/pages/CUploadLogic.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/CatalogueBlobs.h"
#include "update/FakeDeviceLibrary.h"

namespace {

// These are the flags compared against sheet.buttons, the last value passed to SetWizardButtons or
// derived by SetFinishText.
constexpr uint32_t Back = CWizardSheet::ButtonBack;
constexpr uint32_t Next = CWizardSheet::ButtonNext;
constexpr uint32_t Finish = CWizardSheet::ButtonFinish;

// Parses a blob built by the blobs helpers into a catalogue.
CFirmwareCatalogue Catalogue(const blobs::Bytes& blob) {
  return CFirmwareCatalogue::Read(blob.data(), blob.size());
}

// The log lists parts in catalogue order (bundle 0's two parts, then bundle 1's), each as model
// name, part text and version text; an empty model name appears as 'n/a'.
TEST(PackingListLogicTest, RowsAndLogLinesOnceInCatalogueOrder) {
  blobs::Bytes blob = blobs::ValidBundle(
      2, {blobs::Part(2, 2152, 'A', 0, "VG-1520M"), blobs::Part(3584, 42, 0, 0, "")},
      {1, 54, 19654});
  blobs::Append(blob,
                blobs::ValidBundle(1, {blobs::Part(2, 2000, 'A', 0, "VG-0200M")}, {20042, 1, 0}));
  const CFirmwareCatalogue catalogue = Catalogue(blob);
  RecordingSheet sheet;
  CPackingListLogic logic(sheet, catalogue);
  // Only the first activation returns true; it also leaves both Back and Next set.
  EXPECT_TRUE(logic.OnSetActive());
  EXPECT_EQ(sheet.buttons, Back | Next);
  EXPECT_EQ(sheet.NewLogText(),
            "Packing list page activated.\n"
            "  Content of firmware bundles:\n"
            "    'VG-1520M', '02-2152A', '1.54.19654'\n"
            "    'n/a', 'E0000042', '1.54.19654'\n"
            "    'VG-0200M', '02-2000A', 'PART 02-0042A'\n");
  // The list sorts by model name.
  ASSERT_EQ(logic.Rows().size(), 3u);
  // Rows sort by model name in byte order, so "VG-0200M" < "VG-1520M" < "n/a", because capitals
  // sort before lower case.
  EXPECT_EQ(logic.Rows()[0].modelName, "VG-0200M");
  EXPECT_EQ(logic.Rows()[1].modelName, "VG-1520M");
  EXPECT_EQ(logic.Rows()[2].modelName, "n/a");

  // Coming back: only the activation line, no second set of rows.
  EXPECT_FALSE(logic.OnSetActive());
  // A second activation logs only its heading and does not append the rows again.
  EXPECT_EQ(sheet.NewLogText(), "Packing list page activated.\n");
  EXPECT_EQ(logic.Rows().size(), 3u);
}

// A default-built catalogue gives no rows, yet both heading lines are still logged.
TEST(PackingListLogicTest, EmptyCatalogueGivesHeadingOnly) {
  const CFirmwareCatalogue catalogue;
  RecordingSheet sheet;
  CPackingListLogic logic(sheet, catalogue);
  logic.OnSetActive();
  EXPECT_TRUE(logic.Rows().empty());
  EXPECT_EQ(sheet.NewLogText(), "Packing list page activated.\n  Content of firmware bundles:\n");
}

class UploadLogicTest : public ::testing::Test {
 protected:
  // One bundle, three selected cameras whose serial texts are out of id order; only camera 2 asks
  // for its Uc flash to be cleared first.
  UploadLogicTest()
      : catalogue(Catalogue(blobs::ValidBundle(2, {blobs::Part(2, 2152, 'A')}))),
        logic(sheet, library) {
    // Serial texts out of id order: the rows follow the texts.
    sheet.selection[1] = {"02-2152A-00300", &catalogue[0], false};
    sheet.selection[2] = {"02-2152A-00100", &catalogue[0], true};
    sheet.selection[3] = {"02-2152A-00200", &catalogue[0], false};
    sheet.buttons = Back | Next;  // as the camera page leaves them
  }

  // Runs the timer until the run ends, with a generous bound.
  void RunToEnd() {
    // OnTimer returns true while the run goes on. The loop polls about once a millisecond, and
    // after 30 seconds the assertion fails and returns from RunToEnd.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (logic.OnTimer()) {
      ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the run did not end";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  FakeDeviceLibrary library;
  RecordingSheet sheet;
  CFirmwareCatalogue catalogue;
  CUploadLogic logic;
};

// SetFinishText keeps the Back bit and adds Finish. Rows sort by serial text: 00100 (id 2), 00200
// (id 3), 00300 (id 1).
TEST_F(UploadLogicTest, ActivationShowsQuitAndRowsSortedBySerialText) {
  logic.OnSetActive();
  EXPECT_EQ(sheet.NewLogText(), "Upload page activated.");
  EXPECT_EQ(sheet.finishText, "Quit");
  EXPECT_TRUE(sheet.backShown);
  EXPECT_EQ(sheet.buttons, Back | Finish) << "Back keeps the camera page's state";
  ASSERT_EQ(logic.Rows().size(), 3u);
  EXPECT_EQ(logic.Rows()[0].uniqueId, 2u);
  EXPECT_EQ(logic.Rows()[1].uniqueId, 3u);
  EXPECT_EQ(logic.Rows()[2].uniqueId, 1u);
  for (const auto& row : logic.Rows()) EXPECT_EQ(row.status, "Not started.");
  // A new selection after going back rebuilds the rows.
  sheet.selection.erase(3);
  logic.OnSetActive();
  EXPECT_EQ(logic.Rows().size(), 2u);
}

// While the run goes on, every wizard button, Cancel and Close are off, and capture is switched
// off before the first camera is opened. After the run only Finish is set and the bar reads 100.
TEST_F(UploadLogicTest, RunLoadsOneCameraAfterAnotherWithButtonsLocked) {
  logic.OnSetActive();
  library.operationResults = {{0, TqOk}};
  ASSERT_TRUE(logic.ClickUpload());
  EXPECT_EQ(sheet.buttons, 0u);
  EXPECT_FALSE(sheet.cancelEnabled);
  EXPECT_FALSE(sheet.closeEnabled);
  EXPECT_TRUE(logic.Running());
  EXPECT_EQ(library.Calls().front(), "capture 0") << "capture goes off before any camera opens";
  RunToEnd();
  EXPECT_EQ(logic.State(), CUploadLogic::tState::Finished);
  EXPECT_EQ(sheet.buttons, Finish) << "only Finish once the run has ended";
  EXPECT_TRUE(sheet.cancelEnabled);
  EXPECT_TRUE(sheet.closeEnabled);
  EXPECT_EQ(logic.BarPosition(), 100);
  for (const auto& row : logic.Rows()) EXPECT_EQ(row.status, "Success.  New firmware is loaded.");
  // Three workers, strictly one after another, in row order: each camera is
  // closed before the next one is opened.
  std::vector<std::string> order;
  for (const auto& call : library.Calls())
    if (call.rfind("open", 0) == 0 || call == "close") order.push_back(call);
  EXPECT_EQ(order,
            (std::vector<std::string>{"open 2", "close", "open 3", "close", "open 1", "close"}));
  EXPECT_FALSE(logic.ClickUpload()) << "one run per wizard";
}

// Every open fails, yet each of the three rows still gets its own failure text, so the run does
// not stop at the first camera.
TEST_F(UploadLogicTest, FailedCameraDoesNotStopTheRun) {
  logic.OnSetActive();
  library.openResult = TqErrNoContact;
  logic.ClickUpload();
  RunToEnd();
  for (const auto& row : logic.Rows())
    EXPECT_EQ(row.status, "Failure.  Camera is missing.  Firmware not loaded.");
}

// The hook acts on its first call only, because exchange returns the earlier value. It writes 60
// through atomic_ref because the test thread reads the same progress value, then holds the worker
// until the test has looked.
TEST_F(UploadLogicTest, TimerShowsTheStageAndBarOfTheCurrentCamera) {
  logic.OnSetActive();
  // The worker waits inside its first image write until the test has looked.
  std::atomic<bool> looked{false}, inside{false};
  library.onTransfer = [&](int32_t* progress) {
    if (inside.exchange(true)) return;
    std::atomic_ref<int32_t>(*progress).store(60);
    while (!looked) std::this_thread::yield();
  };
  sheet.selection.erase(1);
  sheet.selection.erase(3);
  sheet.selection[2].clearUcFirst = false;
  logic.OnSetActive();
  logic.ClickUpload();
  // The selection is cut to camera 2 and re-activated, which leaves one row. Right after the click
  // the row's text is emptied and the bar is at 0.
  EXPECT_EQ(logic.Rows()[0].status, "") << "emptied when the camera starts";
  EXPECT_EQ(logic.BarPosition(), 0);
  while (!inside) std::this_thread::yield();
  EXPECT_TRUE(logic.OnTimer());
  EXPECT_EQ(logic.Rows()[0].status, "Loading...");
  // With 60 written, the bar is expected at 60 / 6 + 33 = 43.
  EXPECT_EQ(logic.BarPosition(), 60 / 6 + 33);
  looked = true;
  RunToEnd();
  EXPECT_EQ(logic.Rows()[0].status, "Success.  New firmware is loaded.");
}

}  // namespace
