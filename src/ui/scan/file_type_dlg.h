// The choice of file types for a file type scan (and for the partition scan's search by
// headers): the types in four groups on a tree of three-state check boxes.
#pragma once

#include <QDialog>
#include <QPushButton>

#include "scan/file_signatures.h"
#include "ui/scan/muti_tree_ctrl.h"

namespace delver::ui {

class CFileTypeDlg : public QDialog {
  Q_OBJECT
 public:
  // Every type ticked on opening.
  explicit CFileTypeDlg(QWidget* parent = nullptr);

  // The ticked types (valid after OK): a flag per type index.
  const FileTypeSelection& selection() const { return selection_; }
  // The selection the ticks make now.
  FileTypeSelection TickedTypes() const;

  CMutiTreeCtrl* tree() const { return tree_; }
  QPushButton* tickAllButton() const { return tickAll_; }
  QPushButton* clearAllButton() const { return clearAll_; }
  QPushButton* okButton() const { return ok_; }
  QPushButton* cancelButton() const { return cancel_; }

  // The groups (titled by strings 10044 to 10047) and their types, in the order shown.
  struct Group {
    uint32_t title;
    std::vector<const char*> types;
  };
  static const std::vector<Group>& Groups();

 private:
  CMutiTreeCtrl* tree_;
  QPushButton* tickAll_;
  QPushButton* clearAll_;
  QPushButton* ok_;
  QPushButton* cancel_;
  FileTypeSelection selection_{};
};

}  // namespace delver::ui
