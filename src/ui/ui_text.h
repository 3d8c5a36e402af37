// The texts of the window: every label comes from the loaded language pack.
#pragma once

#include <QString>

#include <cstdint>
#include <string_view>

namespace delver::ui {

// A dotted key's text ("cmd.32850", "menu.130.0"); the key itself when the pack lacks it, so
// that a missing text is visible instead of an empty label.
QString UiText(std::string_view key);
// A numbered string; its number when the pack lacks it.
QString UiString(uint32_t id);

// A menu or button text for a command id ("cmd.<id>") and its tooltip ("tip.<id>").
QString CommandText(int commandId);
QString CommandTip(int commandId);

// The folder a file dialog of one purpose ("images", "recover", "log") was last left in (the
// home folder at first), kept per user between runs.
QString LastFolder(const char* purpose);
// Remembers the folder of a chosen path (a file's folder, or the folder itself).
void RememberFolder(const char* purpose, const QString& chosen);

inline QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace delver::ui
