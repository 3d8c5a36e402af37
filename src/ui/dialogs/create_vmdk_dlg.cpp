/*
 * Collects the source range and the destination of an image copy and lets the dialog close only
 * when they hold together. The four choose methods fill source_ or the destination members along
 * with the matching labels and edits; the offsets and the length can still be edited, so accept
 * reads the numbers back from the edits. It checks paths, ranges and the output rules before it
 * asks the user to confirm. The copy itself is not done here: the caller reads the accepted values
 * and runs it.
 */
#include "ui/dialogs/create_vmdk_dlg.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/text.h"
#include "tasks/device_tasks.h"
#include "ui/ui_text.h"

namespace delver::ui {

namespace {

QStringList ImageFilters() { return {QStringLiteral("vmdk files (*.vmdk)"), QStringLiteral("All files (*)")}; }

// The id serves twice: as the end of the text key for the caption and as the object name by which
// the button can be found.
QPushButton* Button(QWidget* parent, const char* id) {
  auto* b = new QPushButton(UiText(std::string("dlg.315.") + id), parent);
  b->setObjectName(QString::fromLatin1(id));
  return b;
}

}  // namespace

CreateVmdkDlg::CreateVmdkDlg(DeviceList& devices, const PickedRange& source, MessageFn message, AskFn ask,
                             QWidget* parent)
    : QDialog(parent), devices_(devices), message_(std::move(message)), ask_(std::move(ask)) {
  setWindowTitle(UiText("dlg.315.caption"));
  description_ = new QLabel(this);
  description_->setObjectName(QStringLiteral("32673"));
  description_->setWordWrap(true);
  destination_ = new QLabel(this);
  destination_->setObjectName(QStringLiteral("32647"));
  destination_->setWordWrap(true);
  sourceOffsetEdit_ = new QLineEdit(this);
  sourceOffsetEdit_->setObjectName(QStringLiteral("32674"));
  lengthEdit_ = new QLineEdit(this);
  lengthEdit_->setObjectName(QStringLiteral("32660"));
  destinationOffsetEdit_ = new QLineEdit(QStringLiteral("0"), this);
  destinationOffsetEdit_->setObjectName(QStringLiteral("32657"));
  // A new file is written from its first byte: the start only means something on a device.
  destinationOffsetEdit_->setEnabled(false);

  // Each side: what it is, its two choices, its start (and the source's length).
  auto side = [this](const char* title, QLabel* what, const char* first, const char* second, QLineEdit* offset,
                     QLineEdit* length, QPushButton*& firstButton, QPushButton*& secondButton) {
    auto* box = new QGroupBox(UiText(std::string("dlg.315.") + title), this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(what, 0, 0, 1, 4);
    // The buttons go back through reference parameters, so that the constructor can connect them
    // once both sides are built.
    firstButton = Button(box, first);
    secondButton = Button(box, second);
    grid->addWidget(firstButton, 1, 0, 1, 2);
    grid->addWidget(secondButton, 1, 2, 1, 2);
    grid->addWidget(new QLabel(UiText("dlg.315.offset"), box), 2, 0);
    grid->addWidget(offset, 2, 1);
    // The destination side passes null here: the number of bytes written is the source's length,
    // so it has no length of its own.
    if (length != nullptr) {
      grid->addWidget(new QLabel(UiText("dlg.315.length"), box), 2, 2);
      grid->addWidget(length, 2, 3);
    }
    return box;
  };
  QPushButton *sourceDevice = nullptr, *sourceFile = nullptr, *destinationFile = nullptr, *destinationDevice = nullptr;
  QGroupBox* sourceBox =
      side("source", description_, "32669", "32670", sourceOffsetEdit_, lengthEdit_, sourceDevice, sourceFile);
  QGroupBox* destinationBox = side("destination", destination_, "32672", "32671", destinationOffsetEdit_, nullptr,
                                   destinationFile, destinationDevice);
  auto* note = new QLabel(UiText("dlg.315.note"), this);
  note->setWordWrap(true);

  QDialogButtonBox* buttons = OkCancelButtons(this, "315", "32675", "32676");
  connect(sourceFile, &QPushButton::clicked, this, &CreateVmdkDlg::chooseSourceFile);
  connect(sourceDevice, &QPushButton::clicked, this, &CreateVmdkDlg::chooseSourceDevice);
  connect(destinationFile, &QPushButton::clicked, this, &CreateVmdkDlg::chooseDestinationFile);
  connect(destinationDevice, &QPushButton::clicked, this, &CreateVmdkDlg::chooseDestinationDevice);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sourceBox);
  layout->addWidget(destinationBox);
  layout->addWidget(note);
  layout->addWidget(buttons);
  setMinimumWidth(560);
  // This comes last because setSource writes into the label and edits created above.
  setSource(source);
}

// Takes over a range and resets both source edits to it, dropping what the user had typed there.
// The constructor and the device picker share it.
void CreateVmdkDlg::setSource(const PickedRange& source) {
  source_ = source;
  description_->setText(source.description);
  sourceOffsetEdit_->setText(QString::number(source.start));
  lengthEdit_->setText(QString::number(source.size));
}

// Picks an image file as the source. The old source is dropped as soon as the file dialog returns,
// so after a cancel or a failed open source_ names nothing and accept answers "path error",
// whatever the edits still show.
void CreateVmdkDlg::chooseSourceFile() {
  FilePick pick;
  pick.save = false;
  pick.title = UiText("dlg.315.32670");
  pick.filters = ImageFilters();
  pick.suffix = QStringLiteral("vmdk");
  const QString path = PickFile(this, pick);
  source_ = PickedRange{};
  description_->clear();
  if (path.isEmpty()) return;
  // Opening the file proves that it can be read and gives its size; the handle closes when the
  // method returns, and only the path is kept.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    ShowMessage(this, message_, QStringLiteral("The file does not exist or the file is occupied"));
    return;
  }
  // The disk is left unset, which is how the caller tells a chosen file from a device of the list.
  PickedRange picked;
  picked.description = path;
  picked.path = path.toStdString();
  picked.size = static_cast<uint64_t>(file.size());
  source_ = picked;
  description_->setText(path);
  sourceOffsetEdit_->setText(QStringLiteral("0"));
  lengthEdit_->setText(QString::number(picked.size));
}

void CreateVmdkDlg::chooseSourceDevice() {
  DeviceStatusDlg picker(devices_, message_, this);
  // A cancel clears the earlier source as well, the same as in chooseSourceFile.
  if (picker.exec() != QDialog::Accepted) {
    source_ = PickedRange{};
    description_->clear();
    return;
  }
  setSource(picker.picked());
}

void CreateVmdkDlg::chooseDestinationFile() {
  FilePick pick;
  pick.save = true;
  pick.title = UiText("dlg.315.32672");
  pick.filters = ImageFilters();
  pick.suffix = QStringLiteral("vmdk");
  const QString path = PickFile(this, pick);
  // After a cancel the path stays empty while destinationKind_ keeps its former value. That does
  // no harm, because accept tests the path before it looks at the kind.
  destinationPath_.clear();
  destination_->clear();
  if (path.isEmpty()) return;
  destinationPath_ = path.toStdString();
  destination_->setText(path);
  // A start left over from a picked device must go back to 0, since accept refuses any other start
  // for a file and the user cannot edit the locked field.
  destinationOffsetEdit_->setText(QStringLiteral("0"));
  destinationOffsetEdit_->setEnabled(false);
  destinationKind_ = kDestinationFile;
}

void CreateVmdkDlg::chooseDestinationDevice() {
  DeviceStatusDlg picker(devices_, message_, this);
  destinationPath_.clear();
  destination_->clear();
  if (picker.exec() != QDialog::Accepted) return;
  // This refers to data inside the picker, which ends with this method, so what is needed later is
  // copied into members.
  const PickedRange& picked = picker.picked();
  destination_->setText(picked.description);
  destinationOffsetEdit_->setText(QString::number(picked.start));
  // Kept so that accept can check the end of the range; a file destination has no such limit.
  destinationSize_ = picked.size;
  destinationPath_ = picked.path;
  destinationOffsetEdit_->setEnabled(true);
  destinationKind_ = kDestinationDevice;
}

// Runs the checks from cheapest to most telling and returns at the first that fails, leaving the
// dialog open with its fields untouched. The result members are written only at the end, so a
// refused attempt leaves them as they were.
void CreateVmdkDlg::accept() {
  int64_t sourceOffset = 0, destinationOffset = 0, length = 0;
  DecimalOf(sourceOffsetEdit_->text(), sourceOffset);
  DecimalOf(destinationOffsetEdit_->text(), destinationOffset);
  DecimalOf(lengthEdit_->text(), length);
  if (source_.path.empty() || destinationPath_.empty()) {
    ShowMessage(this, message_, QStringLiteral("path error"));
    return;
  }
  // A negative number would wrap into a range far past the end.
  const bool negative = sourceOffset < 0 || destinationOffset < 0 || length <= 0;
  // The casts come before the refusal, but a wrapped value goes no further than the two range
  // tests, because negative ends the method right after them.
  const uint64_t so = static_cast<uint64_t>(sourceOffset), dof = static_cast<uint64_t>(destinationOffset),
                 n = static_cast<uint64_t>(length);
  uint64_t sourceEnd = 0, destinationEnd = 0;
  // The sum is tested for overflow before it is compared, as a wrapped end could look small
  // enough. With a source size of 1000, start 900 and length 100 end at 1000 and pass; length 101
  // ends at 1001 and is refused.
  const bool sourceFits = !__builtin_add_overflow(so, n, &sourceEnd) && sourceEnd <= source_.size;
  const bool destinationFits = destinationKind_ != kDestinationDevice ||
                               (!__builtin_add_overflow(dof, n, &destinationEnd) && destinationEnd <= destinationSize_);
  if (negative || !sourceFits || !destinationFits) {
    ShowMessage(this, message_, QStringLiteral("start position or size error"));
    return;
  }
  // The copy writes a new file from its first byte; a device is never written (the output
  // check below says why when one was picked).
  if (destinationKind_ == kDestinationFile && dof != 0) {
    ShowMessage(this, message_, QStringLiteral("start position or size error"));
    return;
  }
  // Asked before the confirmation, so the user is never asked to agree to a copy that the output
  // check would turn down.
  if (Status why = ImageCopyRefusal(devices_, source_.path, source_.size, so, n, destinationPath_); !why.ok()) {
    ShowMessage(this, message_, UiText("dlg.315.refused").arg(FromUtf8(PrintableName(why.message()))));
    return;
  }
  // Names the source by its description, or by its path when the description is empty.
  const QString question = UiText("dlg.315.confirm")
                               .arg(SizeText(n), QString::number(n),
                                    source_.description.isEmpty() ? FromUtf8(source_.path) : source_.description,
                                    QString::number(so), FromUtf8(destinationPath_));
  if (!AskUser(this, ask_, question)) return;
  sourceOffset_ = so;
  destinationOffset_ = dof;
  length_ = n;
  QDialog::accept();
}

}  // namespace delver::ui
