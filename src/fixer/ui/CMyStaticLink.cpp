/*
 * Draws a label as a link and opens its target on a left click. The caption and the target are
 * separate overrides of the label's own text: painting and sizing go through shownText, opening
 * goes through openedTarget. Hovering only flips a flag that linkColor reads at the next paint.
 */
#include "ui/CMyStaticLink.h"

#include <QDesktopServices>
#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QUrl>

namespace delver {

namespace {
const QColor kLinkColor(0, 0, 255);
const QColor kHoverColor(255, 0, 0);
}  // namespace

CMyStaticLink::CMyStaticLink(QWidget* parent) : QLabel(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  applyLinkFont();
}

CMyStaticLink::CMyStaticLink(const QString& text, QWidget* parent) : CMyStaticLink(parent) {
  setText(text);
}

bool CMyStaticLink::setCaption(const QString& caption) {
  // The limit itself is excluded: 31 characters are accepted, 32 are refused and the old caption
  // stays.
  if (caption.size() >= kMaxCaption) return false;
  caption_ = caption;
  // The size hint is measured from the shown text, so the layout has to ask for it again.
  updateGeometry();
  update();
  return true;
}

bool CMyStaticLink::setTarget(const QString& target) {
  if (target.size() >= kMaxTarget) return false;
  target_ = target;
  return true;
}

QString CMyStaticLink::shownText() const { return caption_.isEmpty() ? text() : caption_; }

QString CMyStaticLink::openedTarget() const { return target_.isEmpty() ? text() : target_; }

QColor CMyStaticLink::linkColor() const { return hovered_ ? kHoverColor : kLinkColor; }

// Measures shownText rather than the label's text, since a caption may be longer or shorter; 2
// pixels are added each way.
QSize CMyStaticLink::sizeHint() const {
  QFontMetrics metrics(font());
  return QSize(metrics.horizontalAdvance(shownText()) + 2, metrics.height() + 2);
}

QSize CMyStaticLink::minimumSizeHint() const { return sizeHint(); }

void CMyStaticLink::open() {
  QString target = openedTarget();
  if (target.isEmpty()) return;
  // A plain path or web address without a scheme is understood as the user would mean it.
  QUrl url = QUrl(target, QUrl::StrictMode);
  // A target such as /tmp/a.html has no scheme, so fromUserInput turns it into a file URL.
  if (url.scheme().isEmpty() || !url.isValid()) url = QUrl::fromUserInput(target);
  QDesktopServices::openUrl(url);
}

// QLabel's own painting is not called, as it would draw the label's text instead of the caption.
void CMyStaticLink::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setFont(font());
  painter.setPen(linkColor());
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownText());
}

void CMyStaticLink::enterEvent(QEnterEvent* event) {
  hovered_ = true;
  update();
  QLabel::enterEvent(event);
}

void CMyStaticLink::leaveEvent(QEvent* event) {
  hovered_ = false;
  update();
  QLabel::leaveEvent(event);
}

void CMyStaticLink::mouseReleaseEvent(QMouseEvent* event) {
  // Releasing the button outside the label opens nothing, so a press can be cancelled by dragging
  // away.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
    open();
    event->accept();
    return;
  }
  QLabel::mouseReleaseEvent(event);
}

void CMyStaticLink::changeEvent(QEvent* event) {
  // Follow the parent's font, always underlined.
  if (event->type() == QEvent::ParentChange) applyLinkFont();
  QLabel::changeEvent(event);
}

// Called again on a new parent. The setFont here raises a font change, not a parent change, so
// changeEvent does not loop.
void CMyStaticLink::applyLinkFont() {
  QFont linkFont = parentWidget() ? parentWidget()->font() : font();
  linkFont.setUnderline(true);
  setFont(linkFont);
}

}  // namespace delver
