// The real wizard on the real library against tarnwick-camsim across the
// virtual camera network: two cameras whose firmware the demo catalogue
// holds (one of a part whose Uc flash is cleared first), one without
// firmware, and one whose firmware is broken, caught with "Use recovery
// mode" while the simulator switches it off and on. Everything ticked is
// loaded; the simulator then runs the new firmware with flash contents
// equal to the catalogue's images.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <cstdio>
#include <fstream>

#include "app/CMainDlg.h"
#include "app/pages/CCameraListModel.h"
#include "app/pages/CPageCameraList.h"
#include "app/pages/CPageUpload.h"
#include "resources/FirmwareResource.h"
#include "tests/support/CamNet.h"
#include "tests/support/CamSim.h"
#include "tests/support/FlashCrc.h"
#include "update/CTqDeviceLibrary.h"

namespace {

using nlohmann::json;

std::string StatusOf(CPageCameraList* page, const std::string& serial) {
  CCameraListModel* model = page->Model();
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, CCameraListModel::ColumnCamera).data().toString().toStdString() == serial)
      return model->index(row, CCameraListModel::ColumnStatus).data().toString().toStdString();
  return "";
}

TEST(WizardEndToEndTest, TickUploadAndEveryCameraRunsItsNewFirmware) {
  if (auto why = CamNet::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  CamNet net(4);
  const std::string devices = net.Name() + "-devices.json";
  const std::string devicesPath = "/tmp/" + devices;
  {
    std::ofstream file(devicesPath);
    file << json{{"devices",
                  {{{"name", "cam1"}, {"part", "02-2152A"}},
                   {{"name", "cam2"}, {"part", "02-2000A"}},
                   {{"name", "cam3"}, {"part", "02-9999A"}},
                   {{"name", "cam4"}, {"part", "02-2153A"}, {"firmware", {{"valid", false}}}}}}}
                .dump();
  }
  CamSim sim(net, {"--devices", devicesPath, "--skip-boot"});
  std::remove(devicesPath.c_str());
  CamNet::HostScope scope(net);

  const CFirmwareCatalogue catalogue =
      CFirmwareCatalogue::Read(FirmwareResourceData(), FirmwareResourceSize());
  CLogFile log;
  ASSERT_EQ(TqInitialize(), TqOk);
  CTqDeviceLibrary library;
  {
    CMainDlg wizard(library, catalogue, log);
    wizard.show();
    wizard.next();
    wizard.next();
    CPageCameraList* page = wizard.CameraList();
    ASSERT_EQ(wizard.currentId(), CMainDlg::PageCameraList);
    // The page polls every two seconds: three running cameras appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->Model()->rowCount() >= 3; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return StatusOf(page, "02-2000A-00043") == "Ready to load firmware 1.46.17208."; },
        10000));
    EXPECT_EQ(StatusOf(page, "02-2152A-00042"), "Ready to load firmware 1.54.19654.");
    EXPECT_EQ(StatusOf(page, "02-9999A-00044"), "No firmware for this camera.");

    // The broken camera is silent until recovery mode catches it at power-on.
    QTest::mouseClick(page->RecoveryBox(), Qt::LeftButton);
    ASSERT_TRUE(page->RecoveryBox()->isChecked()) << "capture could not be switched on";
    ASSERT_TRUE(sim.Control({{"cmd", "power-cycle"}, {"device", "cam4"}})["ok"].get<bool>());
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          return StatusOf(page, "02-2153A-00045") ==
                 "Recovery mode.  Ready to load firmware 1.54.19654.";
        },
        30000))
        << "status: " << StatusOf(page, "02-2153A-00045");

    QTest::mouseClick(page->SelectAllBox(), Qt::LeftButton);
    QTest::qWait(50);
    ASSERT_TRUE(wizard.button(QWizard::NextButton)->isEnabled());
    wizard.next();
    ASSERT_EQ(wizard.currentId(), CMainDlg::PageUpload);
    QTreeWidget* rows = wizard.Upload()->List();
    ASSERT_EQ(rows->topLevelItemCount(), 3) << "the camera without firmware is not loaded";
    QTest::mouseClick(wizard.Upload()->UploadButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return wizard.Upload()->Logic().State() == CUploadLogic::tState::Finished; },
        240000));
    for (int i = 0; i < rows->topLevelItemCount(); ++i)
      EXPECT_EQ(rows->topLevelItem(i)->text(1).toStdString(), "Success.  New firmware is loaded.")
          << rows->topLevelItem(i)->text(0).toStdString();
    wizard.close();
  }
  TqUnInitialize();

  // The simulator's view: each loaded camera restarts into the new firmware,
  // its flash holding exactly the catalogue's images.
  struct Expect {
    const char* device;
    uint32_t part, number, version;
    const char* firmware;
  };
  for (const Expect& e :
       {Expect{"cam1", 2, 2152, 'A', "1.54.19654"}, Expect{"cam2", 2, 2000, 'A', "1.46.17208"},
        Expect{"cam4", 2, 2153, 'A', "1.54.19654"}}) {
    SCOPED_TRACE(e.device);
    ASSERT_TRUE(sim.WaitForMode(e.device, "running", std::chrono::seconds(20)));
    const json state = sim.State(e.device);
    EXPECT_EQ(state["firmware"], e.firmware);
    const CFirmwareBundle* bundle = catalogue.Find(e.part, e.number, e.version, 0, 0, 0);
    ASSERT_NE(bundle, nullptr);
    EXPECT_EQ(state["flash"]["uc"]["crc32"],
              FlashCrcText(bundle->UcImage(), bundle->UcImageSize()));
    EXPECT_EQ(state["flash"]["fpga"]["crc32"],
              FlashCrcText(bundle->FpgaImage(), bundle->FpgaImageSize()));
  }
  EXPECT_EQ(sim.State("cam3")["firmware"], "1.42.19000")
      << "the camera without firmware is untouched";
}

}  // namespace
