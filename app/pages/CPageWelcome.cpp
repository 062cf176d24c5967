// The welcome page.
#include "app/pages/CPageWelcome.h"

#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

CPageWelcome::CPageWelcome(CWizardSheet& sheet) : CWizardPageBase(caption), sheet(sheet) {
  auto* picture = new QLabel(this);
  // The label gets the picture's exact size and is pinned top-left, with a stretch beneath it.
  const QPixmap welcome(":/tarnwick/welcome.png");
  picture->setPixmap(welcome);
  picture->setFixedSize(welcome.size());
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture->setObjectName("welcomePicture");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(picture, 0, Qt::AlignLeft | Qt::AlignTop);
  layout->addStretch(1);
}

void CPageWelcome::OnSetActive() {
  sheet.Log().Print("Welcome page activated.");
  // Back is hidden on the first page, and Next is the only wizard button offered.
  sheet.ShowBackButton(false);
  sheet.SetWizardButtons(CWizardSheet::ButtonNext);
}

bool CPageWelcome::validatePage() {
  // This runs when Next is pressed, so Back reappears before the following page is shown;
  // returning true never blocks leaving.
  sheet.ShowBackButton(true);
  return true;
}
