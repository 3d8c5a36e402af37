// delverlinux: the window of DelverLinux.
//
//   delverlinux [--no-drives] [IMAGE...]
//
// Start-up in order: the language byte of the settings file chooses the language pack, the
// drives are found behind a splash window, then the main window opens with the device window
// and the named image files in the device list.
#include <QApplication>
#include <QDir>

#include <cstdio>

#include "storage/discovery.h"
#include "tasks/language_pack.h"
#include "ui/data_paths.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/ui_text.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QApplication::setApplicationName(QStringLiteral("DelverLinux"));

  const QString folder = QCoreApplication::applicationDirPath();
  const QString data = delver::ui::DataFolder(folder);
  const QString settingsFile = delver::ui::UserSettingsFile(data);
  const std::string settings = settingsFile.toStdString();
  const int language = delver::ReadLanguageByte(settings);
  const std::string pack = (data + QLatin1Char('/') + QString::fromLatin1(delver::LanguagePackName(language))).toStdString();
  std::string error;
  if (!delver::LoadLanguagePack(pack, &error)) {
    std::fprintf(stderr, "delverlinux: %s\n", error.c_str());
    return 1;
  }
  QApplication::setApplicationDisplayName(delver::ui::UiText("app.title"));

  delver::ui::StartOptions options;
  options.programFolder = folder;
  options.dataFolder = data;
  options.settingsFile = settingsFile;
  bool drives = true;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--no-drives"))
      drives = false;
    else
      options.images.push_back(QDir::current().absoluteFilePath(args[i]).toStdString());
  }

  delver::DeviceList devices;
  delver::CollectingSink lines;
  if (drives) {
    delver::ui::SplashDlg splash(devices, lines, delver::DiscoveryRoots{});
    splash.run();
  }
  options.startLines = std::move(lines.lines);
  delver::ui::MainWindow window(std::move(devices), std::move(options));
  window.show();
  return app.exec();
}
