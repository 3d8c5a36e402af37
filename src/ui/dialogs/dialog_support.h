// What the device tree's dialogs share: file dialogs and message boxes that tests can answer,
// the decimal fields of the dialogs, and the rows of devices and partitions both the device
// tree and the device picker show.
#pragma once

#include <QString>
#include <QWidget>

class QDialog;
class QDialogButtonBox;

#include <cstdint>
#include <functional>

#include "storage/records.h"

namespace delver::ui {

class TreeList;

using MessageFn = std::function<void(const QString&)>;
using AskFn = std::function<bool(const QString&)>;

// One file dialog: to save (a new or, after the dialog asked, a replaced file) or to open.
struct FilePick {
  bool save = true;
  QString title;
  QStringList filters;     // "Name (*.ext)" each
  QString suffix;          // added when the name typed has none
  QString name;            // the name proposed
  const char* purpose = "images";  // the folder remembered between runs
};
// Tests answer file dialogs through this hook (empty: the real dialog).
void SetFilePickHook(std::function<QString(const FilePick&)> hook);
// The chosen path, or empty when the dialog was cancelled.
QString PickFile(QWidget* parent, const FilePick& pick);

// A message box with OK, through the window's hook when it has one.
void ShowMessage(QWidget* parent, const MessageFn& message, const QString& text);
// A yes/no question (No is the default), through the window's hook when it has one.
bool AskUser(QWidget* parent, const AskFn& ask, const QString& question);

// A number typed into a dialog's field, read as a signed 64-bit decimal: leading blanks and a
// sign, then digits up to the first other character (so "12abc" is 12 and "abc" is 0); false
// when the digits do not fit.
bool DecimalOf(const QString& text, int64_t& value);

// The devices of the list and their partitions as the device tree shows them: a row per
// device (name, serial, path, "0", size) and under it a row per partition (name, label, file
// system, start, size), placed and coloured by who made the partition. serialText names the
// device's second column.
void FillDeviceRows(TreeList* tree, const DeviceList& devices, const std::function<QString(const DiskInfo&)>& serialText);

// The OK and Cancel buttons of dialog nnn (texts "dlg.nnn.<id>", object names the ids): OK
// calls the dialog's accept(), where its rules run, Cancel its reject().
QDialogButtonBox* OkCancelButtons(QDialog* dialog, const char* dialogNumber, const char* okId, const char* cancelId);

// The size text of a byte count (FormatSize), as the dialogs show it.
QString SizeText(uint64_t bytes);
QString SizeText(int64_t bytes);

}  // namespace delver::ui
