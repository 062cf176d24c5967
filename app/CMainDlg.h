// The wizard sheet: a QWizard with the four pages in fixed order, the
// cameras chosen on the camera page (`selection`), the button protocol the
// pages follow, the red background around the welcome page and "About...".
#pragma once

#include <QWizard>
#include <cstdint>

#include "app/CWizardSheet.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "update/CDeviceLibrary.h"
#include "update/CLogFile.h"

class CPageWelcome;
class CPagePackingList;
class CPageCameraList;
class CPageUpload;

class CMainDlg : public QWizard, public CWizardSheet {
  Q_OBJECT

 public:
  enum tPage { PageWelcome = 0, PagePackingList = 1, PageCameraList = 2, PageUpload = 3 };
  static constexpr const char* title = "Tarnwick";
  // The background around the welcome page.
  static constexpr int welcomeRed = 216, welcomeGreen = 58, welcomeBlue = 63;

  CMainDlg(CDeviceLibrary& library, const CFirmwareCatalogue& catalogue, CLogFile& log,
           QWidget* parent = nullptr);
  ~CMainDlg() override;

  // CWizardSheet
  void SetWizardButtons(uint32_t flags) override;
  void SetFinishText(const std::string& text) override;
  void ShowBackButton(bool show) override;
  void EnableCancel(bool enable) override;
  void EnableClose(bool enable) override;
  tSelection& Selection() override { return selection; }
  CLogFile& Log() override { return log; }

  // Opens the About box (the "About..." button and F1).
  void ShowAbout();
  bool CloseAllowed() const { return closeAllowed; }

  CPageWelcome* Welcome() const { return welcome; }
  CPagePackingList* PackingList() const { return packingList; }
  CPageCameraList* CameraList() const { return cameraList; }
  CPageUpload* Upload() const { return upload; }

 public slots:
  void reject() override;

 public:
  void setVisible(bool visible) override;

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnPageChanged(int id);
  // Puts the buttons into the state the pages asked for; runs after the
  // wizard has settled its own buttons.
  void ApplyButtons();
  void PostApplyButtons();

  CLogFile& log;
  tSelection selection;
  CPageWelcome* welcome = nullptr;
  CPagePackingList* packingList = nullptr;
  CPageCameraList* cameraList = nullptr;
  CPageUpload* upload = nullptr;
  bool started = false;

  uint32_t buttons = ButtonNext;
  bool finishMode = false;
  bool backVisible = false;
  bool cancelEnabled = true;
  bool closeAllowed = true;
  bool applyPosted = false;
};
