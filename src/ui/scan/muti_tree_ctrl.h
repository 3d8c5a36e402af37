// A tree whose items carry three-state check boxes: ticking or clearing an item does the same
// to everything below it, and an item whose children differ shows the partly-set state.
// A click on the box or the space bar turns a set item clear and any other set.
#pragma once

#include <QTreeWidget>

namespace delver::ui {

class CMutiTreeCtrl : public QTreeWidget {
  Q_OBJECT
 public:
  // The states as numbered images: 1 clear, 2 partly set, 3 set.
  enum State { kClear = 1, kPartly = 2, kSet = 3 };

  explicit CMutiTreeCtrl(QWidget* parent = nullptr);

  // A new item (top-level when parent is null) with a check box, clear.
  QTreeWidgetItem* AddItem(const QString& text, QTreeWidgetItem* parent = nullptr);
  static State StateOf(const QTreeWidgetItem* item);
  // Sets or clears item and everything below it; the items above follow.
  static void SetChecked(QTreeWidgetItem* item, bool set);
  // What a click on the item's box does: a set item turns clear, any other set.
  static void Toggle(QTreeWidgetItem* item);
  void SetAll(bool set);
};

}  // namespace delver::ui
