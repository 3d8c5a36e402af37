// The fixer from a terminal, for machines without a display: the same walk as the dialog,
// one line per file.
#pragma once

#include <atomic>
#include <ostream>
#include <string>
#include <vector>

namespace delver {

inline constexpr int kSuffixerExitOk = 0;
inline constexpr int kSuffixerExitBadArgument = 2;
inline constexpr int kSuffixerExitStopped = 130;

// True when the arguments (program name excluded) ask for the terminal mode: anything but no
// arguments at all or a first argument "--gui".
bool IsSuffixerCliInvocation(const std::vector<std::string>& args);

// Runs `suffixer [--cli] [--dry-run] DIR`. Lines go to out, argument errors to err. Returns 0
// when the walk ran to its end, 2 for a bad argument (unknown option, no folder, a folder that
// is missing, not a folder or unreadable), 130 when stop was set during the walk.
int RunSuffixerCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                   const std::atomic<int>& stop);

}  // namespace delver
