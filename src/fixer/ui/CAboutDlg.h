// The fixer's About box: product name, purpose and two links.
#pragma once

#include <QDialog>

namespace delver {

class CMyStaticLink;

class CAboutDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CAboutDlg(QWidget* parent = nullptr);

  CMyStaticLink* manualLink() const { return manualLink_; }
  CMyStaticLink* folderLink() const { return folderLink_; }

 private:
  CMyStaticLink* manualLink_ = nullptr;
  CMyStaticLink* folderLink_ = nullptr;
};

}  // namespace delver
