// The folder tree of a result window: a root item with the partition's name, the top folders
// below it, and further folders one level at a time as they are opened. Items refer to the
// entries of the window's analysis, which the model only reads while no task runs.
#pragma once

#include <QAbstractItemModel>
#include <memory>
#include <vector>

#include "analysis/result_view.h"

namespace delver::ui {

class FolderTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  struct Node {
    Node* parent = nullptr;
    ResultEntry* entry = nullptr;  // null for the root item
    QString name;
    QString path;  // from the top folder ("Root/etc"); empty for the root item
    std::vector<std::unique_ptr<Node>> children;
    bool expanded = false;  // the sub-folders were inserted
    bool deleted = false;
    Qt::CheckState check = Qt::Unchecked;
    int row = 0;
    mutable int hasSubfolders = -1;  // -1 not known yet (cached: folders can be huge)
  };

  explicit FolderTreeModel(QObject* parent = nullptr);

  // Empties the tree and inserts the root item alone; the model stops reading any result.
  void Reset(const QString& rootName);
  // Deletes every item (the tree of a window whose analysis is being replaced).
  void Clear();
  // Inserts the top folders below the root item and opens each one level. view must outlive
  // the next Reset/Clear.
  void Publish(const ResultView* view, uint32_t mark);
  // Inserts an item's sub-folders once (the first time it is opened or clicked).
  void ExpandFolderItem(const QModelIndex& index);

  Node* NodeOf(const QModelIndex& index) const;
  QModelIndex IndexOf(const Node* node) const;
  QModelIndex RootIndex() const;
  Node* Root() const { return root_.get(); }

  // Ticks or clears every item (tick all / untick all).
  void SetAllChecked(bool checked);
  // The entries of ticked items in display order; a partly ticked item is descended into,
  // a ticked root stands for its top folders.
  std::vector<Node*> TickedNodes() const;

  int columnCount(const QModelIndex& parent = {}) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 private:
  void SetSubtree(Node* node, Qt::CheckState state);
  void UpdateAncestors(Node* node);
  void EmitCheckChanged(Node* node);

  std::unique_ptr<Node> root_;
  const ResultView* view_ = nullptr;
  uint32_t mark_ = 0;
};

}  // namespace delver::ui
