// The upload page's logic apart from the widgets: the rows of the selected
// cameras in the order of their serial texts, the run that loads them one
// after another (one worker thread per camera, CUploadSequence), and what
// the 500 ms timer shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/CWizardSheet.h"
#include "update/CDeviceLibrary.h"
#include "update/CUploadSequence.h"

class CUploadLogic {
 public:
  static constexpr int timerPeriodMs = 500;
  static constexpr const char* finishText = "Quit";
  static constexpr const char* notStartedText = "Not started.";

  enum class tState { Idle, Running, Finished };

  struct tRow {
    uint32_t uniqueId = 0;
    std::string serialString;
    std::string status;
  };

  CUploadLogic(CWizardSheet& sheet, CDeviceLibrary& library);
  ~CUploadLogic();  // waits for a worker that still runs

  // Every activation: the log line, Finish titled "Quit" with Back shown,
  // and the rows rebuilt from the sheet's selection.
  void OnSetActive();
  // "Upload" was clicked: the run starts with the first row. Returns true
  // when the page must start its timer (false when already run or nothing
  // to load).
  bool ClickUpload();
  // The timer: shows the current camera's stage; starts the next camera when
  // it has finished. Returns false once the run has ended (stop the timer).
  bool OnTimer();

  tState State() const { return state; }
  bool Running() const { return state == tState::Running; }
  const std::vector<tRow>& Rows() const { return rows; }
  int32_t BarPosition() const { return bar; }
  std::size_t CurrentRow() const { return current; }

 private:
  void StartCamera();
  void EndRun();

  CWizardSheet& sheet;
  CDeviceLibrary& library;
  std::vector<tRow> rows;
  tState state = tState::Idle;
  std::size_t current = 0;
  int32_t bar = 0;
  CUploadSequence::tUploadData data;
  CUploadWorker worker;
};
