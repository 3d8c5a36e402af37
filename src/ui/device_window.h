// The device window: the device tree (devices and their partitions, coloured by where each
// partition came from) on the left, the property list of the selected item and the scan map
// page on the right; its commands and context menu.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSet>
#include <QTabWidget>
#include <QWidget>

#include <atomic>
#include <functional>
#include <thread>

#include "storage/records.h"
#include "report/output.h"
#include "report/prompt.h"
#include "ui/tree_list.h"

namespace delver::ui {

class CScanDlg;
class TaskProgress;
class DeviceDialogCommands;

class DeviceWindow : public QWidget {
  Q_OBJECT
 public:
  // What the main window lends the device window.
  struct Services {
    DeviceList* devices = nullptr;
    OutputSink* output = nullptr;
    // Whether a result window shows a partition of this device (such a device's partition
    // list must not change while the window points into it).
    std::function<bool(const DiskInfo&)> deviceShown;
    std::function<bool(const PartInfo*)> partitionOpen;
    std::function<void(const QString&)> message;             // a message box with OK
    std::function<bool(const QString&)> ask;                 // a yes/no question
    std::function<void(const QString&)> status;              // a passing note in the status bar
    std::function<QStringList(QWidget*)> pickImages;         // the open-image dialog
    std::function<QString(QWidget*)> pickRescueMap;          // the dialog choosing a ddrescue map file
    std::function<void(const DiskInfo&)> toRaid;             // a device handed to the RAID form
    std::function<void()> deviceClosed;                      // a device left the list
    PromptSink* prompt = nullptr;                            // modal boxes a scan waits on
  };

  DeviceWindow(Services services, QWidget* parent = nullptr);
  // Stops a quick scan that still runs (see StopScan).
  ~DeviceWindow() override;

  TreeList* tree() const { return tree_; }
  void setImagePicker(std::function<QStringList(QWidget*)> picker) { services_.pickImages = std::move(picker); }
  void setRescueMapPicker(std::function<QString(QWidget*)> picker) { services_.pickRescueMap = std::move(picker); }
  TreeList* properties() const { return properties_; }
  // The sector view the last device-view command opened (null once closed).
  QDialog* lastDeviceView() const { return lastDeviceView_; }
  QTabWidget* rightTabs() const { return right_; }
  // The scan map page (the second tab).
  CScanDlg* scanMap() const { return scanMap_; }

  void RebuildDeviceTree();
  // The Open dialog's filters, all disk images first.
  static QStringList ImageNameFilters();
  // Opens image files dropped on the window into the device list.
  void OpenDropped(const QStringList& paths);
  // The name of a partition's result window, telling it apart from the others: the device's
  // file name, the partition and its label ("demo.img - Partition0 (ext4-4k)").
  static QString ResultTitle(const DiskInfo& disk, const PartInfo& part);
  // The second column of a device: an image file's record says "vmdk" there for the rules
  // that read it, whatever the image's format; people are told what it is.
  static QString SerialText(const DiskInfo& disk);
  // Whether a scan this window started (quick, partition or file type) is still running.
  bool scanRunning() const { return scanRunning_.load(); }
  DeviceDialogCommands* dialogCommands() const { return dialogs_; }
  // Cancels a quick scan this window started and waits for its worker to end, answering its
  // calls to the window meanwhile. The owner of the device list calls it before the list
  // goes; the window's own end calls it too.
  void StopScan();
  // The commands of this window (menu 130, the toolbar and menu 151); false when not one.
  bool RunCommand(int commandId);
  bool IsCommandEnabled(int commandId) const;
  // The context-menu commands disabled for an item (null: none selected).
  QSet<int> DisabledContextCommands(TreeListItem* item) const;
  // The items of menu 151 in order (0: a separator).
  static const std::vector<int>& ContextMenuCommands();

  // The device and partition an item names.
  struct Chosen {
    DiskInfo* disk = nullptr;
    PartInfo* part = nullptr;
  };
  Chosen Select(TreeListItem* item) const;
  void ShowProperties(TreeListItem* item);

 signals:
  // A double-click asks for a result window for this partition.
  void openPartition(DiskInfo* disk, PartInfo* part, const QString& title);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onDoubleClick(TreeListItem* item);
  void onContextMenu(TreeListItem* item, const QPoint& globalPos);
  void fitColumns();
  void openImageFiles();
  void openImageWithMap();
  QStringList pickImages(bool several);
  void quickScan();
  void partitionScan();
  void fileTypeScan();
  // Runs work on the window's worker (one at a time; an earlier one has ended its task).
  void startWorker(std::function<void()> work);
  // The worker's last steps before its task ends: the progress dialog closes.
  void workerFinished(TaskProgress* progress);
  // Hands a scan's result to this thread, where the device list may change, and shows the tree.
  // (a PublishChange of the scan tasks)
  std::function<void(const std::function<void()>& change)> publishHere();
  void clearScanResults();
  void closeDevice();
  void handToRaid();
  void assembleFound();
  bool refuseShownDevice(const DiskInfo& disk);
  void resetProperties();
  // The sector view of the selected device or partition (32834, and Show Hex 32889).
  void deviceView();
  // The selected device and partition (none for a device item) for a command that works on
  // it; no device after the busy refusal or the device warning line.
  Chosen SelectedForTask();

  Services services_;
  TreeList* tree_;
  QTabWidget* right_;
  TreeList* properties_;
  CScanDlg* scanMap_;
  std::atomic<bool> scanRunning_{false};
  std::thread scanWorker_;  // the quick scan's worker; joined before the window goes
  std::atomic<bool> scanWorkerEnded_{true};  // it sends nothing more to this thread
  QPointer<QDialog> lastDeviceView_;
  DeviceDialogCommands* dialogs_ = nullptr;  // region, image copy, free space, scan information
};

}  // namespace delver::ui
