// What the window tests share: loading a language pack of the source tree and the start
// options of a main window.
#pragma once

#include <QString>
#include <QtTest>

#include <string>
#include <vector>

#include "tasks/language_pack.h"
#include "ui/main_window.h"

namespace delver::uitest {

// Replaces the texts loaded before with the pack NAME of src/ui/lang (DELVER_LANG_DIR).
inline void LoadPack(const char* name) {
  ClearPackTexts();
  QVERIFY(LoadLanguagePack(std::string(DELVER_LANG_DIR) + "/" + name));
}

// A main window's start: images opened at start, the program folder (empty: none).
inline ui::StartOptions Options(std::vector<std::string> images = {}, const QString& programFolder = {}) {
  ui::StartOptions o;
  o.programFolder = programFolder;
  o.images = std::move(images);
  return o;
}

}  // namespace delver::uitest
