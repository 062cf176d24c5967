// The camera page's logic on a scripted library: matching once per camera,
// the status texts, grey rows that refuse ticks, cameras that vanish and
// return, the three-state "Select all cameras", recovery mode, the selection
// handed on, and the exact log of a refresh.
#include <gtest/gtest.h>

#include "app/RecordingSheet.h"
#include "app/pages/CCameraListLogic.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/CatalogueBlobs.h"
#include "update/FakeDeviceLibrary.h"

namespace {

using tCheck = CCameraListLogic::tCheck;
// Back and Next are the flag values the logic hands to SetWizardButtons; the tests compare
// sheet.buttons, which holds the last flags set, against their combinations.
constexpr uint32_t Back = CWizardSheet::ButtonBack;
constexpr uint32_t Next = CWizardSheet::ButtonNext;

// Bundle 0 (1.54.19654): base 02-2152A and variant part 50-20420A.
// Bundle 1 (1.46.17208): base 02-2000A, a part whose Uc flash is cleared first.
CFirmwareCatalogue TestCatalogue() {
  // Read parses the whole appended blob, so catalogue[0] and catalogue[1] are the bundles in the
  // order they were appended; the selection test compares the bundle pointers it hands on against
  // these addresses.
  blobs::Bytes blob = blobs::ValidBundle(
      2, {blobs::Part(2, 2152, 'A'), blobs::Part(50, 20420, 'A', 1)}, {1, 54, 19654});
  blobs::Append(blob, blobs::ValidBundle(2, {blobs::Part(2, 2000, 'A')}, {1, 46, 17208}));
  return CFirmwareCatalogue::Read(blob.data(), blob.size());
}

class CameraListLogicTest : public ::testing::Test {
 protected:
  // Members are built in declaration order (library, sheet, catalogue, logic), so all three
  // references logic takes exist before it is built. Camera 1's base part matches bundle 0, camera
  // 2's matches bundle 1, and camera 3's matches neither.
  CameraListLogicTest() : catalogue(TestCatalogue()), logic(sheet, library, catalogue) {
    library.configs[1] = FakeDeviceLibrary::Config(2, 2152, 'A');
    library.configs[2] = FakeDeviceLibrary::Config(2, 2000, 'A');
    library.configs[3] = FakeDeviceLibrary::Config(2, 9999, 'A');  // no firmware
  }

  // Only the fake's device list changes here; the logic sees it at its next poll, from OnSetActive
  // or Refresh.
  void Show(std::vector<FakeDeviceLibrary::Device> devices) {
    library.devices = std::move(devices);
  }
  // Searches Rows() for the camera's row. On a missing id it records a non-fatal failure and
  // returns 0, so the test goes on but reads row 0.
  size_t Row(uint32_t id) const {
    for (size_t i = 0; i < logic.Rows().size(); ++i)
      if (logic.Rows()[i].uniqueId == id) return i;
    ADD_FAILURE() << "no row for camera " << id;
    return 0;
  }
  const std::string& Status(uint32_t id) const { return logic.Rows()[Row(id)].status; }
  bool Ticked(uint32_t id) const { return logic.Rows()[Row(id)].ticked; }
  // Counts the "config <id>" entries in the fake's call log, that is, how often the logic asked
  // for that camera's configuration.
  int ConfigRequests(uint32_t id) const {
    int n = 0;
    // The comparison yields a bool, which adds 0 or 1 to the count.
    for (const auto& call : library.Calls()) n += call == "config " + std::to_string(id);
    return n;
  }

  FakeDeviceLibrary library;
  RecordingSheet sheet;
  CFirmwareCatalogue catalogue;
  CCameraListLogic logic;
};

// Only the first activation refreshes at once: it builds the single row and sets Back alone
// because nothing is ticked. The second activation returns false and polls nothing, so camera 1's
// configuration is still requested exactly once.
TEST_F(CameraListLogicTest, FirstActivationRefreshesAndLaterOnesDoNot) {
  Show({{1, "02-2152A-00042"}});
  EXPECT_TRUE(logic.OnSetActive()) << "the page starts its timer";
  EXPECT_EQ(logic.Rows().size(), 1u);
  EXPECT_EQ(sheet.buttons, Back);
  EXPECT_FALSE(logic.OnSetActive());
  EXPECT_EQ(ConfigRequests(1), 1);
  // The poll asks for loaders first with room for 99, then for the rest.
  const auto calls = library.Calls();
  // Guards the two index reads below against a call log shorter than two entries.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "BldrCameraList 99");
  EXPECT_EQ(calls[1], "TqCameraList 100");
}

TEST_F(CameraListLogicTest, StatusTextsAndGreyRowsThatRefuseTicks) {
  // Camera 2's third field marks it as a loader entry, which is where its "Recovery mode." prefix
  // comes from. Camera 1 gets bundle 0's version, camera 2 gets bundle 1's, and camera 3 gets
  // none.
  Show({{2, "02-2000A-00043", true}, {1, "02-2152A-00042"}, {3, "02-9999A-00044"}});
  logic.OnSetActive();
  EXPECT_EQ(Status(1), "Ready to load firmware 1.54.19654.");
  EXPECT_EQ(Status(2), "Recovery mode.  Ready to load firmware 1.46.17208.");
  EXPECT_EQ(Status(3), "No firmware for this camera.");
  // Rows in order of first sight: the loader entries come first.
  EXPECT_EQ(logic.Rows()[0].uniqueId, 2u);

  // A row without firmware is not selectable. SetTicked refuses it and returns false, and
  // ClickSelectAll passes over it while it ticks the rows that are selectable.
  EXPECT_FALSE(logic.Selectable(Row(3)));
  EXPECT_FALSE(logic.SetTicked(Row(3), true)) << "a camera without firmware cannot be ticked";
  EXPECT_FALSE(Ticked(3));
  logic.ClickSelectAll();
  EXPECT_FALSE(Ticked(3)) << "not even by select all";
  EXPECT_TRUE(Ticked(1));
  EXPECT_TRUE(Ticked(2));
}

// The loader command reaches running cameras too, so the real library lists
// every running camera twice: both lists must have room for all of them.
TEST_F(CameraListLogicTest, ManyRunningCamerasListedTwiceAllShowAsCameras) {
  // Builds 90 ids, 100 to 189, each listed twice, once as a loader entry and once as a normal one:
  // 180 entries in all. Each list holds 90, which fits the 99 and 100 asked for in the first test.
  // The duplicates merge into 90 rows, each of which must carry the normal entry's text.
  std::vector<FakeDeviceLibrary::Device> devices;
  for (uint32_t id = 100; id < 190; ++id) {
    library.configs[id] = FakeDeviceLibrary::Config(2, 2152, 'A');
    devices.push_back({id, "02-2152A-" + std::to_string(id), true});
    devices.push_back({id, "02-2152A-" + std::to_string(id), false});
  }
  Show(devices);
  logic.OnSetActive();
  ASSERT_EQ(logic.Rows().size(), 90u);
  int recovery = 0;
  // Counts the rows whose status is anything other than bundle 0's ready text.
  for (uint32_t id = 100; id < 190; ++id) recovery += Status(id) != "Ready to load firmware 1.54.19654.";
  EXPECT_EQ(recovery, 0) << "running cameras shown as boot loaders";
}

// Next is set while at least one row is ticked. Tick 1 turns it on; tick 2 and then untick 1 leave
// one tick, so it stays on; untick 2 leaves none and turns it off.
TEST_F(CameraListLogicTest, NextFollowsTheTicks) {
  Show({{1, "02-2152A-00042"}, {2, "02-2000A-00043"}});
  logic.OnSetActive();
  EXPECT_EQ(sheet.buttons, Back);
  ASSERT_TRUE(logic.SetTicked(Row(1), true));
  EXPECT_EQ(sheet.buttons, Back | Next);
  ASSERT_TRUE(logic.SetTicked(Row(2), true));
  ASSERT_TRUE(logic.SetTicked(Row(1), false));
  EXPECT_EQ(sheet.buttons, Back | Next);
  ASSERT_TRUE(logic.SetTicked(Row(2), false));
  EXPECT_EQ(sheet.buttons, Back) << "disabled again with the last tick gone";
  // Coming back to the page keeps Next with a tick.
  logic.SetTicked(Row(2), true);
  // Resetting the recorded flags proves that the second activation sets Next again from the kept
  // tick, even though that activation does not refresh.
  sheet.buttons = 0;
  logic.OnSetActive();
  EXPECT_EQ(sheet.buttons, Back | Next);
}

// Select all moves Clear to Ticked, becomes Indeterminate once one row is unticked, and a click
// from Indeterminate goes to Clear. That clears every row and takes Next away.
TEST_F(CameraListLogicTest, SelectAllTurnsIndeterminateAndClearsEverything) {
  Show({{1, "02-2152A-00042"}, {2, "02-2000A-00043"}});
  logic.OnSetActive();
  logic.ClickSelectAll();
  EXPECT_EQ(logic.SelectAll(), tCheck::Ticked);
  logic.SetTicked(Row(1), false);
  EXPECT_EQ(logic.SelectAll(), tCheck::Indeterminate);
  EXPECT_TRUE(Ticked(2));
  logic.ClickSelectAll();
  EXPECT_EQ(logic.SelectAll(), tCheck::Clear);
  EXPECT_FALSE(Ticked(1));
  EXPECT_FALSE(Ticked(2));
  EXPECT_EQ(sheet.buttons, Back);
}

// With select all on, a refresh ticks newly seen cameras that have firmware (camera 2) and leaves
// those without (camera 3) clear.
TEST_F(CameraListLogicTest, NewCameraWithFirmwareIsTickedWhileSelectAllIsOn) {
  Show({{1, "02-2152A-00042"}});
  logic.OnSetActive();
  logic.ClickSelectAll();
  Show({{1, "02-2152A-00042"}, {2, "02-2000A-00043"}, {3, "02-9999A-00044"}});
  logic.Refresh();
  EXPECT_TRUE(Ticked(2));
  EXPECT_FALSE(Ticked(3));
  EXPECT_EQ(sheet.buttons, Back | Next);
}

// Camera 1 drops out of the list at a refresh: its row stays but shows "Unavailable", loses its
// tick and refuses ticks. Camera 2 is still ticked, so select all reads Indeterminate.
TEST_F(CameraListLogicTest, VanishedCameraIsUnavailableUntickedAndReturnsUnticked) {
  Show({{1, "02-2152A-00042"}, {2, "02-2000A-00043"}});
  logic.OnSetActive();
  logic.ClickSelectAll();
  Show({{2, "02-2000A-00043"}});
  logic.Refresh();
  EXPECT_EQ(Status(1), "Unavailable");
  EXPECT_FALSE(Ticked(1));
  EXPECT_FALSE(logic.Selectable(Row(1)));
  EXPECT_FALSE(logic.SetTicked(Row(1), true));
  EXPECT_EQ(logic.SelectAll(), tCheck::Indeterminate) << "a box went clear under select all";

  // When camera 1 reappears, its old row is reused and gets its text and selectability back but
  // not its tick. Its configuration is not requested a second time.
  Show({{1, "02-2152A-00042"}, {2, "02-2000A-00043"}});
  logic.Refresh();
  EXPECT_EQ(Status(1), "Ready to load firmware 1.54.19654.");
  EXPECT_FALSE(Ticked(1)) << "comes back unticked";
  EXPECT_TRUE(logic.Selectable(Row(1)));
  EXPECT_EQ(ConfigRequests(1), 1) << "matched once per camera";
  EXPECT_EQ(logic.Rows().size(), 2u) << "rows are never added twice";
}

// The same id listed as a loader entry and as a normal one makes one row, and the row carries the
// normal text.
TEST_F(CameraListLogicTest, DeviceListedTwiceKeepsTheNormalEntrysText) {
  Show({{1, "02-2152A-00042", true}, {1, "02-2152A-00042", false}});
  logic.OnSetActive();
  EXPECT_EQ(logic.Rows().size(), 1u);
  EXPECT_EQ(Status(1), "Ready to load firmware 1.54.19654.");
}

// Neither camera's base part 06-1234A is in the catalogue, so only the variant 50-20420A can match
// bundle 0. The two configurations differ only in the fourth argument, 2 against 1.
TEST_F(CameraListLogicTest, VariantMatchNeedsConfigVersionTwo) {
  // Only the variant part is in the catalogue.
  library.configs[4] = FakeDeviceLibrary::Config(6, 1234, 'A', 2, 50, 20420, 'A');
  library.configs[5] = FakeDeviceLibrary::Config(6, 1234, 'A', 1, 50, 20420, 'A');
  Show({{4, "06-1234A-00001"}, {5, "06-1234A-00002"}});
  logic.OnSetActive();
  EXPECT_EQ(Status(4), "Ready to load firmware 1.54.19654.");
  EXPECT_EQ(Status(5), "No firmware for this camera.") << "version 1 has no variant part";
  // LogText returns everything logged so far. Camera 5's new-camera record is expected to show
  // variant number 0 while the class stays 50 and the version stays 'A'.
  const std::string log = sheet.LogText();
  EXPECT_NE(log.find("    uniqueId:             5\n    serialString:         '06-1234A-00002'\n"
                     "    basePartClass:        6\n    basePartNumber:       1234\n"
                     "    basePartVersion:      'A'\n    variantPartClass:     50\n"
                     "    variantPartNumber:    0\n    variantPartVersion:   'A'\n"),
            std::string::npos)
      << log;
}

// Select all ticks cameras 1 and 2 but not camera 3, so OnWizardNext hands on two entries keyed by
// id. Camera 1 (02-2152A) gets bundle 0 and no clearing; camera 2 (02-2000A) gets bundle 1 with
// clearUcFirst set.
TEST_F(CameraListLogicTest, ClearUcFirstPartsAndTheSelectionHandedOn) {
  Show({{1, "02-2152A-00042"}, {2, "02-2000A-00043"}, {3, "02-9999A-00044"}});
  logic.OnSetActive();
  logic.ClickSelectAll();
  logic.OnWizardNext();
  const tSelection& selection = sheet.selection;
  ASSERT_EQ(selection.size(), 2u);
  EXPECT_EQ(selection.at(1).serialString, "02-2152A-00042");
  EXPECT_FALSE(selection.at(1).clearUcFirst);
  EXPECT_EQ(selection.at(1).bundle, &catalogue[0]);
  EXPECT_TRUE(selection.at(2).clearUcFirst);
  EXPECT_EQ(selection.at(2).bundle, &catalogue[1]);
  for (uint32_t number : {2000u, 2001u, 2030u, 2061u})
    EXPECT_TRUE(CCameraMatcher::NeedsUcCleared(2, number)) << number;
  // The first pair fixes the list's element type as std::pair<unsigned, unsigned>. Only these
  // sample numbers are checked against NeedsUcCleared, not whole ranges.
  for (auto [cls, number] : {std::pair{2u, 2002u}, {2u, 2062u}, {6u, 2000u}, {2u, 1999u}})
    EXPECT_FALSE(CCameraMatcher::NeedsUcCleared(cls, number)) << cls << " " << number;
}

// With no cameras shown, recovery is ticked and unticked once, which logs "capture 1" and then
// "capture 0". A second attempt, refused with TqErrInUse, logs another "capture 1", returns false
// so the page shows the warning, and leaves both the box and the hint off.
TEST_F(CameraListLogicTest, RecoveryModeWarnsWhenCaptureIsRefused) {
  Show({});
  logic.OnSetActive();
  EXPECT_TRUE(logic.ClickRecovery(true));
  EXPECT_TRUE(logic.RecoveryTicked());
  EXPECT_TRUE(logic.HintVisible());
  EXPECT_TRUE(logic.ClickRecovery(false));
  EXPECT_FALSE(logic.HintVisible());
  library.captureResult = TqErrInUse;
  EXPECT_FALSE(logic.ClickRecovery(true)) << "the page shows the warning";
  EXPECT_FALSE(logic.RecoveryTicked());
  EXPECT_FALSE(logic.HintVisible());
  const auto calls = library.Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture 1"), 2);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "capture 0"), 1);
  // The warning separates its two sentences with a blank line written as two CRLF pairs.
  EXPECT_EQ(std::string(CCameraListLogic::recoveryWarning),
            "Recovery mode is not available at this time.\r\n\r\nAnother application is using "
            "the necessary network resources.");
}

// A configuration that could not be read when the camera was first seen is
// asked for again: once it arrives, the camera gets its firmware.
TEST_F(CameraListLogicTest, FailedConfigurationIsAskedForAgain) {
  // The fake fails the first configuration request for camera 1. The camera still gets a row, with
  // no firmware, and the failure is logged with its reason code.
  library.configFailures[1] = {TqErrNoContact};
  Show({{1, "02-2152A-00042"}});
  logic.OnSetActive();
  logic.ClickSelectAll();
  EXPECT_EQ(Status(1), "No firmware for this camera.");
  EXPECT_NE(sheet.LogText().find("  Getting camera config failed with reason 8!\n"),
            std::string::npos);
  // The next refresh asks again and succeeds, which gives the camera its firmware and, with select
  // all on, its tick. A further refresh does not ask, so the total stays at two requests.
  logic.Refresh();
  EXPECT_EQ(Status(1), "Ready to load firmware 1.54.19654.");
  EXPECT_TRUE(Ticked(1)) << "select all was on when its firmware became known";
  logic.Refresh();
  EXPECT_EQ(ConfigRequests(1), 2) << "not asked again once read";
}

// The first activation logs the two entry counts, then a new-camera record and a firmware block
// for each camera, in order of first sight. A camera that matches nothing gets "<no valid firmware
// file found>" in its firmware block.
TEST_F(CameraListLogicTest, LogOfAScriptedRefresh) {
  Show({{2, "02-2000A-00043", true}, {3, "02-9999A-00044"}});
  logic.OnSetActive();
  EXPECT_EQ(sheet.NewLogText(),
            "Camera list page activated.\n"
            "  1 cameras found via loader command.\n"
            "  1 cameras found normally.\n"
            "  New camera found:\n"
            "    uniqueId:             2\n"
            "    serialString:         '02-2000A-00043'\n"
            "    basePartClass:        2\n"
            "    basePartNumber:       2000\n"
            "    basePartVersion:      'A'\n"
            "    variantPartClass:     0\n"
            "    variantPartNumber:    0\n"
            "    variantPartVersion:   0\n"
            "  Firmware for camera:\n"
            "    uniqueId:             2\n"
            "    serialString:         '02-2000A-00043'\n"
            "    firmwareFileVersion:  '1.46.17208'\n"
            "  New camera found:\n"
            "    uniqueId:             3\n"
            "    serialString:         '02-9999A-00044'\n"
            "    basePartClass:        2\n"
            "    basePartNumber:       9999\n"
            "    basePartVersion:      'A'\n"
            "    variantPartClass:     0\n"
            "    variantPartNumber:    0\n"
            "    variantPartVersion:   0\n"
            "  Firmware for camera:\n"
            "    uniqueId:             3\n"
            "    serialString:         '02-9999A-00044'\n"
            "    <no valid firmware file found>\n");
  // A later refresh logs no new-camera record, only the firmware lines.
  Show({{3, "02-9999A-00044"}});
  // Every refresh repeats the heading and both counts. Camera 2 has left the list, so nothing is
  // logged for it, and camera 3, already known, gets only its firmware block.
  logic.Refresh();
  EXPECT_EQ(sheet.NewLogText(),
            "Camera list page activated.\n"
            "  0 cameras found via loader command.\n"
            "  1 cameras found normally.\n"
            "  Firmware for camera:\n"
            "    uniqueId:             3\n"
            "    serialString:         '02-9999A-00044'\n"
            "    <no valid firmware file found>\n");
}

}  // namespace
