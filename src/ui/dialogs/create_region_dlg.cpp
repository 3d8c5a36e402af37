/*
 * Asks for a start and a size on one device and turns each number and its unit into bytes. The
 * constructor lays out the fields; accept parses both texts, converts them through BytesOf and
 * checks the range against the device. Only a range that passes is stored, so start() and size()
 * are read after exec has returned Accepted. The device record is held by reference and must
 * outlive the dialog.
 */
#include "ui/dialogs/create_region_dlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "scan/region.h"
#include "ui/ui_text.h"

namespace delver::ui {

namespace {

// The entries must stay in the order of CreateRegionDlg::Unit, because accept passes the list's
// index straight to BytesOf as the unit.
QComboBox* UnitList(QWidget* parent, const QString& name) {
  auto* list = new QComboBox(parent);
  list->setObjectName(name);
  for (const char* unit : {"Bytes", "KB", "MB", "GB", "TB", "Sectors"}) list->addItem(QString::fromLatin1(unit));
  list->setCurrentIndex(CreateRegionDlg::kBytes);
  return list;
}

}  // namespace

bool CreateRegionDlg::BytesOf(int64_t typed, int unit, uint32_t sectorSize, uint64_t& bytes) {
  if (typed < 0) return false;
  uint64_t n = static_cast<uint64_t>(typed), factor = 1;
  switch (unit) {
    case kKB: factor = uint64_t{1} << 10; break;
    case kMB: factor = uint64_t{1} << 20; break;
    case kGB: factor = uint64_t{1} << 30; break;
    case kTB: factor = uint64_t{1} << 40; break;
    case kSectors: factor = sectorSize; break;
    default: break;
  }
  // 3 with kMB gives 3 * 1048576 = 3145728. 16777216 with kTB is 2^24 * 2^40 = 2^64, one past the
  // 64-bit range, and returns false; bytes then holds the wrapped product and must not be used.
  return !__builtin_mul_overflow(n, factor, &bytes);
}

CreateRegionDlg::CreateRegionDlg(const DiskInfo& disk, MessageFn message, QWidget* parent)
    : QDialog(parent), disk_(disk), message_(std::move(message)) {
  setWindowTitle(UiText("dlg.148.caption"));
  // A device record without a sector size shows 0 sectors instead of dividing by zero.
  const uint64_t sectors = disk.sectorSize != 0 ? disk.sizeBytes / disk.sectorSize : 0;
  sizeLabel_ = new QLabel(QStringLiteral("size: %1(%2 sectors)").arg(SizeText(disk.sizeBytes)).arg(sectors), this);
  sizeLabel_->setObjectName(QStringLiteral("32662"));
  startEdit_ = new QLineEdit(this);
  startEdit_->setObjectName(QStringLiteral("32636"));
  sizeEdit_ = new QLineEdit(this);
  sizeEdit_->setObjectName(QStringLiteral("32638"));
  startUnit_ = UnitList(this, QStringLiteral("32664"));
  sizeUnit_ = UnitList(this, QStringLiteral("32654"));

  auto* device = new QLabel(UiText("dlg.148.device").arg(FromUtf8(disk.displayName)), this);
  device->setWordWrap(true);
  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(UiText("dlg.148.start"), this), 0, 0);
  grid->addWidget(startEdit_, 0, 1);
  grid->addWidget(startUnit_, 0, 2);
  grid->addWidget(new QLabel(UiText("dlg.148.size"), this), 1, 0);
  grid->addWidget(sizeEdit_, 1, 1);
  grid->addWidget(sizeUnit_, 1, 2);
  grid->setColumnStretch(1, 1);
  auto* hint = new QLabel(UiText("dlg.148.hint"), this);
  hint->setWordWrap(true);

  QDialogButtonBox* buttons = OkCancelButtons(this, "148", "32641", "32646");

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(device);
  layout->addWidget(sizeLabel_);
  layout->addLayout(grid);
  layout->addWidget(hint);
  layout->addWidget(buttons);
  setMinimumWidth(420);
}

void CreateRegionDlg::accept() {
  int64_t typedStart = 0, typedSize = 0;
  uint64_t start = 0, size = 0;
  // The order matters: each step runs only when the ones before it succeeded, so the range check
  // never sees a half-converted number.
  const bool ok = DecimalOf(startEdit_->text(), typedStart) && DecimalOf(sizeEdit_->text(), typedSize) &&
                  BytesOf(typedStart, startUnit_->currentIndex(), disk_.sectorSize, start) &&
                  BytesOf(typedSize, sizeUnit_->currentIndex(), disk_.sectorSize, size) &&
                  RegionRangeValid(disk_, start, size);
  if (!ok) {
    ShowMessage(this, message_, QStringLiteral("parameter error!"));
    return;
  }
  start_ = start;
  size_ = size;
  QDialog::accept();
}

}  // namespace delver::ui
