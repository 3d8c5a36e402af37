// delver parts and delver devices.
#include <CLI/CLI.hpp>

#include "cli/cli_common.h"

namespace delver::cli {
void AddPartsCommand(CLI::App&, int&) {}
void AddDevicesCommand(CLI::App&, int&) {}
}  // namespace delver::cli
