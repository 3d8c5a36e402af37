/*
 * Converts text between UTF-8, UTF-16LE and the locale's character set, turning whatever cannot be
 * decoded into U+FFFD instead of reporting an error. NextUtf8 and AppendUtf8 are the shared
 * decoder and encoder, and SanitizeUtf8 simply feeds one into the other. ConvertToUtf8 falls back
 * on that repair when iconv does not know the character set, and PrintableName runs it first so
 * that its byte scan can count on valid UTF-8. No state is kept between calls.
 */
#include "common/text.h"

#include <iconv.h>
#include <langinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace delver {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Surrogates and values above U+10FFFF are replaced before encoding, so callers may pass any value
// and out still gains a well-formed sequence. Example: U+00E9 gives C3 (0xC0 | 3) and A9 (0x80 |
// 0x29).
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at s[i]; returns the code point and advances i. Invalid or
// truncated sequences give U+FFFD and consume one byte.
char32_t NextUtf8(std::string_view s, size_t& i) {
  // The caller must ensure i < s.size().
  auto b0 = static_cast<uint8_t>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len = 0;
  char32_t cp = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    cp = b0 & 0x07;
  } else {
    ++i;
    return kReplacement;
  }
  if (i + len > s.size()) {
    ++i;
    return kReplacement;
  }
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<uint8_t>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      // Only the lead byte is consumed, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives U+FFFD, then "A".
      ++i;
      return kReplacement;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Smallest code point allowed for each length, indexed by len. It rejects overlong forms: C0 80
  // decodes to 0, below 0x80.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kReplacement;
  }
  i += len;
  return cp;
}

}  // namespace

std::string SanitizeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) AppendUtf8(out, NextUtf8(bytes, i));
  return out;
}

std::string Utf8ToUtf16Le(std::string_view utf8) {
  std::string out;
  // An upper bound: no input byte yields more than two output bytes, invalid ones included.
  out.reserve(utf8.size() * 2);
  size_t i = 0;
  auto put = [&out](uint16_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  while (i < utf8.size()) {
    char32_t cp = NextUtf8(utf8, i);
    if (cp >= 0x10000) {
      // Example: U+1F600 leaves 0xF600, whose top ten bits give D83D and low ten DE00.
      cp -= 0x10000;
      put(static_cast<uint16_t>(0xD800 | (cp >> 10)));
      put(static_cast<uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      put(static_cast<uint16_t>(cp));
    }
  }
  return out;
}

std::string Utf16LeToUtf8(Bytes utf16, bool stop_at_nul) {
  std::string out;
  // An odd trailing byte is ignored.
  size_t n = utf16.size() / 2;
  for (size_t k = 0; k < n; ++k) {
    char32_t u = read_le16(utf16, k * 2);
    if (u == 0 && stop_at_nul) break;
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char32_t lo = read_le16(utf16, (k + 1) * 2);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
        ++k;
        continue;
      }
    }
    // An unpaired surrogate arrives here and AppendUtf8 replaces it; the unit after it is still
    // decoded on its own.
    AppendUtf8(out, u);
  }
  return out;
}

// The returned pointer may belong to the C library, so use it before the locale changes.
const char* LocaleCharset() {
  const char* cs = nl_langinfo(CODESET);
  // The plain C locale calls itself ASCII; names on Linux disks are almost always UTF-8,
  // and ASCII is a subset of it, so read them as UTF-8 rather than lose every accent.
  if (cs == nullptr || *cs == 0 || std::strcmp(cs, "ANSI_X3.4-1968") == 0 ||
      std::strcmp(cs, "ASCII") == 0)
    return "UTF-8";
  return cs;
}

std::string ConvertToUtf8(std::string_view bytes, const char* charset) {
  if (charset == nullptr || strcasecmp(charset, "UTF-8") == 0 || strcasecmp(charset, "UTF8") == 0)
    return SanitizeUtf8(bytes);
  iconv_t cd = iconv_open("UTF-8", charset);
  if (cd == reinterpret_cast<iconv_t>(-1)) return SanitizeUtf8(bytes);
  std::string out;
  out.reserve(bytes.size() * 2);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char buf[256];
  while (in_left > 0) {
    char* o = buf;
    size_t o_left = sizeof(buf);
    size_t r = iconv(cd, &in, &in_left, &o, &o_left);
    // Append before looking at r: a failing call may already have converted a valid prefix into
    // buf.
    out.append(buf, static_cast<size_t>(o - buf));
    if (r == static_cast<size_t>(-1)) {
      // E2BIG only means buf is full; in and in_left have advanced, so the next round resumes
      // there.
      if (errno == E2BIG) continue;
      // Invalid or incomplete sequence: one replacement character, skip one byte.
      AppendUtf8(out, kReplacement);
      ++in;
      --in_left;
      // Null arguments return the converter to its initial shift state after the skipped byte.
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return out;
}

std::string DecodeDiskText(std::string_view bytes, bool utf8) {
  return utf8 ? SanitizeUtf8(bytes) : ConvertToUtf8(bytes, LocaleCharset());
}

std::string PrintableName(const std::string& raw) {
  std::string text = SanitizeUtf8(raw);
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080..U+009F) are two bytes in UTF-8: C2 80..C2 9F.
    bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
    // Escaping the backslash keeps escapes unambiguous: a real ESC byte shows as \x1b, a name
    // spelling those four characters as \x5cx1b.
    if (c < 0x20 || c == 0x7F || c == '\\' || c1) {
      char buf[16];
      if (c1) {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
        ++i;
      } else {
        std::snprintf(buf, sizeof buf, "\\x%02x", c);
      }
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace delver
