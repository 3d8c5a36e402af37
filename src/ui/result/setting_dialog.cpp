// The filter form of the properties pane.
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include "result_window.h"
#include "tasks/analysis_task.h"
#include "ui/ui_text.h"

namespace delver::ui {

namespace {

// BuildSettings hands the chosen index, not the text, to SizeWithUnit, so the order of these
// entries is part of the size calculation: moving or inserting one changes what a typed number
// means.
QComboBox* UnitList(QWidget* parent) {
  auto* units = new QComboBox(parent);
  units->addItems({"Bytes", "KB", "MB", "GB", "TB"});
  units->setCurrentIndex(0);
  return units;
}

QDateTimeEdit* TimePicker(QWidget* parent) {
  auto* picker = new QDateTimeEdit(parent);
  // Times on disk are seconds since 1970 in UTC, and the lists show them in UTC too.
  picker->setTimeSpec(Qt::UTC);
  picker->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  picker->setCalendarPopup(true);
  // The two limits are the range of an unsigned 32-bit count of seconds: 0 is the start of 1970,
  // and 4294967295 is 2106-02-07 06:28:15. The picker keeps its value between them.
  picker->setMinimumDateTime(QDateTime(QDate(1970, 1, 1), QTime(0, 0), Qt::UTC));
  picker->setMaximumDateTime(QDateTime(QDate(2106, 2, 7), QTime(6, 28, 15), Qt::UTC));
  picker->setDateTime(QDateTime::currentDateTimeUtc());
  return picker;
}

// A size field: a non-negative decimal number.
bool ReadNumber(const QLineEdit* edit, uint64_t& out) {
  bool ok = false;
  // An empty field, stray letters or a number too large for 64 signed bits leave ok false. "-5"
  // parses, so the sign needs its own test below. out is written only on success.
  qlonglong v = edit->text().trimmed().toLongLong(&ok);
  if (!ok || v < 0) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

}  // namespace

// Fills the pickers with the span of the result's times, but only while the time box is off, so
// that limits the user is working with are not overwritten. The null test has to come first,
// because the last condition calls the window.
void SettingDialog::ShowTimeRange(const ResultWindow* window) {
  int64_t oldest = 0, newest = 0;
  if (window == nullptr || timeOn_->isChecked() || !window->TimeRange(oldest, newest)) return;
  minTime_->setDateTime(QDateTime::fromSecsSinceEpoch(oldest, Qt::UTC));
  maxTime_->setDateTime(QDateTime::fromSecsSinceEpoch(newest, Qt::UTC));
}

// rule is the index chosen in nameRule_. BuildSettings calls this for nonzero rules only; rule 0
// has no pattern.
QString SettingDialog::NamePattern(int rule, const QString& typed) {
  switch (rule) {
    case 1: {
      // People write an extension the way they glob or see it: "*.bin", ".bin" and "bin" all
      // mean the files ending in ".bin".
      QString ext = typed.trimmed();
      // The star must go before the dot: "*.bin" becomes ".bin", then "bin". At most one of each
      // is removed, and only from the front, so "tar.gz" stays whole.
      if (ext.startsWith(QLatin1Char('*'))) ext.remove(0, 1);
      if (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
      return ext;
    }
    case 3:
      // The name is compared in lower case: so is the pattern, so that case never matters.
      return typed.toLower();
    // The text goes through unchanged, with any spaces around it; only rule 1 trims.
    default:
      return typed;
  }
}

SettingDialog::SettingDialog(std::function<ResultWindow*()> activeResult, QWidget* parent)
    : QWidget(parent), activeResult_(std::move(activeResult)) {
  // All bits start set. BuildSettings rewrites just the three bits that have a box there, so the
  // others stay set from here on.
  settings_.displayFilter = 0xFF;
  box330_ = new QCheckBox(UiText("dlg.133.330"), this);
  deleted_ = new QCheckBox(UiText("dlg.133.32648"), this);
  found_ = new QCheckBox(UiText("dlg.133.32649"), this);
  existing_ = new QCheckBox(UiText("dlg.133.32650"), this);
  sizeOn_ = new QCheckBox(UiText("dlg.133.32651"), this);
  timeOn_ = new QCheckBox(UiText("dlg.133.32652"), this);
  minSize_ = new QLineEdit(QStringLiteral("0"), this);
  maxSize_ = new QLineEdit(QStringLiteral("0"), this);
  minUnit_ = UnitList(this);
  maxUnit_ = UnitList(this);
  minTime_ = TimePicker(this);
  maxTime_ = TimePicker(this);
  nameRule_ = new QComboBox(this);
  // The four entries get indexes 0 to 3, and that index becomes nameMode in BuildSettings and the
  // rule in NamePattern. The order of the strings therefore has to match those cases.
  for (unsigned id = 10067; id <= 10070; ++id) nameRule_->addItem(UiString(id));
  nameRule_->setCurrentIndex(0);
  nameText_ = new QLineEdit(this);
  nameText_->setEnabled(false);
  apply_ = new QPushButton(UiText("dlg.133.32667"), this);
  for (QCheckBox* b : {box330_, deleted_, found_, existing_}) b->setChecked(true);
  sizeOn_->setChecked(false);
  timeOn_->setChecked(false);

  auto* show = new QGroupBox(UiText("dlg.133.show"), this);
  auto* showLayout = new QVBoxLayout(show);
  for (QCheckBox* b : {box330_, existing_, deleted_, found_}) showLayout->addWidget(b);

  auto* size = new QGroupBox(this);
  auto* sizeLayout = new QGridLayout(size);
  sizeLayout->addWidget(sizeOn_, 0, 0, 1, 3);
  sizeLayout->addWidget(new QLabel(UiText("dlg.133.minsize"), size), 1, 0);
  sizeLayout->addWidget(minSize_, 1, 1);
  sizeLayout->addWidget(minUnit_, 1, 2);
  sizeLayout->addWidget(new QLabel(UiText("dlg.133.maxsize"), size), 2, 0);
  sizeLayout->addWidget(maxSize_, 2, 1);
  sizeLayout->addWidget(maxUnit_, 2, 2);

  auto* time = new QGroupBox(this);
  auto* timeLayout = new QGridLayout(time);
  timeLayout->addWidget(timeOn_, 0, 0, 1, 2);
  timeLayout->addWidget(new QLabel(UiText("dlg.133.mintime"), time), 1, 0);
  timeLayout->addWidget(minTime_, 1, 1);
  timeLayout->addWidget(new QLabel(UiText("dlg.133.maxtime"), time), 2, 0);
  timeLayout->addWidget(maxTime_, 2, 1);

  auto* name = new QGroupBox(UiText("dlg.133.name"), this);
  auto* nameLayout = new QVBoxLayout(name);
  nameLayout->addWidget(nameRule_);
  nameLayout->addWidget(nameText_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(show);
  layout->addWidget(size);
  layout->addWidget(time);
  layout->addWidget(name);
  layout->addWidget(apply_);
  layout->addStretch(1);

  connect(sizeOn_, &QCheckBox::toggled, this, &SettingDialog::FollowBoxes);
  connect(timeOn_, &QCheckBox::toggled, this, &SettingDialog::FollowBoxes);
  // Text typed for one rule is dropped when another is chosen, so that an extension is not reused
  // as some other kind of pattern. Index 0 takes no text, hence the disabled field.
  connect(nameRule_, &QComboBox::currentIndexChanged, this, [this](int rule) {
    nameText_->clear();
    nameText_->setEnabled(rule != 0);
  });
  connect(apply_, &QPushButton::clicked, this, &SettingDialog::Apply);
  // The boxes were set before the signals were connected, so nothing has called this yet. Without
  // this call the size and time fields would start enabled beside cleared boxes.
  FollowBoxes();
}

void SettingDialog::FollowBoxes() {
  bool size = sizeOn_->isChecked(), time = timeOn_->isChecked();
  for (QWidget* w : std::initializer_list<QWidget*>{minSize_, maxSize_, minUnit_, maxUnit_}) w->setEnabled(size);
  minTime_->setEnabled(time);
  maxTime_->setEnabled(time);
}

// Works on a copy of the last applied settings, so whatever it does not set is carried over. On
// failure s is already partly changed and the caller must drop it; settings_ itself is never
// touched here. error may be null.
bool SettingDialog::BuildSettings(FilterSettings& s, QString* error) const {
  s = settings_;
  // The three bits are cleared first and then set from their boxes, since a box that is off must
  // also remove a bit left by the previous settings. With 0xFF before and only found_ ticked, the
  // existing and deleted bits go and the rest stay.
  uint8_t bits = s.displayFilter & ~(kShowExisting | kShowDeleted | 0x20);
  if (existing_->isChecked()) bits |= kShowExisting;
  if (deleted_->isChecked()) bits |= kShowDeleted;
  if (found_->isChecked()) bits |= 0x20;
  s.displayFilter = bits;
  if (sizeOn_->isChecked()) {
    uint64_t lo = 0, hi = 0;
    if (!ReadNumber(minSize_, lo) || !ReadNumber(maxSize_, hi)) {
      if (error) *error = UiText("result.filter.badsize");
      return false;
    }
    s.minSize = SizeWithUnit(lo, minUnit_->currentIndex());
    s.maxSize = SizeWithUnit(hi, maxUnit_->currentIndex());
  } else {
    // The widest range is written out because s still holds the bounds of the last applied filter.
    s.minSize = 0;
    s.maxSize = UINT64_MAX;
  }
  if (timeOn_->isChecked()) {
    // A picker without a valid date leaves the limit copied from settings_ in place.
    if (minTime_->dateTime().isValid()) s.minTime = minTime_->dateTime().toSecsSinceEpoch();
    if (maxTime_->dateTime().isValid()) s.maxTime = maxTime_->dateTime().toSecsSinceEpoch();
  } else {
    s.minTime = 0;
    s.maxTime = -1;
  }
  // A combo box with nothing selected reports index -1, which the cast would turn into 255; it is
  // taken as 0, no name rule.
  s.nameMode = static_cast<uint8_t>(std::max(0, nameRule_->currentIndex()));
  s.namePattern = s.nameMode != 0 ? NamePattern(s.nameMode, nameText_->text()).toStdString() : std::string();
  return true;
}

void SettingDialog::Apply() {
  // The window is asked for at each click, since the active result can change while this form
  // stays open. There may be none, or no callback at all.
  ResultWindow* window = activeResult_ ? activeResult_() : nullptr;
  FilterSettings s;
  QString error;
  if (!BuildSettings(s, &error)) {
    // A size that is not a number would filter with a made-up bound: say so instead.
    if (window) PostOutputLine(window->services().output, "warning", error.toStdString(), kWarning);
    return;
  }
  // Stored only after a successful build, so a bad size leaves the last good settings as the base
  // for the next try. They are kept even when no result window is there to filter.
  settings_ = s;
  if (window) window->ApplyFilter(s);
}

}  // namespace delver::ui
