// The hex view of one listed file: its content buffer in the hex control, the file's size,
// and a button back to the start.
#pragma once

#include <QDialog>

#include <cstdint>
#include <vector>

class QLabel;
class QPushButton;

namespace delver::ui {

class CHexEdit;

class CHexViewDlg : public QDialog {
  Q_OBJECT
 public:
  // buffer: the bytes read (owned from here on); fileSize: the file's own size, larger than the
  // buffer when the file was cut to the viewer's limit.
  CHexViewDlg(std::vector<uint8_t> buffer, uint64_t fileSize, const QString& name, QWidget* parent = nullptr);

  CHexEdit* hexEdit() const { return hex_; }
  QLabel* sizeLabel() const { return size_; }
  QLabel* noteLabel() const { return note_; }
  QPushButton* startButton() const { return start_; }
  const std::vector<uint8_t>& buffer() const { return buffer_; }

  // Back to the start of the buffer.
  void BackToStart();

 private:
  std::vector<uint8_t> buffer_;
  uint64_t fileSize_;
  CHexEdit* hex_;
  QLabel* size_;
  QLabel* note_;
  QPushButton* start_;
};

}  // namespace delver::ui
