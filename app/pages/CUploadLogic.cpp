// The upload page's logic.
#include "app/pages/CUploadLogic.h"

#include <algorithm>

CUploadLogic::CUploadLogic(CWizardSheet& sheet, CDeviceLibrary& library)
    : sheet(sheet), library(library) {}

CUploadLogic::~CUploadLogic() {
  worker.Join();
}

void CUploadLogic::OnSetActive() {
  sheet.Log().Print("Upload page activated.");
  sheet.SetFinishText(finishText);
  // Back keeps the enabled state the camera page left it in.
  sheet.ShowBackButton(true);
  if (state != tState::Idle) return;  // the results stay once a run has been made
  rows.clear();
  for (const auto& [uniqueId, camera] : sheet.Selection())
    rows.push_back({uniqueId, camera.serialString, notStartedText});
  // The list keeps its rows in ascending order of the serial text.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const tRow& a, const tRow& b) { return a.serialString < b.serialString; });
}

bool CUploadLogic::ClickUpload() {
  if (state != tState::Idle) return false;
  state = tState::Running;
  sheet.SetWizardButtons(0);
  sheet.EnableCancel(false);
  sheet.EnableClose(false);
  // Capture switched on by the camera page would catch every camera the
  // run restarts.
  library.BldrBootloaderCapture(0);
  current = 0;
  if (rows.empty()) {
    EndRun();
    return false;
  }
  StartCamera();
  return true;
}

void CUploadLogic::StartCamera() {
  const tRow& row = rows[current];
  const tSelectedCamera& camera = sheet.Selection().at(row.uniqueId);
  data = CUploadSequence::tUploadData{};
  data.uniqueId = row.uniqueId;
  data.bundle = camera.bundle;
  data.clearUcFirst = camera.clearUcFirst;
  bar = 0;
  rows[current].status.clear();
  worker.Start(library, data);
}

void CUploadLogic::EndRun() {
  state = tState::Finished;
  sheet.SetWizardButtons(CWizardSheet::ButtonFinish);
  sheet.EnableCancel(true);
  sheet.EnableClose(true);
}

bool CUploadLogic::OnTimer() {
  if (state != tState::Running) return false;
  // Stage first (acquire): the status is read only once the stage says
  // the worker has written it.
  const int32_t stage = data.Stage();
  const CUploadSequence::tStatus status =
      stage == CUploadSequence::StageFinished ? data.Status() : CUploadSequence::tStatus::Success;
  const int32_t progress = data.Progress();
  rows[current].status = CUploadSequence::StageText(stage, status);
  bar = CUploadSequence::BarPosition(stage, progress);
  if (stage != CUploadSequence::StageFinished) return true;
  worker.Join();
  ++current;
  if (current < rows.size()) {
    StartCamera();
    return true;
  }
  EndRun();
  return false;
}
