// The wizard sheet. QWizard settles its buttons itself whenever it changes
// page; the pages' wishes are therefore applied after the current event, the
// way a posted button message arrives after the sheet's own work.
#include "app/CMainDlg.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QIcon>
#include <QShortcut>
#include <QTimer>

#include "app/CAboutDlg.h"
#include "app/pages/CPageCameraList.h"
#include "app/pages/CPagePackingList.h"
#include "app/pages/CPageUpload.h"
#include "app/pages/CPageWelcome.h"
#include "app/pages/CWizardPageBase.h"

// The pictures live in the wizard's static library, whose resource
// registration the linker would otherwise drop.
static void LoadPictures() {
  Q_INIT_RESOURCE(app);
}

CMainDlg::CMainDlg(CDeviceLibrary& library, const CFirmwareCatalogue& catalogue, CLogFile& log,
                   QWidget* parent)
    : QWizard(parent), log(log) {
  LoadPictures();
  setWindowTitle(title);
  setWizardStyle(QWizard::ClassicStyle);
  QIcon icon;
  for (int size : {16, 32, 48, 256})
    icon.addFile(QString(":/tarnwick/icon-%1.png").arg(size), QSize(size, size));
  setWindowIcon(icon);
  setOption(QWizard::NoBackButtonOnStartPage, false);
  setOption(QWizard::HaveHelpButton, false);
  setOption(QWizard::HaveCustomButton1, true);
  setButtonText(QWizard::CustomButton1, "About...");
  connect(this, &QWizard::customButtonClicked, this, [this](int which) {
    if (which == QWizard::CustomButton1) ShowAbout();
  });
  auto* help = new QShortcut(QKeySequence::HelpContents, this);
  connect(help, &QShortcut::activated, this, &CMainDlg::ShowAbout);

  welcome = new CPageWelcome(*this);
  packingList = new CPagePackingList(*this, catalogue);
  cameraList = new CPageCameraList(*this, library, catalogue);
  upload = new CPageUpload(*this, library);
  setPage(PageWelcome, welcome);
  setPage(PagePackingList, packingList);
  setPage(PageCameraList, cameraList);
  setPage(PageUpload, upload);
  setStartId(PageWelcome);
  setButtonLayout({QWizard::CustomButton1, QWizard::Stretch, QWizard::BackButton,
                   QWizard::NextButton, QWizard::CancelButton});
  connect(this, &QWizard::currentIdChanged, this, &CMainDlg::OnPageChanged);
}

CMainDlg::~CMainDlg() = default;

void CMainDlg::setVisible(bool visible) {
  // The window's first showing is its initialisation: it comes before the
  // first page's activation, which QWizard makes while it is shown.
  if (visible && !started) {
    started = true;
    log.Print("Main dialog started.\n");
  }
  QWizard::setVisible(visible);
}

void CMainDlg::showEvent(QShowEvent* event) {
  // QWizard sizes itself from its first page alone; every page wants the
  // room of the welcome picture.
  setMinimumSize(minimumSizeHint().expandedTo(sizeHint()));
  QWizard::showEvent(event);
}

void CMainDlg::OnPageChanged(int id) {
  // The window title is the page's caption.
  if (auto* shown = dynamic_cast<CWizardPageBase*>(page(id))) setWindowTitle(shown->Caption());
  // Red around the welcome page only.
  // An empty palette gives the window the application's colours back.
  QPalette palette;
  if (id == PageWelcome)
    palette.setColor(QPalette::Window, QColor(welcomeRed, welcomeGreen, welcomeBlue));
  setPalette(palette);
  setAutoFillBackground(true);
  if (id != PageUpload && finishMode) {
    finishMode = false;
    setButtonLayout({QWizard::CustomButton1, QWizard::Stretch, QWizard::BackButton,
                     QWizard::NextButton, QWizard::CancelButton});
  }
  if (auto* shown = dynamic_cast<CWizardPageBase*>(page(id))) shown->OnSetActive();
  PostApplyButtons();
}

void CMainDlg::SetWizardButtons(uint32_t flags) {
  buttons = flags;
  PostApplyButtons();
}

void CMainDlg::SetFinishText(const std::string& text) {
  setButtonText(QWizard::FinishButton, QString::fromStdString(text));
  finishMode = true;
  backVisible = false;
  // Back keeps its enabled state; Finish is enabled.
  buttons = (buttons & ButtonBack) | ButtonFinish;
  setButtonLayout({QWizard::CustomButton1, QWizard::Stretch, QWizard::BackButton,
                   QWizard::FinishButton, QWizard::CancelButton});
  PostApplyButtons();
}

void CMainDlg::ShowBackButton(bool show) {
  backVisible = show;
  PostApplyButtons();
}

void CMainDlg::EnableCancel(bool enable) {
  cancelEnabled = enable;
  PostApplyButtons();
}

void CMainDlg::EnableClose(bool enable) {
  closeAllowed = enable;
}

void CMainDlg::PostApplyButtons() {
  if (applyPosted) return;
  applyPosted = true;
  QTimer::singleShot(0, this, [this] { ApplyButtons(); });
}

void CMainDlg::ApplyButtons() {
  applyPosted = false;
  button(QWizard::BackButton)->setVisible(backVisible);
  button(QWizard::BackButton)->setEnabled((buttons & ButtonBack) != 0);
  button(QWizard::NextButton)->setVisible(!finishMode);
  button(QWizard::NextButton)->setEnabled((buttons & ButtonNext) != 0);
  button(QWizard::FinishButton)->setVisible(finishMode);
  button(QWizard::FinishButton)->setEnabled(finishMode && (buttons & ButtonFinish) != 0);
  button(QWizard::CancelButton)->setEnabled(cancelEnabled);
}

void CMainDlg::ShowAbout() {
  CAboutDlg about(this);
  about.exec();
}

void CMainDlg::reject() {
  // Cancel, Escape and the window's close button end the wizard, except
  // while an upload runs: a camera left half-loaded would not start again.
  if (!closeAllowed || !cancelEnabled) return;
  QWizard::reject();
}

void CMainDlg::closeEvent(QCloseEvent* event) {
  if (!closeAllowed) {
    event->ignore();
    return;
  }
  QWizard::closeEvent(event);
}
