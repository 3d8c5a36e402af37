// The device tree's commands that open a dialog and then work on a device: create region,
// create image, extract free space, save and open scan information. The device window owns
// one; the work runs on one worker thread under the busy/cancel protocol.
#pragma once

#include <QObject>
#include <QPointer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include "report/output.h"
#include "storage/records.h"
#include "ui/dialogs/dialog_support.h"

namespace delver::ui {

class TaskProgress;
class TreeList;
class TreeListItem;

class DeviceDialogCommands : public QObject {
  Q_OBJECT
 public:
  struct Context {
    QWidget* window = nullptr;  // the dialogs' parent
    TreeList* tree = nullptr;   // the device tree: its selection names the device
    DeviceList* devices = nullptr;
    OutputSink* output = nullptr;
    MessageFn message;
    AskFn ask;
    std::function<void()> rebuild;                         // the device tree shown again
    std::function<bool(const DiskInfo&)> refuseShownDevice;  // true (after saying why) for a device in a result window
  };
  explicit DeviceDialogCommands(Context context, QObject* parent = nullptr);
  // Stops a task that still runs (Stop).
  ~DeviceDialogCommands() override;

  void CreateRegion();
  void CreateImage();
  void ExtractFreeSpace();
  void SaveScanInformation();
  void OpenScanInformation();

  // Whether a task these commands started is running.
  bool running() const { return running_.load(); }
  // Cancels a running task and waits for its worker, answering its calls meanwhile.
  void Stop();

 private:
  struct Chosen {
    DiskInfo* disk = nullptr;
    PartInfo* part = nullptr;
    bool partitionItem = false;
    bool any = false;  // an item is selected
  };
  Chosen selected() const;
  // The device of a selected device item, after the busy refusal; the device warning for a
  // partition item or none.
  DiskInfo* selectedDevice();
  // Claims the busy flag for a task on disk and shows its progress dialog; null (after the
  // busy refusal) when another task runs.
  TaskProgress* beginTask(const char* title, const DiskInfo* disk);
  void warn(const char* text);
  // Starts work on the worker thread; the task ends itself (EndTask) on it.
  void start(std::function<void()> work);
  // Runs call on the window's thread and waits for it.
  void onWindowThread(const std::function<void()>& call);

  Context c_;
  std::thread worker_;
  std::atomic<bool> running_{false};
  std::atomic<bool> ended_{true};
  std::unique_ptr<DeviceList> fileSource_;  // an image copy's source chosen as a file
};

}  // namespace delver::ui
