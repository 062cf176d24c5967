// The camera page's logic.
#include "app/pages/CCameraListLogic.h"

// The matcher is built from sheet's log; sheet is declared before matcher, so that reference is
// already bound when the matcher is constructed.
CCameraListLogic::CCameraListLogic(CWizardSheet& sheet, CDeviceLibrary& library,
                                   const CFirmwareCatalogue& catalogue)
    : sheet(sheet), library(library), matcher(library, catalogue, sheet.Log()) {}

bool CCameraListLogic::AnyTicked() const {
  for (const tRow& row : rows)
    if (row.ticked) return true;
  return false;
}

void CCameraListLogic::UpdateButtons() {
  // SetWizardButtons replaces the whole set, and the sheet applies it only after the current
  // event, so the second call wins when any row is ticked. With no ticks only Back is enabled;
  // with one ticked row, Back and Next are.
  sheet.SetWizardButtons(CWizardSheet::ButtonBack);
  if (AnyTicked()) sheet.SetWizardButtons(CWizardSheet::ButtonBack | CWizardSheet::ButtonNext);
}

bool CCameraListLogic::OnSetActive() {
  // The buttons are set on every activation, before the guard. Coming back from a later page with
  // rows still ticked therefore enables Next again.
  UpdateButtons();
  if (initialised) return false;
  initialised = true;
  Refresh();
  return true;
}

// A linear search over the rows. It returns rows.size() when no row has that id.
std::size_t CCameraListLogic::RowOf(uint32_t uniqueId) const {
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].uniqueId == uniqueId) return i;
  return rows.size();
}

bool CCameraListLogic::Selectable(std::size_t row) const {
  // Out-of-range rows are refused, as are cameras the matcher does not know or does not mark
  // selectable.
  if (row >= rows.size()) return false;
  const CCameraMatcher::tCameraData* data = matcher.Find(rows[row].uniqueId);
  return data != nullptr && data->selectable;
}

void CCameraListLogic::AfterTickChange(bool ticked) {
  // Only an untick moves the box, and only from Ticked to Indeterminate. A tick, or any change
  // while the box is clear, leaves it as it is.
  if (!ticked && selectAll == tCheck::Ticked) selectAll = tCheck::Indeterminate;
  UpdateButtons();
}

bool CCameraListLogic::SetTicked(std::size_t row, bool ticked) {
  if (row >= rows.size()) return false;
  // A row whose uniqueId is 0 skips the selectable check.
  if (rows[row].uniqueId != 0 && !Selectable(row)) return false;
  // An unchanged tick still counts as accepted, but it does not reach AfterTickChange, so the
  // buttons and "Select all" stay untouched.
  if (rows[row].ticked == ticked) return true;
  rows[row].ticked = ticked;
  AfterTickChange(ticked);
  return true;
}

void CCameraListLogic::ClickSelectAll() {
  // Both Ticked and Indeterminate go to Clear. Unticking rows afterwards cannot make the box
  // indeterminate, because AfterTickChange only leaves Ticked.
  selectAll = selectAll == tCheck::Clear ? tCheck::Ticked : tCheck::Clear;
  const bool tick = selectAll == tCheck::Ticked;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (Selectable(i)) SetTicked(i, tick);
  // This runs even when no row changed, since SetTicked returns early without touching the buttons
  // in that case.
  UpdateButtons();
}

bool CCameraListLogic::ClickRecovery(bool ticked) {
  bool switched = true;
  if (!ticked) {
    // Unticking always succeeds; the library's result is not looked at.
    library.BldrBootloaderCapture(0);
  } else if (library.BldrBootloaderCapture(1) != TqOk) {
    // Capture was refused, so the stored state and the return value both say the box is clear.
    ticked = false;
    switched = false;
  }
  recovery = ticked;
  return switched;
}

void CCameraListLogic::Refresh() {
  // The events are handled in the matcher's order. Added creates a row; every other change updates
  // the row RowOf finds for the same id.
  const CCameraMatcher::tRefresh refresh = matcher.Refresh();
  for (const CCameraMatcher::tEvent& event : refresh.events) {
    const CCameraMatcher::tCameraData& data = *matcher.Find(event.uniqueId);
    switch (event.change) {
      case CCameraMatcher::tChange::Added: {
        tRow row;
        row.uniqueId = event.uniqueId;
        row.serialString = data.info.serialString;
        rows.push_back(row);
        // A camera that arrives while "Select all cameras" is not clear is
        // ticked at once when it has firmware.
        if (selectAll != tCheck::Clear && data.bundle != nullptr) {
          rows.back().ticked = true;
          AfterTickChange(true);
        }
        break;
      }
      case CCameraMatcher::tChange::Resolved: {
        tRow& row = rows[RowOf(event.uniqueId)];
        // A camera resolved after it was added gets the same automatic tick an Added one would,
        // unless it is already ticked.
        if (selectAll != tCheck::Clear && data.bundle != nullptr && !row.ticked) {
          row.ticked = true;
          AfterTickChange(true);
        }
        break;
      }
      case CCameraMatcher::tChange::Listed:
        // Only the status text changes; the tick stays.
        rows[RowOf(event.uniqueId)].status = data.status;
        break;
      case CCameraMatcher::tChange::Vanished: {
        tRow& row = rows[RowOf(event.uniqueId)];
        row.status = data.status;
        // A camera that is gone cannot stay chosen; when it returns it comes
        // back unticked.
        if (row.ticked) {
          row.ticked = false;
          AfterTickChange(false);
        }
        break;
      }
    }
  }
}

void CCameraListLogic::OnWizardNext() {
  tSelection& selection = sheet.Selection();
  // The selection is cleared first, so a camera unticked since an earlier Next is not carried
  // over. Entries are keyed by uniqueId.
  selection.clear();
  for (const tRow& row : rows) {
    if (!row.ticked) continue;
    const CCameraMatcher::tCameraData& data = *matcher.Find(row.uniqueId);
    tSelectedCamera& chosen = selection[row.uniqueId];
    chosen.serialString = data.info.serialString;
    chosen.bundle = data.bundle;
    chosen.clearUcFirst = data.clearUcFirst;
  }
}
