// The contents page's logic.
#include "app/pages/CPackingListLogic.h"

#include <algorithm>

CPackingListLogic::CPackingListLogic(CWizardSheet& sheet, const CFirmwareCatalogue& catalogue)
    : sheet(sheet), catalogue(catalogue) {}

bool CPackingListLogic::OnSetActive() {
  CLogFile& log = sheet.Log();
  log.Print("Packing list page activated.\n");
  // Back and Next are set on every activation. The filled guard below builds and logs the rows
  // only on the first one.
  sheet.SetWizardButtons(CWizardSheet::ButtonBack | CWizardSheet::ButtonNext);
  if (filled) return false;
  filled = true;
  log.Print("  Content of firmware bundles:\n");
  // The log follows the catalogue's order; the list sorts by model name.
  rows = ContentsRows(catalogue);
  for (const tContentsRow& row : rows)
    log.Print("    '%s', '%s', '%s'\n", row.modelName.c_str(), row.partText.c_str(),
              row.firmwareVersionText.c_str());
  // A stable sort keeps rows of the same model name in the catalogue order in which they were
  // logged.
  std::stable_sort(rows.begin(), rows.end(), [](const tContentsRow& a, const tContentsRow& b) {
    return a.modelName < b.modelName;
  });
  return true;
}
