/*
 * Builds the find dialog and fills its flat result list. Find asks the result window for the
 * matching entries and turns each into a row of texts; activating a row leads to GoTo, which hands
 * that row's folder path and name back to the window. The rows keep texts and no entry pointers,
 * so a row is looked up again by name when it is activated.
 */
#include "find_dialog.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "result_window.h"
#include "ui/ui_text.h"

namespace delver::ui {

FindDialog::FindDialog(ResultWindow* window) : QDialog(window), window_(window) {
  setObjectName(QStringLiteral("find"));
  setWindowTitle(UiText("find.caption"));
  resize(640, 420);
  pattern_ = new QLineEdit(this);
  pattern_->setPlaceholderText(UiText("find.placeholder"));
  auto* find = new QPushButton(UiText("find.button"), this);
  find->setDefault(true);
  results_ = new QTreeWidget(this);
  results_->setRootIsDecorated(false);
  results_->setUniformRowHeights(true);
  results_->setHeaderLabels({UiString(10032), UiText("find.path"), UiString(10033)});
  // The folder takes what the name and the size leave.
  results_->header()->setStretchLastSection(false);
  results_->header()->resizeSection(0, 200);
  results_->header()->setSectionResizeMode(1, QHeaderView::Stretch);
  results_->header()->setSectionResizeMode(2, QHeaderView::ResizeToContents);
  summary_ = new QLabel(this);

  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(UiText("find.label"), this));
  row->addWidget(pattern_, 1);
  row->addWidget(find);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addWidget(results_, 1);
  layout->addWidget(summary_);

  connect(find, &QPushButton::clicked, this, [this] { Find(pattern_->text()); });
  connect(results_, &QTreeWidget::itemActivated, this,
          [this](QTreeWidgetItem* item) { GoTo(results_->indexOfTopLevelItem(item)); });
}

void FindDialog::Find(const QString& pattern) {
  results_->clear();
  const std::vector<ResultWindow::Found> found = window_->FindByName(pattern);
  QList<QTreeWidgetItem*> items;
  for (const ResultWindow::Found& f : found) {
    auto* item = new QTreeWidgetItem({f.name, f.folderPath, QString::number(f.size)});
    item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    if (f.deleted) for (int c = 0; c < 3; ++c) item->setForeground(c, QColor(255, 0, 0));
    items << item;
  }
  // Added in one call, so the view handles one insertion instead of one for each match.
  results_->addTopLevelItems(items);
  QString text = UiText("find.count").arg(found.size());
  // The search stops at kFindLimit, so a full list cannot tell whether more would match; the note
  // is added even if the last match just filled it.
  if (found.size() >= ResultWindow::kFindLimit) text += QLatin1Char(' ') + UiText("find.more");
  summary_->setText(text);
  if (!items.isEmpty()) results_->setCurrentItem(items.front());
}

void FindDialog::GoTo(int row) {
  if (row < 0) return;
  QTreeWidgetItem* item = results_->topLevelItem(row);
  // Columns 1 and 0 are the folder path and the name as Find wrote them; a change of the column
  // order there has to be made here too.
  if (item != nullptr) window_->GoToEntry(item->text(1), item->text(0));
}

}  // namespace delver::ui
