// What the pages' logic asks of the wizard sheet: the button protocol, the
// shared selection and the application log. CMainDlg is the real sheet; the
// page tests put a recording one in its place.
#pragma once

#include <cstdint>
#include <string>

#include "app/tSelectedCamera.h"
#include "update/CLogFile.h"

class CWizardSheet {
 public:
  // Flags of SetWizardButtons.
  static constexpr uint32_t ButtonBack = 1;
  static constexpr uint32_t ButtonNext = 2;
  static constexpr uint32_t ButtonFinish = 4;

  virtual ~CWizardSheet() = default;

  // Enables exactly the named ones of Back, Next and Finish. Takes effect
  // after the current event, as the sheet settles its own buttons first.
  virtual void SetWizardButtons(uint32_t flags) = 0;
  // Replaces the Finish button's text; this shows and enables Finish and
  // hides Back and Next.
  virtual void SetFinishText(const std::string& text) = 0;
  virtual void ShowBackButton(bool show) = 0;
  virtual void EnableCancel(bool enable) = 0;
  // The window's close button (and Escape): refused while disabled.
  virtual void EnableClose(bool enable) = 0;

  virtual tSelection& Selection() = 0;
  virtual CLogFile& Log() = 0;
};
