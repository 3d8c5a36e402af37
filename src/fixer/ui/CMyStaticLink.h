// A label that works as a hyperlink: underlined, blue, red while the mouse is over it, a hand
// cursor, and a click opens its target with the desktop's default handler.
#pragma once

#include <QColor>
#include <QLabel>
#include <QString>

namespace delver {

class CMyStaticLink : public QLabel {
  Q_OBJECT

 public:
  static constexpr int kMaxCaption = 32;   // a caption must be shorter than this
  static constexpr int kMaxTarget = 1024;  // a target must be shorter than this

  explicit CMyStaticLink(QWidget* parent = nullptr);
  CMyStaticLink(const QString& text, QWidget* parent = nullptr);

  // Refused (false, nothing changed) when the text is too long.
  bool setCaption(const QString& caption);
  bool setTarget(const QString& target);

  // What is drawn: the caption, or without one the label's own text.
  QString shownText() const;
  // What a click opens: the target, or without one the label's own text.
  QString openedTarget() const;
  QColor linkColor() const;
  bool isHovered() const { return hovered_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 public slots:
  // Opens the target as a click does.
  void open();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void applyLinkFont();

  QString caption_;
  QString target_;
  bool hovered_ = false;
};

}  // namespace delver
