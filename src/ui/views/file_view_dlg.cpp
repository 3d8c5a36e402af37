/*
 * Previews one file held in memory, as a picture on a canvas or as plain text, with a status line
 * telling which. The constructor does the work once: it decodes the picture, tests for text, fills
 * both pages of the stack and picks the first one to show. Afterwards the two check boxes only
 * switch pages or scaling, without decoding again. decoded() looks at the canvas's image, so it
 * has a meaning only after SetImage has run.
 */
#include "ui/views/file_view_dlg.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>

#include <algorithm>

#include "common/format.h"
#include "ui/ui_text.h"
#include "ui/views/picture_decode.h"

namespace delver::ui {

namespace {

QString Size(uint64_t bytes) { return QString::fromStdString(FormatSize(bytes)); }

}  // namespace

PictureCanvas::PictureCanvas(QWidget* parent) : QWidget(parent) { setMinimumSize(200, 150); }

void PictureCanvas::SetImage(const QImage& image) {
  image_ = image;
  update();
}

void PictureCanvas::SetFit(bool fit) {
  fit_ = fit;
  update();
}

// Fitting only shrinks; a picture smaller than the canvas keeps its size. A 1000 x 500 picture
// fitted into a 400 x 400 canvas becomes 400 x 200 at (0, 100); unfitted it starts at (0, 0) and
// the canvas edge cuts off the rest.
QRect PictureCanvas::PictureRect() const {
  if (image_.isNull()) return {};
  QSize size = image_.size();
  if (fit_ && (size.width() > width() || size.height() > height()))
    size = size.scaled(this->size(), Qt::KeepAspectRatio);
  // Centred where it is narrower or lower than the canvas, else from the top-left corner.
  const int x = size.width() < width() ? (width() - size.width()) / 2 : 0;
  const int y = size.height() < height() ? (height() - size.height()) / 2 : 0;
  return QRect(QPoint(x, y), size);
}

void PictureCanvas::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  // The pattern brush paints only its lines, so the white fill beneath has to come first.
  p.fillRect(rect(), QBrush(QColor(191, 191, 191), Qt::DiagCrossPattern));
  if (image_.isNull()) return;
  const QRect target = PictureRect();
  if (target.size() == image_.size()) {
    p.drawImage(target.topLeft(), image_);
  } else {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, image_);
  }
}

CFileViewDlg::CFileViewDlg(std::vector<uint8_t> buffer, uint64_t fileSize, const QString& extension,
                           const QString& name, QWidget* parent)
    : QDialog(parent),
      buffer_(std::move(buffer)),
      fileSize_(fileSize),
      format_(PictureFormat(extension)),
      stack_(new QStackedWidget(this)),
      canvas_(new PictureCanvas(this)),
      textView_(new QPlainTextEdit(this)),
      fit_(new QCheckBox(UiText("dlg.323.fit"), this)),
      textBox_(new QCheckBox(UiText("dlg.323.text"), this)),
      status_(new QLabel(this)) {
  setWindowTitle(name.isEmpty() ? UiText("dlg.323.caption") : UiText("dlg.323.caption") + QStringLiteral(" - ") + name);
  setWindowFlag(Qt::WindowMaximizeButtonHint);
  textView_->setReadOnly(true);
  textView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  stack_->addWidget(canvas_);
  stack_->addWidget(textView_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(stack_, 1);
  auto* row = new QHBoxLayout;
  row->addWidget(status_, 1);
  row->addWidget(textBox_);
  row->addWidget(fit_);
  layout->addLayout(row);
  status_->setWordWrap(true);
  connect(fit_, &QCheckBox::toggled, canvas_, &PictureCanvas::SetFit);
  // Connected before the box is set further down, so that checking it there already switches the
  // page through ShowText.
  connect(textBox_, &QCheckBox::toggled, this, &CFileViewDlg::ShowText);

  const uint8_t* data = buffer_.empty() ? nullptr : buffer_.data();
  // A file cut to the viewer's limit is not a whole picture: it is not decoded.
  tooLarge_ = fileSize_ > buffer_.size();
  // Tested for a cut file too: its beginning can still be read as text although no picture is
  // attempted.
  text_ = LooksLikeText(data, buffer_.size());
  QString status;
  if (tooLarge_) {
    status = UiText("dlg.323.tooLarge").arg(Size(fileSize_), Size(buffer_.size()));
  } else {
    const QImage image = DecodePicture(data, buffer_.size(), format_, extension);
    canvas_->SetImage(image);
    // The first case that applies sets the status. A file that merely looks like text matches none
    // of them and leaves it empty for the text branch, but a missing decoder is reported even when
    // the bytes also pass as text.
    if (!image.isNull())
      status = UiText("dlg.323.picture").arg(image.width()).arg(image.height()).arg(Size(fileSize_));
    else if (DecoderFor(format_) == PictureDecoder::kMagick && !MagickDecoderBuilt())
      status = UiText("dlg.323.noDecoder").arg(extension);
    else if (!text_)
      status = UiText("dlg.323.notShown").arg(Size(fileSize_));
  }
  if (text_) {
    const size_t shown = std::min(buffer_.size(), kTextViewBytes);
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(shown));
    // UTF-8 where the bytes are UTF-8 (a character cut by the end of the buffer aside), else
    // Latin-1, in which every byte is a character.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // Assigning to a QString runs the conversion at once, which hasError depends on. The decoder
    // keeps state, so an unfinished last character is held back as pending and not counted as an
    // error.
    QString decoded = utf8.decode(bytes);
    if (utf8.hasError()) decoded = QString::fromLatin1(bytes);
    textView_->setPlainText(decoded);
    if (status.isEmpty()) status = UiText("dlg.323.textFile").arg(Size(fileSize_));
    // Covers both cuts, the text view's own limit and a buffer shorter than the file: a 3 MiB file
    // held in full still shows only its first 1 MiB.
    if (shown < fileSize_) status += QLatin1Char(' ') + UiText("dlg.323.textCut").arg(Size(shown));
  }
  status_->setText(status);
  textBox_->setEnabled(text_);
  fit_->setEnabled(decoded());
  // Text that is not also a picture opens as text.
  if (text_ && !decoded()) textBox_->setChecked(true);

  // The picture at its own size where the screen allows; else a window the canvas fits in.
  QSize want(640, 480);
  // A 3000 x 100 picture is raised to 3000 x 200, bounded to 1200 x 200, and with the margins
  // opens at 1224 x 260.
  if (decoded()) want = canvas_->image().size().expandedTo(QSize(320, 200)).boundedTo(QSize(1200, 800)) + QSize(24, 60);
  resize(want);
  raise();
}

bool CFileViewDlg::showingText() const { return stack_->currentWidget() == textView_; }

void CFileViewDlg::ShowText(bool on) {
  // A request for text is ignored when the file holds none. The cast gives both branches of the
  // conditional a common pointer type.
  stack_->setCurrentWidget(on && text_ ? static_cast<QWidget*>(textView_) : canvas_);
  fit_->setEnabled(!showingText() && decoded());
}

}  // namespace delver::ui
