/*
 * Finds interface text by key or by number, and shows the key or number itself when the lookup
 * gives nothing, so a missing text is visible instead of blank.
 */
#include "ui_text.h"

#include "tasks/language_pack.h"
#include "tasks/output.h"

namespace delver::ui {

QString UiText(const char* key) {
  std::string text = delver::PackText(key);
  return text.empty() ? QString::fromUtf8(key) : QString::fromStdString(text);
}

QString UiString(unsigned id) {
  std::string text = delver::ResourceString(id);
  return text.empty() ? QString::number(id) : QString::fromStdString(text);
}

}  // namespace delver::ui
