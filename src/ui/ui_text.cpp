/*
 * Fetches window texts from the language pack, giving back the key or number itself where the pack
 * has none, and keeps one folder per dialog purpose in QSettings, which RememberFolder writes and
 * LastFolder reads.
 */
#include "ui/ui_text.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <string>

#include "tasks/language_pack.h"
#include "report/output.h"

namespace delver::ui {

QString UiText(std::string_view key) {
  std::string text = PackText(key);
  if (text.empty()) return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
  return QString::fromStdString(text);
}

QString UiString(uint32_t id) {
  std::string text = ResourceString(id);
  if (text.empty()) return QString::number(id);
  return QString::fromStdString(text);
}

QString CommandText(int commandId) { return UiText("cmd." + std::to_string(commandId)); }

QString CommandTip(int commandId) { return UiText("tip." + std::to_string(commandId)); }

QString LastFolder(const char* purpose) {
  const QString folder = QSettings().value(QStringLiteral("folders/") + QLatin1String(purpose)).toString();
  // The stored folder is checked on each call, since it may have been deleted or unmounted after
  // it was stored.
  return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QDir::homePath();
}

void RememberFolder(const char* purpose, const QString& chosen) {
  if (chosen.isEmpty()) return;
  const QFileInfo info(chosen);
  // A file that does not exist yet is no directory either, so its parent is stored: /a/new.img
  // gives /a.
  QSettings().setValue(QStringLiteral("folders/") + QLatin1String(purpose),
                       info.isDir() ? info.absoluteFilePath() : info.absolutePath());
}

}  // namespace delver::ui
