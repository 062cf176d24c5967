// The contents page's logic: what the list shows and what the log receives,
// apart from the widgets. The rows are built once per run of the wizard.
#pragma once

#include <vector>

#include "app/CWizardSheet.h"
#include "catalogue/CFirmwareCatalogue.h"
#include "update/CContentsList.h"

class CPackingListLogic {
 public:
  CPackingListLogic(CWizardSheet& sheet, const CFirmwareCatalogue& catalogue);

  // Every activation: the log line, Back and Next. The first one also
  // builds the rows and logs them; returns true then, so that the page
  // fills its list.
  bool OnSetActive();

  // Ascending by model name, as the list shows them.
  const std::vector<tContentsRow>& Rows() const { return rows; }
  bool Filled() const { return filled; }

 private:
  CWizardSheet& sheet;
  const CFirmwareCatalogue& catalogue;
  std::vector<tContentsRow> rows;
  bool filled = false;
};
