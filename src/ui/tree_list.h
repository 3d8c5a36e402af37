// The multi-column tree-list control of the small trees (the device tree, the property
// list): a QTreeView over a model of ours that offers the operations the views call on it —
// columns, per-item text colour and image, check boxes with the partly-set state, multiple
// selection, and a walk in display order. Items are handed out as stable pointers that stay
// valid until the item is deleted. The result window's big trees have models of their own.
#pragma once

#include <QAbstractItemModel>
#include <QColor>
#include <QIcon>
#include <QTreeView>

#include <memory>
#include <vector>

namespace delver::ui {

struct TreeListItem {
  std::vector<QString> texts;
  QColor textColor;  // invalid: the view's default
  QIcon icon;
  Qt::CheckState check = Qt::Unchecked;
  TreeListItem* parent = nullptr;
  std::vector<std::unique_ptr<TreeListItem>> children;
};

class TreeListModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TreeListModel(QObject* parent = nullptr);
  ~TreeListModel() override;

  void setHeaders(const QStringList& headers);
  void setCheckable(bool on) { checkable_ = on; }

  // Insertion places: appended, or among its siblings in the order of their texts
  // (case-insensitive), as the tree's own sorted insertion.
  enum Place { kAppend, kSorted };
  TreeListItem* insert(const QString& text, TreeListItem* parent, Place place);
  void remove(TreeListItem* item);
  void clear();

  TreeListItem* root() { return &root_; }
  TreeListItem* itemAt(const QModelIndex& index) const;
  QModelIndex indexOf(const TreeListItem* item, int column = 0) const;
  void changed(TreeListItem* item);  // repaint one item

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  int rowOf(const TreeListItem* item) const;

  TreeListItem root_;
  QStringList headers_;
  bool checkable_ = false;
};

class TreeList : public QTreeView {
  Q_OBJECT
 public:
  explicit TreeList(QWidget* parent = nullptr);

  TreeListModel* listModel() const { return model_; }

  // Columns.
  void InsertColumn(const QString& heading);
  void SetColumnWidth(int column, int width);  // width 0 hides the column, its texts stay
  int GetColumnCount() const;

  // Items; parent null is the top level.
  TreeListItem* InsertItem(const QString& text, TreeListItem* parent = nullptr,
                           TreeListModel::Place place = TreeListModel::kAppend);
  void SetItemText(TreeListItem* item, const QString& text, int column);
  QString GetItemText(const TreeListItem* item, int column) const;
  void SetItemTextColor(TreeListItem* item, const QColor& color);
  void SetItemImage(TreeListItem* item, const QIcon& icon);
  void DeleteItem(TreeListItem* item);
  void DeleteAllItems();

  // Walks: null at the end.
  TreeListItem* GetRootItem() const;
  TreeListItem* GetChildItem(const TreeListItem* item) const;
  TreeListItem* GetNextSiblingItem(const TreeListItem* item) const;
  TreeListItem* GetParentItem(const TreeListItem* item) const;
  TreeListItem* GetNextItem(const TreeListItem* item) const;  // display order (pre-order)

  // Check boxes: 0 clear, 1 ticked, 2 partly ticked. Ticking an item ticks its descendants
  // and recomputes its ancestors.
  void SetCheckable(bool on);
  int GetCheck(const TreeListItem* item) const;
  void SetCheck(TreeListItem* item, int state);

  // Selection.
  TreeListItem* GetSelectedItem() const;
  std::vector<TreeListItem*> GetSelectedItems() const;
  void SelectItem(TreeListItem* item);
  void Expand(TreeListItem* item);
  TreeListItem* HitTest(const QPoint& viewportPoint) const;

 signals:
  // A double-click on an item, or Enter on the current one: the keyboard opens what the
  // mouse opens.
  void itemDoubleClicked(TreeListItem* item);
  void itemClicked(TreeListItem* item);
  void itemContextMenu(TreeListItem* item, const QPoint& globalPos);

 protected:
  void keyPressEvent(QKeyEvent* event) override;

 private:
  TreeListModel* model_;
};

}  // namespace delver::ui
