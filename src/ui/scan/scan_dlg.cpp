#include "ui/scan/scan_dlg.h"

#include <QMessageBox>

#include "ui/scan/scan_map_geometry.h"
#include "ui/ui_text.h"

namespace delver::ui {

using namespace scanmap;

CScanDlg::CScanDlg(QWidget* parent) : QWidget(parent), grid_(new CDeviceScanCtrl(this)) {
  // The legend explains the images a cell can have besides "nothing found"; the current cell
  // is the one that moves.
  static const int kLegendImages[3] = {1, 2, 3};
  static const char* const kLegendKeys[3] = {"scanmap.dirs", "scanmap.inodes", "scanmap.both"};
  for (int i = 0; i < 3; ++i) {
    icons_[i] = new QLabel(this);
    icons_[i]->setPixmap(CDeviceScanCtrl::Images()[kLegendImages[i]]);
    icons_[i]->setFixedSize(kCellSize, kCellSize);
    texts_[i] = new QLabel(UiText(kLegendKeys[i]), this);
  }
  grid_->setToolTip(UiText("scanmap.tip"));
  connect(grid_, &CDeviceScanCtrl::cellDoubleClicked, this, [this](int cell) {
    const QString text = QString::number(cell);
    if (message_)
      message_(text);
    else
      QMessageBox::information(this, QString(), text);
  });
}

void CScanDlg::SetScanned(const QString& device, const QString& partition) {
  grid_->setToolTip(UiText("scanmap.tip") + QStringLiteral("\n") + device + QStringLiteral(" - ") + partition);
}

void CScanDlg::ScanProgress(uint64_t value, uint8_t kind, uint8_t state) {
  if (kind == 1) {
    grid_->Reset(static_cast<uint32_t>(value));
    reported_ = 0;
  } else if (kind == 0) {
    grid_->SetCell(static_cast<int>(reported_), state);
    ++reported_;
  }
}

void CScanDlg::resizeEvent(QResizeEvent*) { layOut(); }

void CScanDlg::layOut() {
  const int gridHeight = GridHeight(height());
  grid_->setGeometry(0, 0, width(), gridHeight);
  // Pairs are spaced by the widest one, so that no text runs into the next icon in any language.
  int pairWidth = 0;
  for (int i = 0; i < 3; ++i)
    pairWidth = std::max(pairWidth, kCellSize + kLegendTextGap + texts_[i]->sizeHint().width());
  const auto xs = LegendPairX(width(), pairWidth);
  const int y = gridHeight + kLegendGap;
  for (int i = 0; i < 3; ++i) {
    const int textHeight = texts_[i]->sizeHint().height();
    const int rowHeight = std::max(kCellSize, textHeight);
    icons_[i]->move(xs[i], y + (rowHeight - kCellSize) / 2);
    texts_[i]->setGeometry(xs[i] + kCellSize + kLegendTextGap, y + (rowHeight - textHeight) / 2,
                           texts_[i]->sizeHint().width(), textHeight);
  }
}

}  // namespace delver::ui
