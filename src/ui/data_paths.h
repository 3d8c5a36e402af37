// Where the window finds what it ships with and where it keeps its settings, whether it runs
// from the build folder or from an installed tree (bin/ beside share/delverlinux/).
#pragma once

#include <QString>

namespace delver::ui {

// The folder of the language packs and the manual: the program's own folder when they lie
// there (the build folder), otherwise ../share/delverlinux beside it.
QString DataFolder(const QString& programFolder);

// The per-user settings file ($XDG_CONFIG_HOME/delverlinux/mvcrp.dll), seeded from the shipped
// default in dataFolder on first use; the program folder is never written to.
QString UserSettingsFile(const QString& dataFolder);

}  // namespace delver::ui
