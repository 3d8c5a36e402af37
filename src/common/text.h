// Text conversions: the engine keeps UTF-8 in std::string; some files are UTF-16LE.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/bytes.h"

namespace delver {

// UTF-8 to UTF-16LE bytes (no terminator). Invalid sequences become U+FFFD.
std::string Utf8ToUtf16Le(std::string_view utf8);

// UTF-16LE code units to UTF-8; unpaired surrogates become U+FFFD. Stops at a NUL unit
// only when stop_at_nul is set.
std::string Utf16LeToUtf8(Bytes utf16, bool stop_at_nul = false);

// Repairs a byte string so that it is valid UTF-8 (invalid sequences become U+FFFD).
std::string SanitizeUtf8(std::string_view bytes);

// Converts bytes in the given character set (an iconv name such as "UTF-8", "CP1252" or
// the locale's nl_langinfo(CODESET)) to UTF-8. Undecodable bytes become U+FFFD; nothing
// is dropped and nothing fails.
std::string ConvertToUtf8(std::string_view bytes, const char* charset);

// The character set of the current locale ("ANSI code page" of the original design).
const char* LocaleCharset();

// Decodes on-disk text either as UTF-8 or in the locale's character set.
std::string DecodeDiskText(std::string_view bytes, bool utf8);

// A name or path for showing: control characters (C0 and C1) and backslashes escaped as
// \xNN or \uNNNN, invalid UTF-8 repaired, so that a name from disk cannot move a terminal's
// cursor or pass for another name.
std::string PrintableName(const std::string& text);

}  // namespace delver
