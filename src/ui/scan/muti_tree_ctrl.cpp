#include "ui/scan/muti_tree_ctrl.h"

namespace delver::ui {

CMutiTreeCtrl::CMutiTreeCtrl(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setSelectionMode(QAbstractItemView::SingleSelection);
}

QTreeWidgetItem* CMutiTreeCtrl::AddItem(const QString& text, QTreeWidgetItem* parent) {
  auto* item = parent != nullptr ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setText(0, text);
  // Qt keeps an item with children in step with them (partly set when they differ) and hands
  // its own state down to them; a click cycles only set and clear, as the box must.
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
  item->setCheckState(0, Qt::Unchecked);
  return item;
}

CMutiTreeCtrl::State CMutiTreeCtrl::StateOf(const QTreeWidgetItem* item) {
  switch (item->checkState(0)) {
    case Qt::Checked: return kSet;
    case Qt::PartiallyChecked: return kPartly;
    default: return kClear;
  }
}

void CMutiTreeCtrl::SetChecked(QTreeWidgetItem* item, bool set) { item->setCheckState(0, set ? Qt::Checked : Qt::Unchecked); }

void CMutiTreeCtrl::Toggle(QTreeWidgetItem* item) { SetChecked(item, StateOf(item) != kSet); }

void CMutiTreeCtrl::SetAll(bool set) {
  for (int i = 0; i < topLevelItemCount(); ++i) SetChecked(topLevelItem(i), set);
}

}  // namespace delver::ui
