// Texts of the result window from the language pack. A key the pack lacks shows as the key
// itself ("cmd.32850", "10032"), so that a missing text is seen rather than blank.
#pragma once

#include <QString>

namespace delver::ui {

// A dotted key of the pack ("cmd.32850", "dlg.133.caption").
QString ResultText(const char* key);
// A numbered string of the pack (10032).
QString ResultString(unsigned id);

}  // namespace delver::ui
