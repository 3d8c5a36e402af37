// The progress dialog of the device window's tasks: range and position sent by the worker,
// a cancel button that sets the cancel flag.
#pragma once

#include <QProgressDialog>

#include "report/output.h"

namespace delver::ui {

class TaskProgress : public QProgressDialog, public ProgressSink {
  Q_OBJECT
 public:
  TaskProgress(const QString& title, QWidget* parent);

  // From the worker: blocking queued calls, so the dialog shows every step in order.
  void ProgressRange(uint32_t total) override;
  void ProgressStep(uint32_t position) override;
  // From the worker at the task's end: closes and frees the dialog.
  void CloseFromWorker();

 private:
  void onWindowThread(const std::function<void()>& call);
};

}  // namespace delver::ui
