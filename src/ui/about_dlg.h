// The About box of DelverLinux: name, version line and two hyperlink labels.
#pragma once

#include <QDialog>

namespace delver {
class CMyStaticLink;
}

namespace delver::ui {

class AboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit AboutDlg(QWidget* parent = nullptr);
  CMyStaticLink* firstLink() const { return first_; }
  CMyStaticLink* secondLink() const { return second_; }

 private:
  CMyStaticLink* first_ = nullptr;
  CMyStaticLink* second_ = nullptr;
};

}  // namespace delver::ui
