#include "ui/views/hex_view_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/format.h"
#include "ui/ui_text.h"
#include "ui/views/hex_edit.h"

namespace delver::ui {

CHexViewDlg::CHexViewDlg(std::vector<uint8_t> buffer, uint64_t fileSize, const QString& name, QWidget* parent)
    : QDialog(parent),
      buffer_(std::move(buffer)),
      fileSize_(fileSize),
      hex_(new CHexEdit(this)),
      size_(new QLabel(this)),
      note_(new QLabel(this)),
      start_(new QPushButton(UiText("dlg.324.32668"), this)) {
  setWindowTitle(name.isEmpty() ? UiText("dlg.324.caption") : UiText("dlg.324.caption") + QStringLiteral(" - ") + name);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  hex_->setObjectName(QStringLiteral("hex"));
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(hex_, 1);
  note_->setWordWrap(true);
  layout->addWidget(note_);
  auto* row = new QHBoxLayout;
  row->addWidget(new QLabel(UiText("dlg.324.size"), this));
  row->addWidget(size_, 1);
  row->addWidget(start_);
  layout->addLayout(row);

  size_->setText(QString::fromStdString(FormatSize(fileSize_)));
  // A file cut to the viewer's limit says so; what a search finds is said here too.
  const QString cut = fileSize_ > buffer_.size()
                          ? UiText("dlg.324.cut").arg(QString::fromStdString(FormatSize(buffer_.size())),
                                                      QString::fromStdString(FormatSize(fileSize_)))
                          : QString();
  note_->setText(cut);
  note_->setVisible(!cut.isEmpty());
  connect(hex_, &CHexEdit::notice, this, [this, cut](const QString& text) {
    // What a search or a go-to says goes below the note on a cut file, not over it.
    note_->setText(text.isEmpty() ? cut : cut.isEmpty() ? text : cut + QLatin1Char('\n') + text);
    note_->setVisible(!note_->text().isEmpty());
  });
  connect(start_, &QPushButton::clicked, this, &CHexViewDlg::BackToStart);
  hex_->SetBytesPerRow(16);
  hex_->SetData(buffer_.data(), buffer_.size());
  // Address, sixteen bytes and their characters side by side, and a page of rows.
  const int width = hex_->columns().charRight + hex_->charWidth() * 2 + 40;
  resize(width, 34 * hex_->lineHeight() + 90);
  hex_->setFocus();  // Ctrl+G and Ctrl+F work at once
  raise();
}

void CHexViewDlg::BackToStart() {
  hex_->Reset();
  hex_->setFocus();
}

}  // namespace delver::ui
