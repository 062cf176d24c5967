// The camera page's widgets: the camera list refreshed every two seconds,
// "Select all cameras", "Use recovery mode" and its hint.
#pragma once

#include <QCheckBox>

#include "app/CWizardSheet.h"
#include "app/pages/CCameraListLogic.h"
#include "app/pages/CWizardPageBase.h"

class QLabel;
class QTableView;
class QTimer;
class CCameraListModel;

// A three-state box that the program sets itself: a click does not move it.
class CSelectAllBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  void nextCheckState() override {}
};

class CPageCameraList : public CWizardPageBase {
 public:
  static constexpr const char* caption = "Tarnwick - Camera Selection";

  CPageCameraList(CWizardSheet& sheet, CDeviceLibrary& library,
                  const CFirmwareCatalogue& catalogue);

  void OnSetActive() override;
  bool validatePage() override;

  QTableView* List() const { return list; }
  CCameraListModel* Model() const { return model; }
  QCheckBox* SelectAllBox() const { return selectAll; }
  QCheckBox* RecoveryBox() const { return recovery; }
  QLabel* Hint() const { return hint; }
  QTimer* RefreshTimer() const { return timer; }
  const CCameraListLogic& Logic() const { return logic; }

 private:
  void Refresh();
  void ShowSelectAll();
  void OnRecoveryClicked(bool ticked);

  CCameraListLogic logic;
  QTableView* list = nullptr;
  CCameraListModel* model = nullptr;
  CSelectAllBox* selectAll = nullptr;
  QCheckBox* recovery = nullptr;
  QLabel* hint = nullptr;
  QTimer* timer = nullptr;
};
