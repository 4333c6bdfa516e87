/*
 * Converts text between UTF-8 and the single-byte code pages, one code point at a time. Encoding
 * reads a code point with next_code_point and looks for its byte with to_byte; decoding maps bytes
 * to code points and writes them with append_utf8. The two directions treat trouble differently:
 * encoding gives up on the first character without a byte, while decoding always produces text.
 * Whole files are decoded line by line, since one file may mix UTF-8 lines with lines in the page.
 */
#include "common/codepage.h"

#include <array>
#include <cstdint>
#include <vector>

namespace elvan::common {
namespace {

// Read anew by each call that omits its page argument, so a change affects later conversions but
// not text already converted.
CodePage g_page = CodePage::Windows1252;

// Windows-1252 bytes 0x80..0x9F; 0 marks the five undefined bytes.
constexpr std::array<char32_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The caller must pass a valid code point, as no range is checked here. For "é", 0xE9: 0xC0 | 3
// gives 0xC3, then 0x80 | 0x29 gives 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes one UTF-8 sequence at text[i]; advances i. Invalid input gives U+FFFD.
char32_t next_code_point(std::string_view text, size_t& i) {
  // Needs i < text.size(). Every path moves i forward by at least one byte, which is what ends the
  // callers' loops.
  const auto b0 = static_cast<unsigned char>(text[i]);
  int len = 0;
  char32_t c = 0;
  if (b0 < 0x80) { ++i; return b0; }
  if ((b0 & 0xE0) == 0xC0) { len = 2; c = b0 & 0x1F; }
  else if ((b0 & 0xF0) == 0xE0) { len = 3; c = b0 & 0x0F; }
  else if ((b0 & 0xF8) == 0xF0) { len = 4; c = b0 & 0x07; }
  else { ++i; return 0xFFFD; }
  // A sequence cut off by the end of the text consumes only its first byte; the bytes left are
  // then decoded on their own.
  if (i + len > text.size()) { ++i; return 0xFFFD; }
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(text[i + k]);
    // Skipping just the lead byte keeps a good character that follows: 0xC3 0x41 gives U+FFFD,
    // then "A".
    if ((b & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    c = (c << 6) | (b & 0x3F);
  }
  // Overlong forms and surrogates are not characters.
  if ((len == 2 && c < 0x80) || (len == 3 && c < 0x800) || (len == 4 && c < 0x10000) ||
      (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
    // For example 0xC0 0x80 decodes to 0, below 0x80, and is refused; the second byte is then
    // refused as a lead byte, making two U+FFFD.
    ++i;
    return 0xFFFD;
  }
  i += len;
  return c;
}

std::optional<unsigned char> to_byte(char32_t c, CodePage page) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (page == CodePage::Latin1) {
    if (c <= 0xFF) return static_cast<unsigned char>(c);
    return std::nullopt;
  }
  // From 0xA0 up, Windows-1252 and Latin-1 agree, so only 0x80 to 0x9F needs the table.
  if (c >= 0xA0 && c <= 0xFF) return static_cast<unsigned char>(c);
  // The five bytes that Windows-1252 leaves undefined decode to their Latin-1
  // control characters; they go back to the same byte.
  if (c >= 0x80 && c <= 0x9F && kCp1252High[c - 0x80] == 0) return static_cast<unsigned char>(c);
  // Reverse lookup by position: "œ", 0x0153, is at index 28, which gives byte 0x9C.
  for (size_t k = 0; k < kCp1252High.size(); ++k)
    if (kCp1252High[k] == c && c != 0) return static_cast<unsigned char>(0x80 + k);
  return std::nullopt;
}

}  // namespace

CodePage system_code_page() { return g_page; }
void set_system_code_page(CodePage page) { g_page = page; }

std::optional<std::string> encode(std::string_view utf8, CodePage page) {
  // Returned as is, without checking that it is valid UTF-8. In the other pages a malformed byte
  // becomes U+FFFD, which has no place there, so the result is nullopt.
  if (page == CodePage::Utf8) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    const char32_t c = next_code_point(utf8, i);
    const auto b = to_byte(c, page);
    if (!b) return std::nullopt;
    out.push_back(static_cast<char>(*b));
  }
  return out;
}

std::string decode(std::string_view bytes, CodePage page) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  if (page == CodePage::Utf8) {
    // Decoding and writing again is not a plain copy: it replaces malformed bytes with U+FFFD.
    for (size_t i = 0; i < bytes.size();) append_utf8(out, next_code_point(bytes, i));
    return out;
  }
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    char32_t c = b;
    if (page == CodePage::Windows1252 && b >= 0x80 && b <= 0x9F && kCp1252High[b - 0x80] != 0)
      c = kCp1252High[b - 0x80];
    append_utf8(out, c);
  }
  return out;
}

// Valid UTF-8 holding at least one multi-byte character. Windows-1252 text
// with accents is almost never valid UTF-8: "é" is one byte 0xE9, which
// UTF-8 would need two continuation bytes after.
bool looks_utf8(std::string_view s) {
  bool multi = false;
  for (size_t i = 0; i < s.size();) {
    // 0xC0 and 0xC1 could only start overlong forms, and 0xF5 and above would pass U+10FFFF, so
    // none of them counts as a lead byte.
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    if (c < 0x80) len = 1;
    else if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) len = 3;
    else if (c >= 0xF0 && c <= 0xF4) len = 4;
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    multi = multi || len > 1;
    i += len;
  }
  // Plain ASCII answers false, which costs nothing: it decodes to the same text either way.
  return multi;
}

std::string decode_text_file(std::string_view bytes, CodePage page) {
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  if (bytes.starts_with(bom)) bytes.remove_prefix(bom.size());
  if (page == CodePage::Utf8) return decode(bytes, page);
  std::string text;
  text.reserve(bytes.size() + bytes.size() / 8);
  while (!bytes.empty()) {
    const size_t end = bytes.find('\n');
    // The line keeps its '\n', so line ends survive into the result; a last line without one is
    // taken whole. The view is never empty, so the loop ends.
    const std::string_view line = bytes.substr(0, end == std::string_view::npos ? bytes.size() : end + 1);
    text += decode(line, looks_utf8(line) ? CodePage::Utf8 : page);
    bytes.remove_prefix(line.size());
  }
  return text;
}

std::string first_unrepresentable(std::string_view utf8, CodePage page) {
  if (page == CodePage::Utf8) return {};
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const char32_t c = next_code_point(utf8, i);
    // Uses the same test as encode, so a text is reported here exactly when encode refuses it. The
    // slice holds at least one byte, which lets representable rely on empty().
    if (!to_byte(c, page)) return std::string(utf8.substr(start, i - start));
  }
  return {};
}

bool representable(std::string_view utf8, CodePage page) {
  return first_unrepresentable(utf8, page).empty();
}

}  // namespace elvan::common
