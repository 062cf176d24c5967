// The real wizard's widgets on Qt's offscreen platform with a scripted
// library: the buttons on every page, the red background around the
// welcome page only, rows that cannot be ticked, the three-state box, the
// recovery warning, About, and closing that is refused during an upload.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <atomic>
#include <thread>

#include "app/CAboutDlg.h"
#include "app/CMainDlg.h"
#include "app/pages/CCameraListModel.h"
#include "app/pages/CPageCameraList.h"
#include "app/pages/CPagePackingList.h"
#include "app/pages/CPageUpload.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "catalogue/CatalogueBlobs.h"
#include "update/FakeDeviceLibrary.h"

namespace {

// Waits (processing events) until `done` holds; false after `ms`.
template <class tDone>
bool WaitFor(tDone done, int ms = 20000) {
  // qWaitFor keeps processing events between checks of `done`, so posted button states and timers
  // can take effect while it waits.
  return QTest::qWaitFor(done, ms);
}

// The catalogue holds one bundle with part 02-2152A, model VG-1520M. Cameras 1 and 2 match it and
// camera 3 does not; the rows follow this device order.
class WizardGuiTest : public ::testing::Test {
 protected:
  WizardGuiTest() {
    blobs::Bytes blob = blobs::ValidBundle(2, {blobs::Part(2, 2152, 'A', 0, "VG-1520M")});
    catalogue = CFirmwareCatalogue::Read(blob.data(), blob.size());
    library.configs[1] = FakeDeviceLibrary::Config(2, 2152, 'A');
    library.configs[2] = FakeDeviceLibrary::Config(2, 2152, 'A');
    library.configs[3] = FakeDeviceLibrary::Config(2, 9999, 'A');
    library.devices = {{1, "02-2152A-00042"}, {2, "02-2152A-00043"}, {3, "02-9999A-00044"}};
    // The wizard is built only after library, catalogue and log are set up, and it is shown on the
    // welcome page.
    wizard = std::make_unique<CMainDlg>(library, catalogue, log);
    wizard->show();
    Settle();
  }
  // Close and Cancel are switched back on before the wizard is destroyed, since a test can end
  // with them off during an upload.
  ~WizardGuiTest() override {
    wizard->EnableClose(true);
    wizard->EnableCancel(true);
    wizard.reset();
  }

  // Lets posted button states and timers take effect.
  void Settle() { QTest::qWait(20); }
  QAbstractButton* Button(QWizard::WizardButton which) { return wizard->button(which); }
  bool Shown(QWizard::WizardButton which) { return Button(which)->isVisible(); }
  // A hidden button counts as not enabled, so a hidden Next reads as disabled.
  bool Enabled(QWizard::WizardButton which) {
    return Button(which)->isVisible() && Button(which)->isEnabled();
  }
  // The window background is compared with the welcome colour's three components.
  bool Red() {
    return wizard->palette().color(QPalette::Window) ==
           QColor(CMainDlg::welcomeRed, CMainDlg::welcomeGreen, CMainDlg::welcomeBlue);
  }
  // Two steps from the welcome page pass the contents page and land on the camera page.
  void GoToCameraPage() {
    wizard->next();
    wizard->next();
    Settle();
    ASSERT_EQ(wizard->currentId(), CMainDlg::PageCameraList);
  }
  QModelIndex CheckCell(int row) {
    return wizard->CameraList()->Model()->index(row, CCameraListModel::ColumnCheck);
  }
  // Ticks through the model's setData with CheckStateRole and returns false when the model refuses
  // the tick.
  bool Tick(int row, bool ticked) {
    return wizard->CameraList()->Model()->setData(
        CheckCell(row), ticked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole);
  }

  FakeDeviceLibrary library;
  CFirmwareCatalogue catalogue;
  CLogFile log;
  std::unique_ptr<CMainDlg> wizard;
};

// Titles and buttons page by page: Back is hidden and the background red on the welcome page only.
// The contents list has one row for the single part. On the camera page, Next needs a tick.
TEST_F(WizardGuiTest, ButtonsTitlesAndBackgroundPageByPage) {
  EXPECT_EQ(wizard->windowTitle(), "Tarnwick - Welcome");
  EXPECT_FALSE(Shown(QWizard::BackButton));
  EXPECT_TRUE(Enabled(QWizard::NextButton));
  EXPECT_TRUE(Enabled(QWizard::CancelButton));
  EXPECT_TRUE(Red());

  wizard->next();
  Settle();
  EXPECT_EQ(wizard->windowTitle(), "Tarnwick - Contents");
  EXPECT_TRUE(Enabled(QWizard::BackButton));
  EXPECT_TRUE(Enabled(QWizard::NextButton));
  EXPECT_FALSE(Red());
  EXPECT_EQ(wizard->PackingList()->List()->topLevelItemCount(), 1);

  wizard->back();
  Settle();
  EXPECT_FALSE(Shown(QWizard::BackButton)) << "Back hidden again on the welcome page";
  EXPECT_TRUE(Red());

  wizard->next();
  wizard->next();
  Settle();
  EXPECT_EQ(wizard->windowTitle(), "Tarnwick - Camera Selection");
  EXPECT_FALSE(Red());
  EXPECT_TRUE(Enabled(QWizard::BackButton));
  EXPECT_FALSE(Enabled(QWizard::NextButton)) << "nothing ticked yet";
  ASSERT_TRUE(Tick(0, true));
  Settle();
  EXPECT_TRUE(Enabled(QWizard::NextButton));
  ASSERT_TRUE(Tick(0, false));
  Settle();
  EXPECT_FALSE(Enabled(QWizard::NextButton));
  ASSERT_TRUE(Tick(1, true));

  // Only row 1 is ticked, so the upload page lists one camera. It hides Next and shows Finish with
  // the text "Quit".
  wizard->next();
  Settle();
  EXPECT_EQ(wizard->windowTitle(), "Tarnwick - Upload Firmware");
  EXPECT_FALSE(Shown(QWizard::NextButton));
  EXPECT_TRUE(Enabled(QWizard::FinishButton));
  EXPECT_EQ(Button(QWizard::FinishButton)->text(), "Quit");
  EXPECT_TRUE(Enabled(QWizard::BackButton));
  EXPECT_TRUE(Enabled(QWizard::CancelButton));
  EXPECT_EQ(wizard->Upload()->List()->topLevelItemCount(), 1);
}

// Row 2 is camera 3, which has no firmware: it is not user-checkable, has no check state (so no
// box is drawn), refuses setData and has a foreground role that greys its text.
TEST_F(WizardGuiTest, RowsWithoutFirmwareAreGreyWithoutBoxAndRefuseTicks) {
  GoToCameraPage();
  CCameraListModel* model = wizard->CameraList()->Model();
  ASSERT_EQ(model->rowCount(), 3);
  const QModelIndex grey = CheckCell(2);
  EXPECT_FALSE(model->flags(grey) & Qt::ItemIsUserCheckable);
  EXPECT_FALSE(model->data(grey, Qt::CheckStateRole).isValid()) << "no check box drawn";
  EXPECT_FALSE(Tick(2, true));
  EXPECT_TRUE(
      model->data(model->index(2, CCameraListModel::ColumnStatus), Qt::ForegroundRole).isValid())
      << "grey text";
  EXPECT_EQ(model->data(model->index(2, CCameraListModel::ColumnStatus), Qt::DisplayRole),
            "No firmware for this camera.");
  EXPECT_TRUE(model->flags(CheckCell(0)) & Qt::ItemIsUserCheckable);
  EXPECT_EQ(wizard->CameraList()->List()->selectionMode(), QAbstractItemView::NoSelection);
}

// A click on Clear gives Checked and ticks rows 0 and 1. Unticking row 0 gives PartiallyChecked,
// and a click from there gives Unchecked, which clears row 1 and turns Next off.
TEST_F(WizardGuiTest, SelectAllIsAThreeStateBoxTheProgramMoves) {
  GoToCameraPage();
  QCheckBox* all = wizard->CameraList()->SelectAllBox();
  QTest::mouseClick(all, Qt::LeftButton);
  EXPECT_EQ(all->checkState(), Qt::Checked);
  CCameraListModel* model = wizard->CameraList()->Model();
  EXPECT_EQ(model->data(CheckCell(0), Qt::CheckStateRole), Qt::Checked);
  EXPECT_EQ(model->data(CheckCell(1), Qt::CheckStateRole), Qt::Checked);
  ASSERT_TRUE(Tick(0, false));
  EXPECT_EQ(all->checkState(), Qt::PartiallyChecked);
  QTest::mouseClick(all, Qt::LeftButton);
  EXPECT_EQ(all->checkState(), Qt::Unchecked) << "indeterminate goes to clear, not ticked";
  EXPECT_EQ(model->data(CheckCell(1), Qt::CheckStateRole), Qt::Unchecked);
  Settle();
  EXPECT_FALSE(Enabled(QWizard::NextButton));
}

// The first click turns capture on and shows the hint; the second hides it. Once capture is
// refused, a click leaves the box clear and opens a warning box found by its object name, which is
// then accepted to close it.
TEST_F(WizardGuiTest, RecoveryWarningWhenCaptureIsRefused) {
  GoToCameraPage();
  QCheckBox* recovery = wizard->CameraList()->RecoveryBox();
  QTest::mouseClick(recovery, Qt::LeftButton);
  EXPECT_TRUE(recovery->isChecked());
  EXPECT_TRUE(wizard->CameraList()->Hint()->isVisible());
  QTest::mouseClick(recovery, Qt::LeftButton);
  EXPECT_FALSE(wizard->CameraList()->Hint()->isVisible());

  library.captureResult = TqErrInUse;
  QTest::mouseClick(recovery, Qt::LeftButton);
  EXPECT_FALSE(recovery->isChecked());
  EXPECT_FALSE(wizard->CameraList()->Hint()->isVisible());
  auto* box = wizard->findChild<QMessageBox*>("recoveryWarning");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->text().startsWith("Recovery mode is not available at this time."));
  EXPECT_TRUE(
      box->text().endsWith("Another application is using the necessary network resources."));
  EXPECT_EQ(box->icon(), QMessageBox::Warning);
  box->accept();
}

// The transfer hook holds the worker, so the upload stays in progress. While it does, Upload,
// Back, Finish and Cancel are disabled, and close(), reject() and Escape all leave the wizard
// visible.
TEST_F(WizardGuiTest, CloseActsAsCancelButIsRefusedDuringAnUpload) {
  GoToCameraPage();
  ASSERT_TRUE(Tick(0, true));
  ASSERT_TRUE(Tick(1, true));
  wizard->next();
  Settle();
  // The worker waits inside its first transfer until the test lets it go.
  std::atomic<bool> release{false};
  library.onTransfer = [&](int32_t*) {
    while (!release) std::this_thread::yield();
  };
  QPushButton* upload = wizard->Upload()->UploadButton();
  QTest::mouseClick(upload, Qt::LeftButton);
  Settle();
  EXPECT_FALSE(upload->isEnabled());
  for (auto which : {QWizard::BackButton, QWizard::FinishButton, QWizard::CancelButton})
    EXPECT_FALSE(Button(which)->isEnabled()) << which;
  wizard->close();
  wizard->reject();
  QTest::keyClick(wizard.get(), Qt::Key_Escape);
  Settle();
  EXPECT_TRUE(wizard->isVisible()) << "nothing ends the wizard while a camera loads";
  // Once the worker is released and the run finishes, Finish and Cancel come back, while Back and
  // Upload stay off. Closing then hides the wizard with a Rejected result.
  release = true;
  ASSERT_TRUE(
      WaitFor([&] { return wizard->Upload()->Logic().State() == CUploadLogic::tState::Finished; }));
  Settle();
  EXPECT_TRUE(Enabled(QWizard::FinishButton));
  EXPECT_FALSE(Button(QWizard::BackButton)->isEnabled()) << "Back stays disabled after the run";
  EXPECT_TRUE(Enabled(QWizard::CancelButton));
  EXPECT_FALSE(upload->isEnabled());
  EXPECT_EQ(wizard->Upload()->ProgressBar()->value(), 100);
  QTreeWidget* rows = wizard->Upload()->List();
  for (int i = 0; i < rows->topLevelItemCount(); ++i)
    EXPECT_EQ(rows->topLevelItem(i)->text(1), "Success.  New firmware is loaded.");
  wizard->close();
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
}

// Closing on the welcome page hides the wizard with a Rejected result, the same as Cancel.
TEST_F(WizardGuiTest, CloseOnTheWelcomePageIsCancel) {
  wizard->close();
  EXPECT_FALSE(wizard->isVisible());
  EXPECT_EQ(wizard->result(), QDialog::Rejected);
}

// When page equals PageUpload, the camera page is still current, so row 0 is ticked to enable Next
// before the step.
TEST_F(WizardGuiTest, AboutFromTheButtonOnEveryPage) {
  for (int page = 0; page < 4; ++page) {
    if (page == CMainDlg::PageUpload) Tick(0, true);
    if (page > 0) wizard->next();
    Settle();
    ASSERT_EQ(wizard->currentId(), page);
    QString title, version;
    // The timer is armed before the click so that it fires while the About dialog is open. If no
    // CAboutDlg is the active modal widget, title stays empty and the check below fails.
    QTimer::singleShot(50, [&] {
      if (auto* about = dynamic_cast<CAboutDlg*>(QApplication::activeModalWidget())) {
        title = about->windowTitle();
        version = about->VersionLabel()->text();
        about->accept();
      }
    });
    QTest::mouseClick(Button(QWizard::CustomButton1), Qt::LeftButton);
    EXPECT_EQ(title, "About Tarnwick") << "page " << page;
    EXPECT_TRUE(version.startsWith("Version: ")) << version.toStdString();
    EXPECT_GT(version.size(), QString("Version: ").size());
  }
}

}  // namespace
