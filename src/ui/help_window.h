// The manual inside the program: the shipped HTML pages in a text browser with back, forward
// and contents, so that help works on machines without a web browser or a desktop opener.
#pragma once

#include <QDialog>

class QLabel;
class QTextBrowser;

namespace delver::ui {

class HelpWindow : public QDialog {
  Q_OBJECT
 public:
  // manualFolder holds index.html and, per language, a sub-folder with its translation (the
  // pack's "help.manualDir"); the English pages serve where that folder has no translation.
  HelpWindow(const QString& manualFolder, QWidget* parent = nullptr);

  // Shows a page of the manual by file name ("index.html", "cmd-32900.html").
  void showPage(const QString& page);

  QTextBrowser* browser() const { return browser_; }
  QLabel* note() const { return note_; }
  // The folder the pages are read from (the translation's or the English one).
  QString pageFolder() const { return pageFolder_; }

 private:
  QTextBrowser* browser_;
  QLabel* note_;
  QString pageFolder_;
  QString manualFolder_;
};

}  // namespace delver::ui
