// The upload page's widgets: the selected cameras with their stage or
// result, the "Upload" button and the progress bar of the current camera.
#pragma once

#include "app/CWizardSheet.h"
#include "app/pages/CUploadLogic.h"
#include "app/pages/CWizardPageBase.h"

class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

class CPageUpload : public CWizardPageBase {
 public:
  static constexpr const char* caption = "Tarnwick - Upload Firmware";

  CPageUpload(CWizardSheet& sheet, CDeviceLibrary& library);

  void OnSetActive() override;

  QTreeWidget* List() const { return list; }
  QPushButton* UploadButton() const { return uploadButton; }
  QProgressBar* ProgressBar() const { return progress; }
  const CUploadLogic& Logic() const { return logic; }

 private:
  void OnUploadClicked();
  void OnTimer();
  void ShowRows();

  CUploadLogic logic;
  QTreeWidget* list = nullptr;
  QPushButton* uploadButton = nullptr;
  QProgressBar* progress = nullptr;
  QTimer* timer = nullptr;
};
