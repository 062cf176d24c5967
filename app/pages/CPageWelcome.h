// The first page: the welcome picture, which carries all of its text, on
// the sheet's red background.
#pragma once

#include "app/CWizardSheet.h"
#include "app/pages/CWizardPageBase.h"

class CPageWelcome : public CWizardPageBase {
 public:
  static constexpr const char* caption = "Tarnwick - Welcome";

  explicit CPageWelcome(CWizardSheet& sheet);

  void OnSetActive() override;
  // Next: Back is shown again for the pages after this one.
  bool validatePage() override;

 private:
  CWizardSheet& sheet;
};
