/*
 * Shows a block of bytes in address, hex and character columns and lets the user select, copy,
 * jump and search without changing them. The bytes are not copied: SetData keeps the caller's
 * pointer, which must stay valid until the next SetData. The vertical scroll bar counts rows, and
 * top_ is its value times bytesPerRow_. Painting and hit testing both work from ScreenLines, so a
 * click meets what was drawn. The mouse handlers, GoTo and FindNext share current_, area_ and the
 * selection ends, which are offsets into the block, not device addresses.
 */
#include "ui/views/hex_edit.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include "ui/ui_text.h"

namespace delver::ui {

namespace {

const QColor kAddressColor(139, 132, 232);
const QColor kHexSelection(188, 184, 232);

}  // namespace

CHexEdit::CHexEdit(QWidget* parent) : QAbstractScrollArea(parent) {
  // A monospaced face of the system, 15 pixels high.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(15);
  font.setStyleHint(QFont::TypeWriter);
  setFont(font);
  viewport()->setFont(font);
  // paintEvent fills the whole viewport itself, so Qt need not clear it first.
  viewport()->setAutoFillBackground(false);
  viewport()->setCursor(Qt::IBeamCursor);
  // Key presses arrive only with the focus, which this policy grants by click as well as by Tab.
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Sets the character and line sizes before anything divides by them.
  UpdateLayout();
}

void CHexEdit::SetData(const uint8_t* data, uint64_t length, uint64_t addressBase) {
  // An empty block is stored as a null pointer with length 0, whichever of the two the caller
  // passed, so the other methods can test either.
  data_ = length > 0 ? data : nullptr;
  length_ = data_ != nullptr ? length : 0;
  addressBase_ = addressBase;
  Reset();
}

void CHexEdit::SetBytesPerRow(int bytesPerRow) {
  // The lower bound matters most: offsets are divided by this number throughout.
  bytesPerRow_ = std::clamp(bytesPerRow, 1, hex::kSectorBytes);
  Reset();
}

void CHexEdit::Reset() {
  top_ = 0;
  current_ = 0;
  area_ = hex::kAddressArea;
  // -1 at both ends means no selection. Offsets from the previous block would be meaningless in
  // the new one.
  selStart_ = selEnd_ = -1;
  UpdateLayout();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

// Gives the selection in ascending order with both ends included, whichever way it was dragged:
// from 40 back to 32 yields first 32 and last 40, nine bytes. The outputs are to be used only when
// the result is true.
bool CHexEdit::SelectedRange(uint64_t& first, uint64_t& last) const {
  if (selStart_ < 0 || selEnd_ < 0 || length_ == 0) return false;
  first = static_cast<uint64_t>(std::min(selStart_, selEnd_));
  last = std::min<uint64_t>(static_cast<uint64_t>(std::max(selStart_, selEnd_)), length_ - 1);
  return first <= last;
}

void CHexEdit::UpdateLayout() {
  const QFontMetrics metrics(font());
  charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('0')));
  // Held at 1 or more because several methods divide the viewport height by it.
  lineHeight_ = std::max(1, metrics.height());
  // The highest address decides how many digits the address column needs, so the columns move when
  // the base or the length changes.
  const uint64_t last = addressBase_ + (length_ > 0 ? length_ - 1 : 0);
  columns_ = hex::ColumnsFor(charWidth_, bytesPerRow_, hex::AddressDigits(last));
  const uint64_t rows = hex::RowCount(length_, bytesPerRow_);
  linesPerPage_ = viewport()->height() / lineHeight_;
  shortData_ = rows < static_cast<uint64_t>(std::max(linesPerPage_, 0));
  if (shortData_) linesPerPage_ = static_cast<int>(rows);
  const int page = hex::RowsPerPage(viewport()->height() / lineHeight_, bytesPerRow_);
  // The last row allowed at the top, so that the final page stays full: 131072 rows with 30 to a
  // page give 131042. With fewer rows than a page it is 0 and nothing scrolls.
  const int64_t maxTop = std::max<int64_t>(0, static_cast<int64_t>(rows) - page);
  QScrollBar* bar = verticalScrollBar();
  // Without the block, setting range and value would call scrollContentsBy halfway through and
  // overwrite top_ before it has been used.
  bar->blockSignals(true);
  bar->setRange(0, static_cast<int>(std::min<int64_t>(maxTop, INT32_MAX)));
  bar->setPageStep(std::max(1, page));
  bar->setSingleStep(1);
  bar->setValue(static_cast<int>(std::min<uint64_t>(top_ / bytesPerRow_, INT32_MAX)));
  bar->blockSignals(false);
  // Read back from the bar, which may have clamped the old position, for example after the view
  // grew taller.
  top_ = static_cast<uint64_t>(bar->value()) * bytesPerRow_;
  // Horizontal scrolling is in pixels, not characters, with one character of room after the last
  // column.
  horizontalScrollBar()->setRange(0, std::max(0, columns_.charRight + charWidth_ - viewport()->width()));
  horizontalScrollBar()->setPageStep(viewport()->width());
}

std::vector<hex::ScreenLine> CHexEdit::ScreenLines() const {
  // The extra line is the one the bottom edge may cut: 700 pixels at 17 per line hold 41 whole
  // lines, so 42 are laid out.
  const int lines = viewport()->height() / lineHeight_ + 1;
  return hex::LayOut(top_, length_, bytesPerRow_, lines);
}

hex::Hit CHexEdit::HitTest(const QPoint& point) const {
  // The horizontal scroll is added back because paintEvent shifts the drawing left by that amount.
  // y needs no such correction, as the lines already begin at the top row.
  return hex::HitTest(ScreenLines(), columns_, charWidth_, lineHeight_, bytesPerRow_, length_,
                      point.x() + horizontalScrollBar()->value(), point.y());
}

void CHexEdit::paintEvent(QPaintEvent*) {
  QPainter p(viewport());
  p.fillRect(viewport()->rect(), Qt::white);
  separators_[0] = separators_[1] = -1;
  if (data_ == nullptr || length_ == 0) return;
  p.translate(-horizontalScrollBar()->value(), 0);
  const QPalette& pal = palette();
  const QFontMetrics metrics(font());
  const int ascent = metrics.ascent();
  uint64_t selFirst = 0, selLast = 0;
  const bool selection = SelectedRange(selFirst, selLast);
  const std::vector<hex::ScreenLine> lines = ScreenLines();
  int separatorCount = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    const int y = static_cast<int>(i) * lineHeight_;
    const uint64_t row = lines[i].rowStart;
    if (lines[i].separator) {
      // The rule runs through the middle of the empty line, under the address and hex columns.
      p.setPen(QPen(QColor(160, 160, 160)));
      p.drawLine(0, y + lineHeight_ / 2, columns_.charLeft - charWidth_, y + lineHeight_ / 2);
      // Notes the screen lines of the first two separators of this paint; an entry left at -1
      // means there was none.
      if (separatorCount < 2) separators_[separatorCount++] = static_cast<int>(i);
      continue;
    }
    p.setPen(kAddressColor);
    p.drawText(0, y + ascent, QString::fromStdString(hex::AddressText(addressBase_ + row, columns_.addressDigits)));
    // Selection backgrounds first, then the text over them.
    for (int j = 0; j < bytesPerRow_ && selection; ++j) {
      const uint64_t at = row + static_cast<uint64_t>(j);
      if (at >= length_ || at < selFirst || at > selLast) continue;
      // A hex cell is three characters wide, two digits and a gap. The gap is coloured only if the
      // next byte in the row is selected too: with bytes 4 and 5 selected, 4 fills three
      // characters and 5 fills two.
      const bool nextSelected = j + 1 < bytesPerRow_ && at + 1 <= selLast && at + 1 < length_;
      p.fillRect(columns_.hexLeft + j * 3 * charWidth_, y, (nextSelected ? 3 : 2) * charWidth_, lineHeight_,
                 kHexSelection);
      p.fillRect(columns_.charLeft + j * charWidth_, y, charWidth_, lineHeight_, pal.color(QPalette::Highlight));
    }
    const std::string hexText = hex::RowHex(data_, length_, row, bytesPerRow_);
    const std::string chars = hex::RowChars(data_, length_, row, bytesPerRow_);
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(columns_.hexLeft, y + ascent, QString::fromLatin1(hexText.data(), static_cast<int>(hexText.size())));
    // Characters are drawn one at a time so that each can take its own colour and sits exactly on
    // its background.
    for (int j = 0; j < static_cast<int>(chars.size()); ++j) {
      const uint64_t at = row + static_cast<uint64_t>(j);
      const bool selected = selection && at >= selFirst && at <= selLast;
      p.setPen(selected ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::WindowText));
      p.drawText(columns_.charLeft + j * charWidth_, y + ascent, QString(QLatin1Char(chars[static_cast<size_t>(j)])));
    }
  }
  // The caret: the address column's width in area 0, one character elsewhere.
  if (hasFocus() && current_ >= 0 && static_cast<uint64_t>(current_) < length_) {
    // The integer division rounds down to the start of the row: offset 37 at 16 bytes per row
    // gives row 32, column 5. If that row is not on screen, the loop finds no match and no caret
    // is drawn.
    const uint64_t row = static_cast<uint64_t>(current_) / bytesPerRow_ * bytesPerRow_;
    const int col = static_cast<int>(static_cast<uint64_t>(current_) - row);
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].separator || lines[i].rowStart != row) continue;
      QRect caret;
      const int y = static_cast<int>(i) * lineHeight_;
      switch (area_) {
        case hex::kAddressArea: caret = QRect(0, y, columns_.hexLeft - charWidth_, lineHeight_); break;
        // In column 5 the high digit stands 15 characters right of hexLeft and the low digit 16.
        case hex::kHighNibble: caret = QRect(columns_.hexLeft + col * 3 * charWidth_, y, charWidth_, lineHeight_); break;
        case hex::kLowNibble:
          caret = QRect(columns_.hexLeft + (col * 3 + 1) * charWidth_, y, charWidth_, lineHeight_);
          break;
        default: caret = QRect(columns_.charLeft + col * charWidth_, y, charWidth_, lineHeight_); break;
      }
      // XOR with white inverts what lies beneath, so the character stays readable. It has to be
      // painted after the text and the selection.
      p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
      p.fillRect(caret, Qt::white);
      break;
    }
  }
}

void CHexEdit::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  UpdateLayout();
}

void CHexEdit::scrollContentsBy(int, int) {
  // The distances Qt passes are not needed: the position is taken afresh from the bar, and the
  // whole viewport is repainted.
  top_ = static_cast<uint64_t>(verticalScrollBar()->value()) * bytesPerRow_;
  viewport()->update();
}

void CHexEdit::SetTopRow(int64_t row) {
  QScrollBar* bar = verticalScrollBar();
  // Rows beyond either end stop at that end, so callers may ask for any row. The clamp is done in
  // 64 bits, before the value is narrowed to int.
  bar->setValue(static_cast<int>(std::clamp<int64_t>(row, bar->minimum(), bar->maximum())));
  // Set here as well, since the bar sends no signal when its value stays the same.
  top_ = static_cast<uint64_t>(bar->value()) * bytesPerRow_;
  viewport()->update();
}

void CHexEdit::ScrollRows(int64_t rows) { SetTopRow(verticalScrollBar()->value() + rows); }

// Any offset within the row will do, because the division drops the remainder.
void CHexEdit::ScrollToRow(uint64_t rowStart) { SetTopRow(static_cast<int64_t>(rowStart / bytesPerRow_)); }

void CHexEdit::ShowCaretOnScreen() {
  if (current_ < 0) return;
  const int64_t row = current_ / bytesPerRow_;
  const int64_t topRow = verticalScrollBar()->value();
  const int page = hex::RowsPerPage(viewport()->height() / lineHeight_, bytesPerRow_);
  // Scrolls only when the caret's row is out of view. With row 10 on top and 30 to a page, rows 10
  // to 39 leave the view alone, while row 40 is asked for as the new top row.
  if (row < topRow || row >= topRow + page) SetTopRow(row);
}

void CHexEdit::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  const hex::Hit hit = HitTest(event->position().toPoint());
  dragging_ = false;
  if (!hit.ok()) {
    // Nothing under the pointer (past the last row, a sector rule): nothing to select.
    if (!(event->modifiers() & Qt::ShiftModifier)) selStart_ = selEnd_ = -1;
    viewport()->update();
    return;
  }
  current_ = hit.offset;
  area_ = hit.area;
  // With Shift, only the far end moves; selStart_ remains the anchor, so repeated Shift clicks
  // grow or shrink the same selection.
  if ((event->modifiers() & Qt::ShiftModifier) && selStart_ >= 0) {
    selEnd_ = hit.offset;
  } else {
    selStart_ = selEnd_ = hit.offset;
    dragging_ = true;
  }
  viewport()->update();
}

void CHexEdit::mouseMoveEvent(QMouseEvent* event) {
  // A move counts only after a plain press on a byte, which is what sets dragging_.
  if (!dragging_ || !(event->buttons() & Qt::LeftButton) || selStart_ < 0) return;
  QPoint at = event->position().toPoint();
  // Outside the view the selection pulls the rows along, one per move.
  if (at.y() < 0) {
    // The rows move before the hit test, and the point is pulled back to the edge, so the
    // selection reaches the row that has just come into view.
    ScrollRows(-1);
    at.setY(0);
  } else if (at.y() >= viewport()->height()) {
    ScrollRows(1);
    at.setY(viewport()->height() - 1);
  }
  hex::Hit hit = HitTest(at);
  if (!hit.ok()) {
    // Below the data's last row: the selection runs to the last byte.
    const std::vector<hex::ScreenLine> lines = ScreenLines();
    if (!lines.empty() && at.y() >= static_cast<int>(lines.size()) * lineHeight_) hit.offset = static_cast<int64_t>(length_) - 1;
  }
  if (!hit.ok()) return;
  selEnd_ = hit.offset;
  current_ = hit.offset;
  // A hit without a column of its own, as past the last row, leaves the caret in the column it was
  // in.
  if (hit.area >= 0) area_ = hit.area;
  viewport()->update();
}

void CHexEdit::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void CHexEdit::wheelEvent(QWheelEvent* event) {
  // One row per notch; towards the end for a turn towards the user (negative delta).
  wheelPending_ += event->angleDelta().y();
  const int notches = wheelPending_ / 120;
  wheelPending_ -= notches * 120;
  if (notches != 0) ScrollRows(-notches);
  event->accept();
}

void CHexEdit::keyPressEvent(QKeyEvent* event) {
  const bool ctrl = event->modifiers() & Qt::ControlModifier;
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  if (ctrl && event->key() == Qt::Key_G) return AskGoTo();
  if (ctrl && event->key() == Qt::Key_F) return AskFind();
  if (event->key() == Qt::Key_F3 && !lastFind_.isEmpty()) {
    // AskFind keeps the typed text even when it is not valid hex. Such text becomes an empty
    // needle here, which FindNext refuses, so the user gets the "none" notice.
    const std::string needle = lastFindText_ ? lastFind_.toStdString()
                                             : hex::ParseHexBytes(lastFind_.toStdString()).value_or(std::string());
    if (!FindNext(needle)) Notice(UiText("hex.find.none").arg(lastFind_));
    return;
  }
  if (ctrl && event->key() == Qt::Key_C) {
    QApplication::clipboard()->setText(shift ? SelectionAsText() : SelectionAsHex());
    return;
  }
  switch (event->key()) {
    case Qt::Key_Up: return ScrollRows(-1);
    case Qt::Key_Down: return ScrollRows(1);
    case Qt::Key_PageUp: return ScrollRows(-verticalScrollBar()->pageStep());
    case Qt::Key_PageDown: return ScrollRows(verticalScrollBar()->pageStep());
    case Qt::Key_Home:
      if (ctrl) return SetTopRow(0);
      break;
    case Qt::Key_End:
      if (ctrl) return SetTopRow(verticalScrollBar()->maximum());
      break;
    default: break;
  }
  // Nothing else changes the data or the view; Escape and the like go on to the dialog.
  event->ignore();
}

void CHexEdit::focusInEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusInEvent(event);
  // The caret is drawn only while the control has the focus, so gaining or losing it needs a
  // repaint.
  viewport()->update();
}

void CHexEdit::focusOutEvent(QFocusEvent* event) {
  QAbstractScrollArea::focusOutEvent(event);
  viewport()->update();
}

void CHexEdit::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  uint64_t first = 0, last = 0;
  const bool selection = SelectedRange(first, last);
  QAction* copyHex = menu.addAction(UiText("hex.menu.copyHex"));
  // The actions exist only while this menu is open; at other times keyPressEvent handles the same
  // key combinations.
  copyHex->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
  copyHex->setEnabled(selection);
  connect(copyHex, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(SelectionAsHex()); });
  QAction* copyText = menu.addAction(UiText("hex.menu.copyText"));
  copyText->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+C")));
  copyText->setEnabled(selection);
  connect(copyText, &QAction::triggered, this, [this] { QApplication::clipboard()->setText(SelectionAsText()); });
  menu.addSeparator();
  QAction* go = menu.addAction(UiText("hex.menu.goto"));
  go->setShortcut(QKeySequence(QStringLiteral("Ctrl+G")));
  go->setEnabled(length_ > 0);
  connect(go, &QAction::triggered, this, &CHexEdit::AskGoTo);
  QAction* find = menu.addAction(UiText("hex.menu.find"));
  find->setShortcut(QKeySequence(QStringLiteral("Ctrl+F")));
  find->setEnabled(length_ > 0);
  connect(find, &QAction::triggered, this, &CHexEdit::AskFind);
  menu.exec(event->globalPos());
}

void CHexEdit::Notice(const QString& text) {
  // The last message is kept besides being sent, and an empty one clears the message before it.
  notice_ = text;
  emit notice(text);
}

bool CHexEdit::GoTo(uint64_t offset) {
  if (offset >= length_) return false;
  current_ = static_cast<int64_t>(offset);
  selStart_ = selEnd_ = current_;
  // In the address area the caret would cover the whole address and not show which byte was
  // reached.
  if (area_ == hex::kAddressArea) area_ = hex::kHighNibble;
  ShowCaretOnScreen();
  viewport()->update();
  return true;
}

bool CHexEdit::FindNext(const std::string& needle) {
  if (needle.empty() || data_ == nullptr) return false;
  // Starting one past the caret lets a repeated search move on instead of finding the same match
  // again. A four-byte match at 200 selects 200 to 203, and the next search starts at 201.
  const uint64_t from = current_ >= 0 ? static_cast<uint64_t>(current_) + 1 : 0;
  const int64_t at = hex::FindBytes(data_, length_, needle, from);
  if (at < 0) return false;
  current_ = at;
  selStart_ = at;
  selEnd_ = at + static_cast<int64_t>(needle.size()) - 1;
  if (area_ == hex::kAddressArea) area_ = hex::kHighNibble;
  ShowCaretOnScreen();
  viewport()->update();
  return true;
}

std::string CHexEdit::SelectedBytes() const {
  uint64_t first = 0, last = 0;
  if (!SelectedRange(first, last)) return {};
  // Both ends belong to the selection, hence the + 1. The length is passed explicitly, so zero
  // bytes are copied like any others.
  return std::string(reinterpret_cast<const char*>(data_ + first), static_cast<size_t>(last - first + 1));
}

QString CHexEdit::SelectionAsHex() const {
  const std::string bytes = SelectedBytes();
  return QString::fromStdString(hex::HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

QString CHexEdit::SelectionAsText() const {
  const std::string bytes = SelectedBytes();
  return QString::fromLatin1(
      hex::PrintableText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).c_str());
}

void CHexEdit::AskGoTo() {
  if (length_ == 0) return;
  bool ok = false;
  const QString typed = QInputDialog::getText(
      this, UiText("hex.goto.title"),
      UiText("hex.goto.label").arg(QString::fromStdString(hex::AddressText(length_ - 1, 1))), QLineEdit::Normal,
      QString(), &ok);
  if (!ok || typed.trimmed().isEmpty()) return;
  const std::optional<uint64_t> offset = hex::ParseOffset(typed.toStdString());
  if (!offset) return Notice(UiText("hex.goto.bad").arg(typed));
  if (!GoTo(*offset)) return Notice(UiText("hex.goto.outside").arg(typed).arg(length_ - 1));
  // Success clears any complaint left by an earlier attempt.
  Notice(QString());
}

void CHexEdit::AskFind() {
  if (length_ == 0) return;
  QDialog dialog(this);
  dialog.setWindowTitle(UiText("hex.find.title"));
  auto* form = new QFormLayout(&dialog);
  auto* text = new QLineEdit(lastFind_, &dialog);
  auto* kind = new QComboBox(&dialog);
  kind->addItem(UiText("hex.find.hex"));
  kind->addItem(UiText("hex.find.text"));
  kind->setCurrentIndex(lastFindText_ ? 1 : 0);
  form->addRow(UiText("hex.find.label"), text);
  form->addRow(UiText("hex.find.kind"), kind);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  form->addRow(buttons);
  dialog.setMinimumWidth(360);
  if (dialog.exec() != QDialog::Accepted || text->text().isEmpty()) return;
  // Stored before the check below, so that mistyped hex is offered again for correction when the
  // dialog next opens.
  lastFind_ = text->text();
  lastFindText_ = kind->currentIndex() == 1;
  std::string needle;
  if (lastFindText_) {
    // toStdString gives UTF-8, so letters outside ASCII are searched for as several bytes: é as C3
    // A9.
    needle = lastFind_.toStdString();
  } else {
    const std::optional<std::string> bytes = hex::ParseHexBytes(lastFind_.toStdString());
    if (!bytes) return Notice(UiText("hex.find.badHex").arg(lastFind_));
    needle = *bytes;
  }
  if (!FindNext(needle)) return Notice(UiText("hex.find.none").arg(lastFind_));
  Notice(QString());
}

}  // namespace delver::ui
