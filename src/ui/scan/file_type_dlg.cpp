/*
 * Lets the user tick file types in a two-level tree and turns the ticks into one flag per type
 * index. The labels are the only link between the two: Groups() supplies them, and TickedTypes()
 * compares them with FileTypeName(). OK stores the result before the dialog closes; after a cancel
 * the stored selection is still all zero.
 */
#include "ui/scan/file_type_dlg.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "analysis/type_tree.h"
#include "ui/ui_text.h"

namespace delver::ui {

// Each name must match what FileTypeName() returns letter for letter, or its tick selects nothing.
// The order here affects only the display.
const std::vector<CFileTypeDlg::Group>& CFileTypeDlg::Groups() {
  static const std::vector<Group> groups = {
      {10044, {"JPG", "PNG", "GIF", "BMP", "TIF", "PSD"}},
      {10045, {"MOV", "RM", "AVI", "MPG", "SWF", "RMVB", "ASF", "MTS", "MP4"}},
      {10046, {"WAV", "WMA", "3GP"}},
      {10047, {"DOC-XLS-PPT", "DOCX-XLSX-PPTX", "MDB", "RTF", "PDF", "RAR", "ZIP", "ISO", "XML", "LNK", "CHM"}},
  };
  return groups;
}

CFileTypeDlg::CFileTypeDlg(QWidget* parent)
    : QDialog(parent),
      tree_(new CMutiTreeCtrl(this)),
      tickAll_(new QPushButton(UiText("dlg.313.32614"), this)),
      clearAll_(new QPushButton(UiText("dlg.313.32618"), this)),
      ok_(new QPushButton(UiText("dlg.313.32622"), this)),
      cancel_(new QPushButton(UiText("dlg.313.32625"), this)) {
  setWindowTitle(UiText("dlg.313.caption"));
  for (const Group& g : Groups()) {
    QTreeWidgetItem* group = tree_->AddItem(UiString(g.title));
    for (const char* type : g.types) tree_->AddItem(QString::fromLatin1(type), group);
  }
  // This has to follow the loop: SetAll touches only the top-level items, and each passes its
  // state to the children it has at that moment.
  tree_->SetAll(true);
  tree_->expandAll();

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(tickAll_);
  buttons->addWidget(clearAll_);
  buttons->addStretch(1);
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(tree_, 1);
  layout->addLayout(buttons);
  ok_->setDefault(true);
  resize(420, 560);

  connect(tickAll_, &QPushButton::clicked, this, [this] { tree_->SetAll(true); });
  connect(clearAll_, &QPushButton::clicked, this, [this] { tree_->SetAll(false); });
  connect(ok_, &QPushButton::clicked, this, [this] {
    // Taken before accept(), because the caller reads selection() as soon as exec() returns.
    selection_ = TickedTypes();
    accept();
  });
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
}

FileTypeSelection CFileTypeDlg::TickedTypes() const {
  FileTypeSelection selection{};
  for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
    const QTreeWidgetItem* group = tree_->topLevelItem(g);
    for (int c = 0; c < group->childCount(); ++c) {
      const QTreeWidgetItem* child = group->child(c);
      // Groups are not consulted, so a partly set group still contributes the children that are
      // ticked.
      if (CMutiTreeCtrl::StateOf(child) != CMutiTreeCtrl::kSet) continue;
      // A ticked child names its type.
      const std::string name = child->text(0).toStdString();
      // The search does not stop at the first match: if several indexes share a name, one tick
      // sets them all.
      for (uint32_t t = 0; t < kFileTypeCount; ++t)
        if (FileTypeName(t) == name) selection[t] = 1;
    }
  }
  return selection;
}

}  // namespace delver::ui
