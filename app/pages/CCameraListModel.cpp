// The camera list model.
#include "app/pages/CCameraListModel.h"

#include <QApplication>
#include <QPalette>

// The model keeps no row data of its own; everything is read from the logic on demand.
CCameraListModel::CCameraListModel(CCameraListLogic& logic, QObject* parent)
    : QAbstractTableModel(parent), logic(logic) {}

int CCameraListModel::rowCount(const QModelIndex& parent) const {
  // shownRows, not the logic's size, is reported. Views therefore learn of appended rows only
  // through Sync's insert notification.
  return parent.isValid() ? 0 : shownRows;
}

int CCameraListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : ColumnCount;
}

QVariant CCameraListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Only the horizontal display texts are given; the check column's header is empty.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case ColumnCamera:
      return QStringLiteral("Camera");
    case ColumnStatus:
      return QStringLiteral("Status");
    default:
      return QString();
  }
}

QVariant CCameraListModel::data(const QModelIndex& index, int role) const {
  // The row index is checked against the logic's rows, not shownRows.
  if (!index.isValid() || index.row() >= int(logic.Rows().size())) return {};
  const auto& row = logic.Rows()[size_t(index.row())];
  // Looked up once per call, it decides the check box, the grey text and, in flags, the
  // checkability.
  const bool selectable = logic.Selectable(size_t(index.row()));
  switch (role) {
    case Qt::DisplayRole:
      if (index.column() == ColumnCamera) return QString::fromStdString(row.serialString);
      if (index.column() == ColumnStatus) return QString::fromStdString(row.status);
      return {};
    case Qt::CheckStateRole:
      // No box at all for a camera that may not be ticked.
      if (index.column() != ColumnCheck || !selectable) return {};
      return row.ticked ? Qt::Checked : Qt::Unchecked;
    case Qt::ForegroundRole:
      // Grey is the application palette's disabled text colour.
      if (!selectable) return QApplication::palette().brush(QPalette::Disabled, QPalette::Text);
      return {};
    case Qt::ToolTipRole:
      // The whole status where the column is too narrow for it.
      if (index.column() == ColumnStatus) return QString::fromStdString(row.status);
      return {};
    case Qt::UserRole:
      // The camera's id, for code that needs to map a view row back to a camera.
      return row.uniqueId;
    default:
      return {};
  }
}

Qt::ItemFlags CCameraListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // ItemIsSelectable is never set, so no row can be selected. Only the check column of a
  // selectable row becomes checkable.
  Qt::ItemFlags flags = Qt::ItemIsEnabled;
  if (index.column() == ColumnCheck && logic.Selectable(size_t(index.row())))
    flags |= Qt::ItemIsUserCheckable;
  return flags;
}

bool CCameraListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid() || role != Qt::CheckStateRole || index.column() != ColumnCheck) return false;
  // Anything but Qt::Checked, PartiallyChecked included, counts as unticked.
  const bool ticked = value.toInt() == Qt::Checked;
  if (!logic.SetTicked(size_t(index.row()), ticked)) return false;
  emit dataChanged(index, index, {Qt::CheckStateRole});
  // The page listens for this to redraw "Select all cameras", which the logic may have turned
  // indeterminate.
  emit TickChanged();
  return true;
}

void CCameraListModel::Sync() {
  const int rows = int(logic.Rows().size());
  // Rows are only appended, so new ones start at shownRows. For example, 2 shown and 5 in the
  // logic inserts rows 2 to 4.
  if (rows > shownRows) {
    beginInsertRows(QModelIndex(), shownRows, rows - 1);
    shownRows = rows;
    endInsertRows();
  }
  // The whole table is marked changed, because a refresh or "Select all" may alter the status,
  // tick or greyness of any row.
  if (shownRows > 0) emit dataChanged(index(0, 0), index(shownRows - 1, ColumnCount - 1));
}
