/*
 * Turns a typed sector number into a byte offset on the device, reads one fixed-size block there
 * and shows it in the hex control. Go takes the text through DeviceViewOffset to LoadAt, which
 * calls ReadDeviceView; the constructor calls LoadAt directly for the first block. The hex control
 * keeps a pointer into buffer_ instead of a copy, so each refill of buffer_ has to be followed by
 * SetData. The disk is held by reference and must outlive the dialog.
 */
#include "ui/views/device_view_dlg.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "common/decimal.h"
#include "common/format.h"
#include "storage/reader.h"
#include "ui/ui_text.h"
#include "ui/views/hex_edit.h"

namespace delver::ui {

bool DeviceViewOffset(const QString& typed, const PartInfo* part, uint64_t& offset) {
  uint64_t sector = 0;
  // The limit is tested before the multiplication, which could otherwise wrap round to a small,
  // plausible offset.
  if (!LeadingDecimal(typed.trimmed().toStdString(), sector) || sector > UINT64_MAX / 512) return false;
  offset = sector * 512;
  if (part != nullptr) {
    // A negative start counts as 0; cast directly it would become a huge unsigned number. With a
    // start of 1048576, sector 3 gives 1536 + 1048576 = 1050112.
    const uint64_t start = static_cast<uint64_t>(std::max<int64_t>(part->startOffset, 0));
    if (offset > UINT64_MAX - start) return false;
    offset += start;
  }
  return true;
}

bool ReadDeviceView(DiskInfo& disk, uint64_t offset, std::vector<uint8_t>& buffer, OutputSink* output) {
  DiskHandle h;
  h.disk = &disk;
  if (OpenDisk(&h, GENERIC_READ, 1) != 1) {
    PostResourceArgLine(output, "error", disk.displayName, kError);
    return false;
  }
  // Cleared only after the disk has opened, so a failed open leaves the bytes that the hex control
  // still points to unchanged.
  buffer.assign(kDeviceViewBytes, 0);
  if (ReadDisk(&h, buffer.data(), kDeviceViewBytes, offset) == 0)
    PostResourceArgValueLine(output, "error", disk.displayName, kError, static_cast<int64_t>(offset));
  CloseDisk(&h);
  return true;
}

CDeviceViewDlg::CDeviceViewDlg(DiskInfo& disk, const PartInfo* part, OutputSink* output, QWidget* parent)
    : QDialog(parent),
      disk_(disk),
      partition_(part != nullptr),
      part_(part != nullptr ? *part : PartInfo{}),
      output_(output),
      hex_(new CHexEdit(this)),
      sector_(new QLineEdit(QStringLiteral("0"), this)),
      go_(new QPushButton(UiText("dlg.331.1088"), this)),
      where_(new QLabel(this)) {
  QString title = UiText("dlg.331.caption") + QStringLiteral(" - ") + FromUtf8(disk.displayName);
  if (partition_) title += QStringLiteral(" - ") + FromUtf8(part_.name);
  setWindowTitle(title);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  auto* layout = new QHBoxLayout(this);
  // The left panel: the sector box, go, and where the view stands.
  auto* panel = new QFrame(this);
  panel->setObjectName(QStringLiteral("panel1083"));
  auto* left = new QVBoxLayout(panel);
  left->setContentsMargins(0, 0, 0, 0);
  left->addWidget(new QLabel(UiText(partition_ ? "dlg.331.1082.part" : "dlg.331.1082"), panel));
  // Twenty digits are enough for the largest 64-bit number; values that are too large are left to
  // DeviceViewOffset to refuse.
  sector_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,20}")), sector_));
  left->addWidget(sector_);
  left->addWidget(go_);
  where_->setWordWrap(true);
  left->addWidget(where_);
  left->addStretch(1);
  panel->setFixedWidth(std::max(160, panel->sizeHint().width()));
  layout->addWidget(panel);
  layout->addWidget(hex_, 1);
  hex_->SetBytesPerRow(16);
  connect(go_, &QPushButton::clicked, this, &CDeviceViewDlg::Go);
  connect(sector_, &QLineEdit::returnPressed, this, &CDeviceViewDlg::Go);
  go_->setDefault(true);
  LoadAt(partition_ ? static_cast<uint64_t>(std::max<int64_t>(part_.startOffset, 0)) : 0);
  sector_->setFocus();
  sector_->selectAll();
  // Has to follow LoadAt: the address column is as wide as the highest address needs, so charRight
  // is settled only once the data is set.
  resize(panel->width() + hex_->columns().charRight + hex_->charWidth() * 2 + 60, 34 * hex_->lineHeight() + 40);
}

void CDeviceViewDlg::Go() {
  uint64_t offset = 0;
  // partition_ decides, because part_ is merely a default record when a whole device is viewed.
  if (!DeviceViewOffset(sector_->text(), partition_ ? &part_ : nullptr, offset)) {
    PostOutputLine(output_, "warning", UiText("dlg.331.tooFar").arg(sector_->text()).toStdString(), kWarning);
    return;
  }
  LoadAt(offset);
}

void CDeviceViewDlg::LoadAt(uint64_t offset) {
  offset_ = offset;
  if (!ReadDeviceView(disk_, offset, buffer_, output_)) {
    where_->setText(UiText("dlg.331.noopen"));
    return;
  }
  // The sector shown counts from the start of the device: sector 3 of a partition starting at
  // 1048576 is reported as 2051.
  where_->setText(UiText("dlg.331.where").arg(offset).arg(offset / 512));
  // Addresses are the device's byte offsets.
  hex_->SetData(buffer_.data(), buffer_.size(), offset);
}

}  // namespace delver::ui
