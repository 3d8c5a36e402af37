// Placeholder for ls, cat and recover until they land.
#include <CLI/CLI.hpp>

#include "cli/cli_common.h"

namespace delver::cli {
void AddAnalysisCommands(CLI::App&, int&) {}
}  // namespace delver::cli
