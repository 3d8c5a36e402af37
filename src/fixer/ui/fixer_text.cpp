/*
 * Holds the dialogs' wording in three languages and picks one by a single global setting. Text
 * looks up a row by the enumerator's value and a column by the current language. Widgets keep the
 * string they were given, so the language has to be set before a window is built; a later change
 * does not reach texts already shown.
 */
#include "ui/fixer_text.h"

namespace delver {

namespace {

FixerLanguage g_language = FixerLanguage::kSimplifiedChinese;

// One text per language; a row needs all three, since Text does not fall back to another language
// for a missing one.
struct Row {
  const char* simplified;
  const char* traditional;
  const char* english;
};

// In the order of FixerText.
const Row kTexts[] = {
    {"自动识别文档-Quoll", "自動識別文件-Quoll", "Document Type Fixer - Quoll"},
    {"文件路径:", "檔案路徑:", "Folder:"},
    {"路径名称", "路徑名稱", "Path"},
    {"状态", "狀態", "Result"},
    {"确定", "確定", "Start"},
    {"停止", "停止", "Stop"},
    {"关于", "關於", "About"},
    {"成功", "成功", "Done"},
    {"失败", "失敗", "Failed"},
    {"please select path", "請選擇路徑", "please select path"},
    {"关于 Suffixer", "關於 Suffixer", "About Suffixer"},
    {"<b>Suffixer</b><br>DelverLinux 的文档类型修正工具。<br>"
     "按内容给 Word、Excel 和 PowerPoint 文档加上应有的扩展名。<br>从不替换已有的文件。",
     "<b>Suffixer</b><br>DelverLinux 的文件類型修正工具。<br>"
     "依內容替 Word、Excel 和 PowerPoint 文件加上應有的副檔名。<br>從不取代已有的檔案。",
     "<b>Suffixer</b><br>Document-type fixer of DelverLinux.<br>"
     "Gives Word, Excel and PowerPoint documents the extension<br>"
     "their content calls for. An existing file is never replaced."},
    {"用户手册", "使用者手冊", "User manual"},
    {"程序文件夹", "程式資料夾", "Program folder"},
};

}  // namespace

FixerLanguage FixerLanguageFromName(const QString& name) {
  // Locale names come with either separator and in mixed case, so "zh-Hant" becomes "zh_hant" and
  // counts as traditional. "zh_CN" matches none of the markers and gives simplified, and "de_DE"
  // gives English.
  const QString n = name.toLower().replace(QLatin1Char('-'), QLatin1Char('_'));
  if (!n.startsWith(QStringLiteral("zh"))) return FixerLanguage::kEnglish;
  if (n.contains(QStringLiteral("tw")) || n.contains(QStringLiteral("hk")) || n.contains(QStringLiteral("mo")) ||
      n.contains(QStringLiteral("hant")))
    return FixerLanguage::kTraditionalChinese;
  return FixerLanguage::kSimplifiedChinese;
}

void SetFixerLanguage(FixerLanguage language) { g_language = language; }
FixerLanguage CurrentFixerLanguage() { return g_language; }

QString Text(FixerText which) {
  // The enumerator's value is used as the index unchecked, so a new FixerText value needs its row
  // at the same position.
  const Row& r = kTexts[static_cast<int>(which)];
  switch (g_language) {
    case FixerLanguage::kSimplifiedChinese: return QString::fromUtf8(r.simplified);
    case FixerLanguage::kTraditionalChinese: return QString::fromUtf8(r.traditional);
    case FixerLanguage::kEnglish: break;
  }
  return QString::fromUtf8(r.english);
}

}  // namespace delver
