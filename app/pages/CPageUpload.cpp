// The upload page's widgets.
#include "app/pages/CPageUpload.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

CPageUpload::CPageUpload(CWizardSheet& sheet, CDeviceLibrary& library)
    : CWizardPageBase(caption), logic(sheet, library) {
  // The widgets are built once here; the timer is created but only started by an upload click, so
  // it ticks only while a run is in progress.
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Click \"Upload\" to begin:", this));
  list = new QTreeWidget(this);
  list->setObjectName("uploadList");
  list->setRootIsDecorated(false);
  list->setColumnCount(2);
  list->setHeaderLabels({"Camera", "Status"});
  list->header()->setSectionsClickable(false);
  list->header()->setStretchLastSection(true);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  layout->addWidget(list, 1);

  auto* bottom = new QHBoxLayout;
  uploadButton = new QPushButton("Upload", this);
  uploadButton->setObjectName("upload");
  progress = new QProgressBar(this);
  progress->setObjectName("progress");
  progress->setRange(0, 100);
  progress->setValue(0);
  bottom->addWidget(uploadButton);
  bottom->addStretch(1);
  bottom->addWidget(progress, 1);
  layout->addLayout(bottom);

  timer = new QTimer(this);
  // The period comes from the logic so the page polls at the pace CUploadLogic is written for.
  timer->setInterval(CUploadLogic::timerPeriodMs);
  connect(timer, &QTimer::timeout, this, &CPageUpload::OnTimer);
  connect(uploadButton, &QPushButton::clicked, this, &CPageUpload::OnUploadClicked);
}

void CPageUpload::OnSetActive() {
  logic.OnSetActive();
  // The first column is one and a half times the width of a sample serial text in the list's font,
  // set again at each activation.
  const int serialWidth = list->fontMetrics().horizontalAdvance("02-XXXXY-ZZZZZ") * 3 / 2;
  list->setColumnWidth(0, serialWidth);
  ShowRows();
}

void CPageUpload::ShowRows() {
  const auto& rows = logic.Rows();
  // Items are recreated only when the row count changes; otherwise the loop below rewrites the
  // texts in place, so item i always shows logic row i.
  if (list->topLevelItemCount() != int(rows.size())) {
    list->clear();
    for (const auto& row : rows) {
      auto* item = new QTreeWidgetItem(list);
      item->setText(0, QString::fromStdString(row.serialString));
      item->setData(0, Qt::UserRole, row.uniqueId);
      item->setFlags(Qt::ItemIsEnabled);
    }
  }
  for (int i = 0; i < int(rows.size()); ++i) {
    QTreeWidgetItem* item = list->topLevelItem(i);
    item->setText(0, QString::fromStdString(rows[size_t(i)].serialString));
    item->setText(1, QString::fromStdString(rows[size_t(i)].status));
  }
  progress->setValue(logic.BarPosition());
}

void CPageUpload::OnUploadClicked() {
  // The button is never enabled again; ClickUpload refuses once a run has started, so each page
  // allows one run.
  uploadButton->setEnabled(false);
  // With no rows, ClickUpload ends the run at once and returns false, so the timer stays off.
  if (logic.ClickUpload()) timer->start();
  ShowRows();
}

void CPageUpload::OnTimer() {
  // The last ShowRows still runs after the timer stops, so the final status and bar position are
  // shown.
  if (!logic.OnTimer()) timer->stop();
  ShowRows();
}
