// The camera list as a Qt table model over the camera page's logic: a check
// box column (none for cameras that may not be ticked), the serial text and
// the status. Rows of cameras that may not be ticked are grey and refuse
// ticks; no row can be selected.
#pragma once

#include <QAbstractTableModel>

#include "app/pages/CCameraListLogic.h"

class CCameraListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum tColumn { ColumnCheck = 0, ColumnCamera = 1, ColumnStatus = 2, ColumnCount = 3 };

  explicit CCameraListModel(CCameraListLogic& logic, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;

  // Tells the views what the logic changed: new rows appended, every row's
  // texts, ticks and greyness.
  void Sync();

 signals:
  // A row's tick changed through the view.
  void TickChanged();

 private:
  CCameraListLogic& logic;
  int shownRows = 0;
};
