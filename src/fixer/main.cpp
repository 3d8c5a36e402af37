// suffixer: the document-type fixer. Without arguments (or with --gui) it opens its dialog;
// with a folder it runs in the terminal, for machines without a display.
#include <QApplication>
#include <QLocale>
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "core/suffixer_cli.h"
#include "delver_version.h"
#include "ui/CSuffixerDlg.h"
#include "ui/fixer_text.h"

namespace {

std::atomic<int> g_stop{0};

void RequestStop(int) { g_stop.store(1); }

int RunCli(const std::vector<std::string>& args) {
  // Ctrl+C finishes the current file and ends the walk, like the dialog's stop button.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  return delver::RunSuffixerCli(args, std::cout, std::cerr, g_stop);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // --lang=CODE first: the language of the window (the workbench passes its own); without it
  // the system's.
  std::string language;
  int first = 1;
  if (!args.empty() && args[0].rfind("--lang=", 0) == 0) {
    language = args[0].substr(7);
    args.erase(args.begin());
    first = 2;
  }
  if (args.size() == 1 && (args[0] == "--version" || args[0] == "-V")) {
    std::cout << "suffixer " DELVER_VERSION "\n";
    return 0;
  }
  if (delver::IsSuffixerCliInvocation(args)) return RunCli(args);

  // "--gui" is ours; whatever follows it is for Qt (for example -platform offscreen).
  std::vector<char*> qtArgv{argv[0]};
  for (int i = first + (args.empty() ? 0 : 1); i < argc; ++i) qtArgv.push_back(argv[i]);
  int qtArgc = static_cast<int>(qtArgv.size());
  qtArgv.push_back(nullptr);

  QApplication app(qtArgc, qtArgv.data());
  QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
  QCoreApplication::setApplicationName(QStringLiteral("Suffixer"));
  delver::SetFixerLanguage(delver::FixerLanguageFromName(
      language.empty() ? QLocale::system().name() : QString::fromStdString(language)));
  delver::CSuffixerDlg dialog;
  dialog.exec();
  return 0;
}
