// The camera page's logic apart from the widgets: the rows of every camera
// seen in this run, which of them may be ticked, the three-state "Select all
// cameras" box, "Use recovery mode", and the selection handed to the upload
// page. Camera matching itself is CCameraMatcher's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CWizardSheet.h"
#include "update/CCameraMatcher.h"
#include "update/CDeviceLibrary.h"

class CCameraListLogic {
 public:
  static constexpr int refreshPeriodMs = 2000;
  static constexpr const char* recoveryWarning =
      "Recovery mode is not available at this time.\r\n\r\nAnother application is using the "
      "necessary network resources.";
  static constexpr const char* recoveryHint = "Turn cameras off, then on again.";

  enum class tCheck { Clear, Ticked, Indeterminate };

  // One list row; rows are only ever appended, so a row's index never changes.
  struct tRow {
    uint32_t uniqueId = 0;
    std::string serialString;
    std::string status;
    bool ticked = false;
  };

  CCameraListLogic(CWizardSheet& sheet, CDeviceLibrary& library,
                   const CFirmwareCatalogue& catalogue);

  // Every activation sets the buttons; the first one also refreshes at once
  // and returns true: the page then starts its refresh timer.
  bool OnSetActive();
  // One refresh (the first activation and every timer tick).
  void Refresh();
  // Next: the ticked rows become the sheet's selection. The page stops its
  // timer: the list is not refreshed after this.
  void OnWizardNext();

  // A change of a row's tick, by the user or by the program. Refused (false)
  // for a camera that may not be ticked.
  bool SetTicked(std::size_t row, bool ticked);
  // Whether the row's camera may be ticked (grey rows without a box may not).
  bool Selectable(std::size_t row) const;
  tCheck SelectAll() const { return selectAll; }
  // The "Select all cameras" box was clicked: clear becomes ticked, ticked
  // or indeterminate become clear, and every selectable row follows.
  void ClickSelectAll();
  // The "Use recovery mode" box was clicked and now shows `ticked`. False
  // when capture could not be switched on: the page warns with
  // recoveryWarning, and the box is clear again.
  bool ClickRecovery(bool ticked);
  bool RecoveryTicked() const { return recovery; }
  bool HintVisible() const { return recovery; }

  const std::vector<tRow>& Rows() const { return rows; }
  bool AnyTicked() const;
  const CCameraMatcher& Matcher() const { return matcher; }

 private:
  void UpdateButtons();
  // What follows a row's box turning to `ticked` (the list's item-changed).
  void AfterTickChange(bool ticked);
  std::size_t RowOf(uint32_t uniqueId) const;

  CWizardSheet& sheet;
  CDeviceLibrary& library;
  CCameraMatcher matcher;
  std::vector<tRow> rows;
  tCheck selectAll = tCheck::Clear;
  bool recovery = false;
  bool initialised = false;
};
