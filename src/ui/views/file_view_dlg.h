// The preview of one listed file: its bytes decoded as a picture by the extension's format and
// drawn at its own size, centred on a hatched background; a fit-to-window switch, and a plain
// text view for files that hold text.
#pragma once

#include <QDialog>
#include <QImage>

#include <cstdint>
#include <vector>

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QStackedWidget;

namespace delver::ui {

// The hatched canvas the picture is drawn on.
class PictureCanvas : public QWidget {
  Q_OBJECT
 public:
  explicit PictureCanvas(QWidget* parent = nullptr);
  void SetImage(const QImage& image);
  void SetFit(bool fit);
  const QImage& image() const { return image_; }
  // Where the picture lands in the canvas (empty without one).
  QRect PictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  bool fit_ = false;
};

class CFileViewDlg : public QDialog {
  Q_OBJECT
 public:
  // Bytes the text view shows at most.
  static constexpr size_t kTextViewBytes = 1 << 20;

  // buffer: the file's bytes as read (owned from here on); fileSize: the file's own size,
  // larger than the buffer when the file was cut to the viewer's limit; extension: the name's
  // part after its first ".".
  CFileViewDlg(std::vector<uint8_t> buffer, uint64_t fileSize, const QString& extension, const QString& name,
               QWidget* parent = nullptr);

  int format() const { return format_; }
  bool decoded() const { return !canvas_->image().isNull(); }
  bool isText() const { return text_; }
  bool tooLarge() const { return tooLarge_; }
  PictureCanvas* canvas() const { return canvas_; }
  QCheckBox* fitBox() const { return fit_; }
  QCheckBox* textBox() const { return textBox_; }
  QPlainTextEdit* textView() const { return textView_; }
  QLabel* statusLabel() const { return status_; }
  bool showingText() const;

  void ShowText(bool on);

 private:
  std::vector<uint8_t> buffer_;
  uint64_t fileSize_;
  int format_;
  bool text_ = false;
  bool tooLarge_ = false;
  QStackedWidget* stack_;
  PictureCanvas* canvas_;
  QPlainTextEdit* textView_;
  QCheckBox* fit_;
  QCheckBox* textBox_;
  QLabel* status_;
};

}  // namespace delver::ui
