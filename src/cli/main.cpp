// delver: the DelverLinux engine from a terminal, for headless machines and scripts.
#include <CLI/CLI.hpp>

#include <clocale>
#include <cstdio>

#include "cli/cli_common.h"

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  CLI::App app{"DelverLinux: find and recover what is left on damaged Linux file systems (read-only)."};
  app.name("delver");
  app.require_subcommand(1);
  int status = delver::cli::kExitOk;
  delver::cli::AddPartsCommand(app, status);
  delver::cli::AddDevicesCommand(app, status);
  delver::cli::AddAnalysisCommands(app, status);
  delver::cli::AddCarveCommand(app, status);
  delver::cli::AddScanCommand(app, status);
  delver::cli::AddQuickScanCommand(app, status);
  delver::cli::AddRegionCommands(app, status);
  delver::cli::AddFreeSpaceCommand(app, status);
  delver::cli::AddRaidGridCommand(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return delver::cli::kExitUsage;
  }
  std::fflush(stdout);
  return status;
}
