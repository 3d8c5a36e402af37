// STAND-IN for the result window, so that the shell builds and runs on its own: it shows the
// partition's title and runs no command. The real result window replaces this file.
#pragma once

#include <QWidget>

#include <functional>

#include "storage/records.h"
#include "tasks/output.h"
#include "tasks/prompt.h"

namespace delver::ui {

// What the main window lends a result window.
struct ResultServices {
  OutputSink* output = nullptr;   // the output pane; Post() may be called from any thread
  PromptSink* prompt = nullptr;   // modal boxes for worker prompts (may be null)
};

class ResultWindow : public QWidget {
  Q_OBJECT
 public:
  ResultWindow(const ResultServices& services, DiskInfo* disk, PartInfo* part, const QString& title,
               QWidget* parent = nullptr);
  bool RunCommand(int commandId);
  bool IsCommandEnabled(int commandId) const;
  quint64 PartitionId() const;

 signals:
  void analysisFinished();

 private:
  PartInfo* part_;
};

class SettingDialog : public QWidget {
  Q_OBJECT
 public:
  SettingDialog(std::function<ResultWindow*()> activeResult, QWidget* parent = nullptr);
};

}  // namespace delver::ui
