// The fixer's own texts in its three languages. It follows the interface language of the
// program that starts it (--lang), else the system's; its Chinese texts are the ones it has
// always shown.
#pragma once

#include <QString>

namespace delver {

enum class FixerLanguage { kSimplifiedChinese, kTraditionalChinese, kEnglish };

// "zh_CN", "zh-Hans", "zh_SG" -> Simplified; "zh_TW", "zh_HK", "zh-Hant" -> Traditional;
// anything else English.
FixerLanguage FixerLanguageFromName(const QString& name);
void SetFixerLanguage(FixerLanguage language);
FixerLanguage CurrentFixerLanguage();

enum class FixerText {
  kTitle,
  kPathLabel,
  kPathColumn,
  kStatusColumn,
  kStart,
  kStop,
  kAbout,
  kSuccess,
  kFailure,
  kPickFolder,
  kAboutTitle,
  kAboutText,
  kManual,
  kProgramFolder,
};
QString Text(FixerText which);

}  // namespace delver
