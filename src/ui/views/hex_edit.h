// The read-only hex display: rows of address, hexadecimal bytes and printable characters,
// laid out in 512-byte sectors with an empty ruled line between them. The bytes belong to the
// hosting dialog; the control never changes them.
#pragma once

#include <QAbstractScrollArea>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "ui/views/hex_layout.h"

namespace delver::ui {

class CHexEdit : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CHexEdit(QWidget* parent = nullptr);

  // Shows length bytes of data (not owned; null or 0: nothing): top index 0, caret on the
  // first address, no selection. addressBase is added to every address shown (a device view
  // shows device offsets).
  void SetData(const uint8_t* data, uint64_t length, uint64_t addressBase = 0);
  void SetBytesPerRow(int bytesPerRow);
  // Back to the start: top index 0, caret at 0, selection cleared.
  void Reset();

  const uint8_t* data() const { return data_; }
  uint64_t length() const { return length_; }
  int bytesPerRow() const { return bytesPerRow_; }
  uint64_t topIndex() const { return top_; }
  int64_t currentAddress() const { return current_; }
  int currentArea() const { return area_; }
  int64_t selectionStart() const { return selStart_; }
  int64_t selectionEnd() const { return selEnd_; }
  // The selected bytes [first, last] in order; false without a selection.
  bool SelectedRange(uint64_t& first, uint64_t& last) const;
  int linesPerPage() const { return linesPerPage_; }
  bool shortData() const { return shortData_; }
  int charWidth() const { return charWidth_; }
  int lineHeight() const { return lineHeight_; }
  const hex::Columns& columns() const { return columns_; }
  // The screen lines as now laid out, and what a point of the viewport hits.
  std::vector<hex::ScreenLine> ScreenLines() const;
  hex::Hit HitTest(const QPoint& point) const;
  // The screen lines of the sector rules drawn by the last paint (-1: none).
  int separatorLine(int which) const { return which == 0 ? separators_[0] : separators_[1]; }

  // Moves the caret to offset (selecting that byte) and scrolls it into view; false when
  // the offset lies outside the data.
  bool GoTo(uint64_t offset);
  // Finds needle after the caret, wrapping to the start; selects and shows the hit. False,
  // with nothing changed, when it does not occur.
  bool FindNext(const std::string& needle);
  // The selection as hexadecimal ("4D 5A") and as printable text, for the clipboard.
  QString SelectionAsHex() const;
  QString SelectionAsText() const;
  // Scrolls so that the row of offset is the top row (clamped to the last page).
  void ScrollToRow(uint64_t rowStart);

  // Ctrl+G and Ctrl+F ask with these dialogs; what they said last (for tests and the status).
  void AskGoTo();
  void AskFind();
  QString lastNotice() const { return notice_; }

 signals:
  // A passing note for the host ("not found", "outside the data").
  void notice(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void UpdateLayout();
  void ScrollRows(int64_t rows);
  void SetTopRow(int64_t row);
  void Notice(const QString& text);
  void ShowCaretOnScreen();
  std::string SelectedBytes() const;

  const uint8_t* data_ = nullptr;
  uint64_t length_ = 0;
  uint64_t addressBase_ = 0;
  uint64_t top_ = 0;
  int64_t current_ = 0;
  int area_ = hex::kAddressArea;
  int64_t selStart_ = -1, selEnd_ = -1;
  int bytesPerRow_ = 8;
  int linesPerPage_ = 0;
  bool shortData_ = false;
  int charWidth_ = 8, lineHeight_ = 15;
  hex::Columns columns_;
  bool dragging_ = false;
  int wheelPending_ = 0;  // a touchpad turns in parts of a notch
  int separators_[2] = {-1, -1};
  QString notice_;
  QString lastFind_;
  bool lastFindText_ = false;
};

}  // namespace delver::ui
