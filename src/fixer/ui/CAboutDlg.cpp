/*
 * Builds the About box: an icon beside the product text, two links and an OK button. The link
 * targets are worked out once, in the constructor, from the folder the executable runs from.
 * Opening them is left to CMyStaticLink.
 */
#include "ui/CAboutDlg.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/CMyStaticLink.h"
#include "ui/fixer_text.h"

namespace delver {

namespace {

// The manual lies beside the program in the build folder, under share/delverlinux when installed.
QString ManualFolder(const QString& programFolder) {
  // The folder beside the program wins when both exist. For a program in /opt/d/bin the second
  // candidate is cleaned to /opt/d/share/delverlinux/manual. When neither exists the first path is
  // returned, so the caller gets a path in every case.
  const QString beside = programFolder + QStringLiteral("/manual");
  if (QFileInfo::exists(beside)) return beside;
  const QString installed = QDir::cleanPath(programFolder + QStringLiteral("/../share/delverlinux/manual"));
  return QFileInfo::exists(installed) ? installed : beside;
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  setWindowTitle(Text(FixerText::kAboutTitle));
  auto* layout = new QVBoxLayout(this);

  auto* top = new QHBoxLayout;
  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_FileDialogContentsView).pixmap(32, 32));
  top->addWidget(icon, 0, Qt::AlignTop);
  auto* text = new QLabel(this);
  text->setText(Text(FixerText::kAboutText));
  top->addWidget(text, 1);
  layout->addLayout(top);

  // Both links point into the program's own installation, so they work offline.
  const QString programFolder = QCoreApplication::applicationDirPath();
  // The object names let code find the two links with findChild, whatever language their text is
  // in.
  manualLink_ = new CMyStaticLink(Text(FixerText::kManual), this);
  manualLink_->setObjectName(QStringLiteral("manualLink"));
  manualLink_->setTarget(
      QUrl::fromLocalFile(ManualFolder(programFolder) + QStringLiteral("/index.html")).toString());
  folderLink_ = new CMyStaticLink(Text(FixerText::kProgramFolder), this);
  folderLink_->setObjectName(QStringLiteral("folderLink"));
  folderLink_->setTarget(QUrl::fromLocalFile(programFolder).toString());
  layout->addWidget(manualLink_);
  layout->addWidget(folderLink_);

  // OK emits accepted, which closes the dialog through accept; the widgets belong to the dialog
  // and go with it.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);
}

}  // namespace delver
