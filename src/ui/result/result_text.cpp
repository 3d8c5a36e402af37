/*
 * Turns language-pack lookups into Qt strings; an empty text counts as missing, so the key or the
 * decimal number is returned instead.
 */
#include "result_text.h"

#include "tasks/language_pack.h"
#include "tasks/output.h"

namespace delver::ui {

QString ResultText(const char* key) {
  std::string text = delver::PackText(key);
  return text.empty() ? QString::fromUtf8(key) : QString::fromStdString(text);
}

QString ResultString(unsigned id) {
  std::string text = delver::ResourceString(id);
  return text.empty() ? QString::number(id) : QString::fromStdString(text);
}

}  // namespace delver::ui
