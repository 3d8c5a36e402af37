// The analysis options asked before an analysis: two check boxes, both set on opening.
// Clearing the first computes the Ext group table instead of reading it; clearing the
// second reads names as UTF-8. Without OK the options are 0.
#pragma once

#include <QDialog>
#include <cstdint>

class QCheckBox;

namespace delver::ui {

class ExpandDialog : public QDialog {
  Q_OBJECT
 public:
  explicit ExpandDialog(QWidget* parent = nullptr);
  // The options byte the analysis gets: by the boxes after OK, 0 otherwise.
  uint8_t Options() const;
  QCheckBox* groupTableBox() const { return box1125_; }
  QCheckBox* namesBox() const { return box1130_; }

 private:
  QCheckBox* box1125_;
  QCheckBox* box1130_;
};

}  // namespace delver::ui
