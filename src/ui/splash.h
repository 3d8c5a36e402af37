// The splash window shown while the drives of the machine are found on a thread of their own.
#pragma once

#include <QDialog>

#include <atomic>
#include <thread>

#include "storage/discovery.h"
#include "storage/records.h"
#include "report/output.h"

namespace delver::ui {

class SplashDlg : public QDialog {
  Q_OBJECT
 public:
  // Fills devices (and lines, with what discovery reports) while the dialog is shown.
  SplashDlg(DeviceList& devices, CollectingSink& lines, const DiscoveryRoots& roots, QWidget* parent = nullptr);
  ~SplashDlg() override;

  // Shows the dialog until discovery is done; the device list is complete afterwards.
  void run();

 protected:
  void timerEvent(QTimerEvent* event) override;
  void reject() override {}  // not closed before discovery ends

 private:
  DeviceList& devices_;
  CollectingSink& lines_;
  DiscoveryRoots roots_;
  std::atomic<bool> done_{false};
  std::thread worker_;
  int timer_ = 0;
};

}  // namespace delver::ui
