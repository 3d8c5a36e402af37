// delverlinux: the window of DelverLinux.
//
//   delverlinux [--no-drives] [IMAGE...]
//   delverlinux --help | --version
//
// Start-up in order: the language byte of the settings file chooses the language pack, the
// drives are found behind a splash window, then the main window opens with the device window
// and the named image files in the device list.
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstring>

#include "delver_version.h"
#include "storage/discovery.h"
#include "tasks/language_pack.h"
#include "ui/data_paths.h"
#include "ui/main_window.h"
#include "ui/splash.h"
#include "ui/ui_text.h"

namespace {

void PrintUsage() {
  std::printf(
      "Usage: delverlinux [--no-drives] [IMAGE...]\n"
      "       delverlinux [--no-drives] --bad-map MAP IMAGE\n"
      "       delverlinux --help | --version\n"
      "\n"
      "The window of DelverLinux: reads disks and disk images with Linux file systems\n"
      "(Ext2/3/4, ReiserFS, XFS) read-only and recovers files from them.\n"
      "\n"
      "  IMAGE        a disk image file to open into the device list at start\n"
      "  --no-drives  do not look for the drives of this machine at start\n"
      "  --bad-map MAP  the map file ddrescue wrote while copying IMAGE: the ranges it\n"
      "               could not read count as unreadable (IMAGE.map is taken by itself)\n"
      "  --help       print this text and exit\n"
      "  --version    print the version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window or display is needed, so they work over ssh and in scripts.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("delverlinux %s\n", DELVER_VERSION);
      return 0;
    }
  }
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
  // Qt's own dialogs (file dialogs, message box buttons) speak the pack's language where
  // Qt's translations are installed.
  auto* qtTexts = new QTranslator(&app);
  const QString qtLocale = delver::ui::UiText("qt.locale");
  if (qtTexts->load(QStringLiteral("qtbase_") + qtLocale, QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
    QCoreApplication::installTranslator(qtTexts);
  // No application display name: the desktop would add it to titles that already begin with
  // the program's name.

  delver::ui::StartOptions options;
  options.programFolder = folder;
  options.dataFolder = data;
  options.settingsFile = settingsFile;
  options.keepLayout = true;
  bool drives = true;
  const QStringList args = QCoreApplication::arguments();
  for (qsizetype i = 1; i < args.size(); ++i) {
    if (args[i] == QStringLiteral("--no-drives")) {
      drives = false;
    } else if (args[i] == QStringLiteral("--bad-map")) {
      if (i + 1 >= args.size()) {
        std::fprintf(stderr, "delverlinux: --bad-map needs the map file (see delverlinux --help)\n");
        return 2;
      }
      options.badMap = QDir::current().absoluteFilePath(args[++i]).toStdString();
    } else if (args[i].startsWith(QStringLiteral("--"))) {
      std::fprintf(stderr, "delverlinux: unknown option %s (see delverlinux --help)\n", qPrintable(args[i]));
      return 2;
    } else {
      options.images.push_back(QDir::current().absoluteFilePath(args[i]).toStdString());
    }
  }

  if (!options.badMap.empty() && options.images.size() != 1) {
    std::fprintf(stderr, "delverlinux: --bad-map goes with one IMAGE (the image the map describes)\n");
    return 2;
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
