// The contents page: one row per model record of the catalogue, read-only.
#pragma once

#include "app/CWizardSheet.h"
#include "app/pages/CPackingListLogic.h"
#include "app/pages/CWizardPageBase.h"

class QTreeWidget;

class CPagePackingList : public CWizardPageBase {
 public:
  static constexpr const char* caption = "Tarnwick - Contents";

  CPagePackingList(CWizardSheet& sheet, const CFirmwareCatalogue& catalogue);

  void OnSetActive() override;
  QTreeWidget* List() const { return list; }
  const CPackingListLogic& Logic() const { return logic; }

 private:
  void Fill();

  CPackingListLogic logic;
  QTreeWidget* list = nullptr;
};
