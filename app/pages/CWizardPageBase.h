// What every wizard page offers the sheet: its caption, which the sheet
// shows as its window title, and a hook run at each activation, going
// forward or back.
#pragma once

#include <QString>
#include <QWizardPage>

class CWizardPageBase : public QWizardPage {
 public:
  // Every page has the size of the welcome picture (456 x 400), so that
  // the sheet does not change its size from page to page.
  static constexpr int pageWidth = 456, pageHeight = 400;

  explicit CWizardPageBase(const char* caption) : caption(caption) {
    setMinimumSize(pageWidth, pageHeight);
  }
  const QString& Caption() const { return caption; }
  virtual void OnSetActive() {}

 private:
  QString caption;
};
