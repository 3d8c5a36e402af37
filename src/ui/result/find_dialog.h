// Find by name across a whole result: a pattern with * and ?, compared without regard to
// case, gives a flat list of the entries shown by the filter with their paths; a double-click
// (or Enter) on one goes to its folder in the result window and selects it there.
#pragma once

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QLineEdit;
class QTreeWidget;

namespace delver::ui {

class ResultWindow;

class FindDialog : public QDialog {
  Q_OBJECT
 public:
  explicit FindDialog(ResultWindow* window);

  // Runs the search for a pattern (the Find button).
  void Find(const QString& pattern);

  QLineEdit* patternEdit() const { return pattern_; }
  QTreeWidget* results() const { return results_; }
  QLabel* summary() const { return summary_; }

 private:
  void GoTo(int row);

  ResultWindow* window_;
  QLineEdit* pattern_;
  QTreeWidget* results_;
  QLabel* summary_;
};

}  // namespace delver::ui
