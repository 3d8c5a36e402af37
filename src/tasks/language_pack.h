// Language packs: every text the window shows, in one UTF-8 data file per language.
//
// A pack is a text file of lines "KEY<TAB>TEXT". Blank lines and lines starting with '#' are
// skipped. TEXT may hold the escapes \n, \t and \\. KEY is either a number (a numbered string:
// it goes into the table ResourceString reads, so engine messages follow the language too) or
// a dotted name for the window's other texts:
//   cmd.<command id>          the text of a menu item / toolbar button ("&Analyse")
//   tip.<command id>          its tooltip
//   menu.<menu id>.<n>        the title of pop-up n of a menu ("&File")
//   dlg.<dialog id>.<item>    a dialog's caption (item "caption") or a control's text
// Later lines replace earlier ones with the same key.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include <string_view>

namespace delver {

// File names of the three packs, chosen by the language byte of the settings file:
// 2 -> English, 1 -> Traditional Chinese, anything else -> Simplified Chinese.
const char* LanguagePackName(int languageByte);

// Loads a pack over the current texts. Returns false (error says why, with the line number
// for a malformed line) when the file cannot be read or is not a pack; texts read before a
// malformed line stay loaded.
bool LoadLanguagePack(const std::string& path, std::string* error = nullptr);

// The text of a dotted key; an empty string when no pack named it.
std::string PackText(std::string_view key);
// Changes whenever a pack is loaded or the texts are cleared: what callers build from the
// texts is built again when it differs.
uint64_t PackGeneration();
// Every text whose key begins with prefix, as (the key after the prefix, text), by key.
std::vector<std::pair<std::string, std::string>> PackTextsWithPrefix(std::string_view prefix);

// Forgets every dotted key (numbered strings keep their values). For tests switching packs.
void ClearPackTexts();

// Settings file: the single language byte at offset 219 of "mvcrp.dll" in the program folder.
inline constexpr uint64_t kLanguageByteOffset = 219;
// Returns the byte, or 0 when the file cannot be opened or is too short.
int ReadLanguageByte(const std::string& settingsPath);
// Writes the byte into an existing file; false (nothing written) when it cannot be opened.
bool WriteLanguageByte(const std::string& settingsPath, int value);

}  // namespace delver
