// The contents page's widgets: a list that cannot be selected or sorted by
// the user, filled once.
#include "app/pages/CPagePackingList.h"

#include <QHeaderView>
#include <QLabel>
#include <QTreeWidget>
#include <QVBoxLayout>

CPagePackingList::CPagePackingList(CWizardSheet& sheet, const CFirmwareCatalogue& catalogue)
    : CWizardPageBase(caption), logic(sheet, catalogue) {
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("List of firmware included in this package:", this));
  list = new QTreeWidget(this);
  list->setObjectName("contentsList");
  list->setRootIsDecorated(false);
  list->setColumnCount(3);
  list->setHeaderLabels({"Camera Type", "Camera Part", "Firmware Version"});
  list->header()->setSectionsClickable(false);
  list->setSelectionMode(QAbstractItemView::NoSelection);
  list->setFocusPolicy(Qt::NoFocus);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  layout->addWidget(list, 1);
}

void CPagePackingList::OnSetActive() {
  if (logic.OnSetActive()) Fill();
}

void CPagePackingList::Fill() {
  for (const tContentsRow& row : logic.Rows()) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString::fromStdString(row.modelName));
    item->setText(1, QString::fromStdString(row.partText));
    item->setText(2, QString::fromStdString(row.firmwareVersionText));
    // Shown only: no selection, no check box, no editing.
    item->setFlags(Qt::ItemIsEnabled);
  }
  // The first two columns share a third of the row; the version takes the rest.
  const int third = list->viewport()->width() / 3;
  list->setColumnWidth(0, third);
  list->setColumnWidth(1, third);
  list->header()->setStretchLastSection(true);
}
