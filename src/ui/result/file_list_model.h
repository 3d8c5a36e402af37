// The file list of a result window: the rows of one folder (name with its icon, size, change
// and modification time, the entry id and the folder mark in hidden columns), deleted
// entries in red, a check box per row. Rows are plain values made once per listing, so a
// folder of 100,000 entries lists at once; icons and time texts are made for the rows shown.
#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <vector>

#include "analysis/result_view.h"

namespace delver::ui {

class FileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column { kName = 0, kSize, kChangeTime, kModifyTime, kSpare, kId, kIsFile, kColumnCount };

  struct Row {
    ResultEntry* entry = nullptr;
    QString name;
    uint64_t size = 0;
    uint64_t id = 0;
    uint32_t changeTime = 0;
    uint32_t modifyTime = 0;
    bool folder = false;
    bool deleted = false;
    bool hasTimes = true;  // FILETYPE records have none
    bool checked = false;
    QString note;    // what the analysis knows of the entry beyond its facts
    int listed = 0;  // its place in the folder listing (the order before any sort)
  };

  explicit FileListModel(QObject* parent = nullptr);

  // Lists a folder's rows (the folder listing rule), replacing the rows shown. folderPath is
  // the folder's path from its top folder; partitionBytes (0: unknown) is the partition's
  // size, which no file can truly exceed. With disk (open on the analysis' disk) files that
  // hold fewer blocks than their size needs are noted sparse.
  void List(const ResultView& view, const ResultEntry& folder, uint32_t mark, const QString& folderPath,
            uint64_t partitionBytes = 0, DiskHandle* disk = nullptr);
  void Clear();

  const Row& RowAt(int row) const { return rows_[static_cast<size_t>(row)]; }
  int Count() const { return static_cast<int>(rows_.size()); }
  const QString& FolderPath() const { return folderPath_; }
  // Ticks or clears every row.
  void SetAllChecked(bool checked);
  // The rows whose check box is set, in display order.
  std::vector<int> CheckedRows() const;

  // Sorts by a column (a header click): folders stay before files in either order, and rows
  // that compare equal keep their listing order. Column -1 is the listing order itself. The
  // chosen order holds for later listings too.
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
  int sortColumn() const { return sortColumn_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  QIcon IconFor(const Row& row) const;
  void SortRows(std::vector<Row>& rows) const;

  std::vector<Row> rows_;
  QString folderPath_;
  int sortColumn_ = -1;
  Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
  mutable QHash<QString, QIcon> iconBySuffix_;
};

}  // namespace delver::ui
