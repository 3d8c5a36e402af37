// The output pane: every line the program and its workers report, with its subject, the
// time it arrived and its message, coloured by level; cleared and saved as a log on request.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QTableView>
#include <QWidget>

#include <functional>
#include <vector>

#include "report/output.h"
#include "report/prompt.h"

namespace delver::ui {

class OutputModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  struct Row {
    uint8_t level = 0;
    QString title, time, text;
  };
  using QAbstractTableModel::QAbstractTableModel;

  // Keeps the line at once; the view learns of new rows in batches (publish), so that a
  // worker posting thousands of lines does not make the view lay out one row at a time.
  void append(const OutputLine& line);
  void publish();
  void clear();
  // Every line taken, the ones not yet published included.
  const std::vector<Row>& rows() const { return rows_; }

  // The text colour of a level: information black, highlighted green, warning orange-brown,
  // error red; other levels keep the default.
  static QColor LevelColor(uint8_t level);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Row> rows_;
  size_t shown_ = 0;  // rows the view knows of
};

class OutputPane : public QWidget, public OutputSink {
  Q_OBJECT
 public:
  explicit OutputPane(QWidget* parent = nullptr);

  // Takes a line from any thread: on the window's thread at once, from another thread
  // through a blocking queued call, so lines arrive in order and none is dropped.
  void Post(const OutputLine& line) override;

  QTableView* list() const { return view_; }
  OutputModel* model() const { return model_; }

  void clear();                          // 32844
  // Writes the log file (an existing one only with replace); false, with a line saying why,
  // when it is refused or cannot be written.
  bool saveLog(const QString& path, bool replace = false);
  void saveLogAs();                      // 32846: asks for the file, then saves

  // Replaces the save dialog (tests); returns the chosen path or an empty text.
  void setSavePicker(std::function<QString(QWidget*)> picker) { savePicker_ = std::move(picker); }
  // The right-click menu, built only when a row is selected (null otherwise).
  QMenu* makeContextMenu();

 signals:
  void lineAdded();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void addLine(const OutputLine& line);
  void fitColumns();

  OutputModel* model_;
  QTableView* view_;
  std::function<QString(QWidget*)> savePicker_;
  bool publishPending_ = false;
};

// Worker questions as modal boxes on the window's thread.
class PromptBox : public QObject, public PromptSink {
  Q_OBJECT
 public:
  explicit PromptBox(QWidget* parent) : QObject(parent), parent_(parent) {}
  void Prompt(std::string_view text) override;

 private:
  QWidget* parent_;
};

}  // namespace delver::ui
