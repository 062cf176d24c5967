// The camera page's widgets.
#include "app/pages/CPageCameraList.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include "app/pages/CCameraListModel.h"

// logic is constructed in the initialiser list, before the model below takes a reference to it.
CPageCameraList::CPageCameraList(CWizardSheet& sheet, CDeviceLibrary& library,
                                 const CFirmwareCatalogue& catalogue)
    : CWizardPageBase(caption), logic(sheet, library, catalogue) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(
      new QLabel("Wait for cameras to appear, then select the cameras to be updated:", this));

  model = new CCameraListModel(logic, this);
  list = new QTableView(this);
  list->setObjectName("cameraList");
  list->setModel(model);
  // The view is display-only; ticks still reach the model because flags make the check column
  // user-checkable.
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(false);
  list->setWordWrap(false);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setSectionsClickable(false);
  list->horizontalHeader()->setHighlightSections(false);
  list->horizontalHeader()->setStretchLastSection(true);
  list->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  layout->addWidget(list, 1);

  auto* bottom = new QGridLayout;
  selectAll = new CSelectAllBox("Select all cameras", this);
  selectAll->setObjectName("selectAll");
  // Three states let ShowSelectAll show Indeterminate. The box never advances itself, so the click
  // handler sets what it shows.
  selectAll->setTristate(true);
  recovery = new QCheckBox("Use recovery mode", this);
  recovery->setObjectName("recovery");
  hint = new QLabel(CCameraListLogic::recoveryHint, this);
  hint->setObjectName("recoveryHint");
  hint->setAlignment(Qt::AlignCenter);
  hint->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  hint->hide();
  bottom->addWidget(selectAll, 0, 0);
  bottom->addWidget(recovery, 1, 0);
  // The hint spans both rows of the third column, and the stretched middle column pushes it to the
  // right.
  bottom->addWidget(hint, 0, 2, 2, 1);
  bottom->setColumnStretch(1, 1);
  layout->addLayout(bottom);

  timer = new QTimer(this);
  timer->setInterval(CCameraListLogic::refreshPeriodMs);
  connect(timer, &QTimer::timeout, this, &CPageCameraList::Refresh);
  connect(selectAll, &QCheckBox::clicked, this, [this] {
    // The logic changes first, then the model and the box are redrawn from it; reversed, the box
    // would show the old state.
    logic.ClickSelectAll();
    model->Sync();
    ShowSelectAll();
  });
  connect(recovery, &QCheckBox::clicked, this, &CPageCameraList::OnRecoveryClicked);
  connect(model, &CCameraListModel::TickChanged, this, &CPageCameraList::ShowSelectAll);
}

void CPageCameraList::OnSetActive() {
  // Only the first activation gets past here; later ones just have their buttons set by the logic.
  if (!logic.OnSetActive()) return;
  // First activation: columns sized, the list shown, the timer started.
  const int serialWidth = list->fontMetrics().horizontalAdvance("02-XXXXY-ZZZZZ") * 3 / 2;
  list->horizontalHeader()->resizeSection(CCameraListModel::ColumnCheck,
                                          list->horizontalHeader()->sectionSizeHint(0) + 8);
  list->horizontalHeader()->resizeSection(CCameraListModel::ColumnCamera, serialWidth);
  // The logic has already made its first refresh, so cameras show at once rather than after the
  // first 2000 ms tick.
  model->Sync();
  ShowSelectAll();
  timer->start();
}

void CPageCameraList::Refresh() {
  logic.Refresh();
  model->Sync();
  ShowSelectAll();
}

void CPageCameraList::ShowSelectAll() {
  switch (logic.SelectAll()) {
    case CCameraListLogic::tCheck::Clear:
      selectAll->setCheckState(Qt::Unchecked);
      break;
    case CCameraListLogic::tCheck::Ticked:
      selectAll->setCheckState(Qt::Checked);
      break;
    case CCameraListLogic::tCheck::Indeterminate:
      selectAll->setCheckState(Qt::PartiallyChecked);
      break;
  }
}

void CPageCameraList::OnRecoveryClicked(bool ticked) {
  if (!logic.ClickRecovery(ticked)) {
    // The click has already ticked the widget; the logic has cleared recovery, so the box is
    // cleared to match.
    recovery->setChecked(false);
    // Window-modal but not blocking: the list goes on refreshing behind it.
    auto* box = new QMessageBox(QMessageBox::Warning, "Tarnwick",
                                QString(CCameraListLogic::recoveryWarning).remove('\r'),
                                QMessageBox::Ok, this);
    box->setObjectName("recoveryWarning");
    // open() returns at once, and the box deletes itself when closed, so the page keeps no pointer
    // to it.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  }
  // The hint follows the recovery state whether capture succeeded or not.
  hint->setVisible(logic.HintVisible());
}

bool CPageCameraList::validatePage() {
  // The timer is stopped before the selection is copied, so no later refresh can change rows
  // behind the upload page. Returning true never blocks Next.
  timer->stop();
  logic.OnWizardNext();
  return true;
}
