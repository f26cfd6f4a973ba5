/*
 * Implements the string helpers: trimming, ASCII-only case folding, case-insensitive search,
 * integer parsing, and conversion between UTF-8, UTF-16 and Windows-1252. Every integer conversion
 * goes through ParseInteger, which gives a sign and a magnitude bounded by the type's limits; the
 * callers apply the sign. DecodeText picks a decoder from the byte-order mark, and EncodeText
 * writes the same mark back, so text written with the reported encoding keeps its form.
 */
#include "platform/Text.h"

#include <limits>
#include <utility>

#include "platform/Exceptions.h"

namespace {

// Every control byte counts as blank, not only spaces and tabs; bytes above 0x7F never do.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char FoldUpper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = FoldLower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Parses sign, "$"/"0x" hexadecimal or decimal into a magnitude; limit bounds it.
bool ParseInteger(std::string_view text, bool allowSign, uint64_t limitPositive,
                  uint64_t limitNegative, bool& negative, uint64_t& magnitude) {
  // A sign comes before any "$" or "0x" prefix, so "-$1F" gives -31. A bare "$", "0x" or sign has
  // no digits and fails, and so does a blank inside the text, as in "- 5".
  std::string s = Trim(text);
  size_t i = 0;
  negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (!allowSign && s[i] == '-') return false;
    negative = s[i] == '-';
    ++i;
  }
  int base = 10;
  if (i < s.size() && s[i] == '$') {
    base = 16;
    ++i;
  } else if (i + 1 < s.size() && s[i] == '0' && FoldLower(s[i + 1]) == 'x') {
    base = 16;
    i += 2;
  }
  if (i >= s.size()) return false;
  // Negative values may reach one more than positive ones, so "-2147483648" fits int32 while
  // "2147483648" does not.
  uint64_t limit = negative ? limitNegative : limitPositive;
  magnitude = 0;
  for (; i < s.size(); ++i) {
    int d = base == 16 ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    if (d < 0) return false;
    // Stops before the multiply and add can pass limit. With limit 2147483647 in base 10 and
    // magnitude 214748364, digit 7 gives (2147483647-7)/10 = 214748364, which is not smaller, so
    // it is accepted. Digit 8 gives 214748363, which is smaller, so it fails.
    if (magnitude > (limit - uint64_t(d)) / uint64_t(base)) return false;
    magnitude = magnitude * base + uint64_t(d);
  }
  return true;
}

// Writes one code point as one to four bytes without checking its range: U+00E9 gives 0xC0|0x03 =
// C3, then 0x80|0x29 = A9.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | (cp >> 6));
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | (cp >> 12));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | (cp >> 18));
    out += char(0x80 | ((cp >> 12) & 0x3F));
    out += char(0x80 | ((cp >> 6) & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  auto unit = [&](size_t i) -> uint32_t {
    unsigned char a = bytes[i], b = bytes[i + 1];
    return bigEndian ? (uint32_t(a) << 8 | b) : (uint32_t(b) << 8 | a);
  };
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t u = unit(i);
    // A high surrogate followed by a low one combines: D83D DE00 gives 0x10000 + (0x3D << 10) +
    // 0x200 = U+1F600. A surrogate without its partner becomes U+FFFD, and an odd final byte is
    // dropped.
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < bytes.size()) {
      uint32_t low = unit(i + 2);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    AppendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

}  // namespace

std::string Trim(std::string_view s) { return TrimRight(TrimLeft(s)); }

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && IsBlank(s[b])) ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && IsBlank(s[e - 1])) --e;
  return std::string(s.substr(0, e));
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = FoldLower(c);
  return r;
}

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = FoldUpper(c);
  return r;
}

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldLower(a[i]) != FoldLower(b[i])) return false;
  return true;
}

bool StartsText(std::string_view prefix, std::string_view s) {
  return s.size() >= prefix.size() && SameText(s.substr(0, prefix.size()), prefix);
}

bool EndsText(std::string_view suffix, std::string_view s) {
  return s.size() >= suffix.size() && SameText(s.substr(s.size() - suffix.size()), suffix);
}

size_t PosText(std::string_view part, std::string_view s) {
  if (part.size() > s.size()) return std::string_view::npos;
  for (size_t i = 0; i + part.size() <= s.size(); ++i)
    if (SameText(s.substr(i, part.size()), part)) return i;
  return std::string_view::npos;
}

bool ContainsText(std::string_view s, std::string_view part) {
  return PosText(part, s) != std::string_view::npos;
}

bool TryStrToInt(std::string_view s, int32_t& value) {
  bool negative;
  uint64_t magnitude;
  if (!ParseInteger(s, true, uint64_t(std::numeric_limits<int32_t>::max()),
                    uint64_t(std::numeric_limits<int32_t>::max()) + 1, negative, magnitude))
    return false;
  // The negation happens in 64 bits, so a magnitude of 2147483648 gives INT32_MIN.
  value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
  return true;
}

int32_t StrToIntDef(std::string_view s, int32_t fallback) {
  int32_t v;
  return TryStrToInt(s, v) ? v : fallback;
}

int32_t StrToInt(std::string_view s) {
  int32_t v;
  if (!TryStrToInt(s, v)) throw EConvertError("'" + std::string(s) + "' is not a valid integer value");
  return v;
}

bool TryStrToInt64(std::string_view s, int64_t& value) {
  bool negative;
  uint64_t magnitude;
  const uint64_t max = uint64_t(std::numeric_limits<int64_t>::max());
  if (!ParseInteger(s, true, max, max + 1, negative, magnitude)) return false;
  // Negating in unsigned arithmetic turns a magnitude of 2^63 into INT64_MIN without signed
  // overflow.
  value = negative ? int64_t(0 - magnitude) : int64_t(magnitude);
  return true;
}

bool TryStrToUInt64(std::string_view s, uint64_t& value) {
  bool negative;
  const uint64_t max = std::numeric_limits<uint64_t>::max();
  // With allowSign false a minus sign is rejected, so the negative limit 0 is never used; a plus
  // sign is still accepted.
  return ParseInteger(s, false, max, 0, negative, value) && !negative;
}

std::string BoolToStr(bool value, bool useBoolStrs) {
  if (useBoolStrs) return value ? "True" : "False";
  return value ? "-1" : "0";
}

bool IsValidUtf8(std::string_view b) {
  size_t i = 0;
  while (i < b.size()) {
    unsigned char c = b[i];
    int extra;
    uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xE0) == 0xC0) { extra = 1; cp = c & 0x1F; }
    else if ((c & 0xF0) == 0xE0) { extra = 2; cp = c & 0x0F; }
    else if ((c & 0xF8) == 0xF0) { extra = 3; cp = c & 0x07; }
    else return false;
    // The last continuation byte must lie inside the text, so a sequence cut off at the end is
    // invalid.
    if (i + extra >= b.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      unsigned char n = b[i + k];
      if ((n & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (n & 0x3F);
    }
    static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Rejects overlong forms such as C0 80 for U+0000, code points above U+10FFFF, and surrogates.
    if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string Windows1252ToUtf8(std::string_view bytes) {
  // 0x80 to 0x9F differ from Latin-1; the five undefined bytes map to U+FFFD.
  static const uint16_t high[32] = {
      0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};
  std::string out;
  for (unsigned char c : bytes) {
    // Any other byte, 0xA0 to 0xFF included, becomes the code point of the same value.
    if (c >= 0x80 && c <= 0x9F) AppendUtf8(out, high[c - 0x80]);
    else AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8ToUtf16LE(std::string_view utf8) {
  std::string out;
  auto put = [&](uint32_t u) {
    out += char(u & 0xFF);
    out += char(u >> 8);
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = utf8[i];
    uint32_t cp;
    // Expects well-formed UTF-8. The lead byte alone decides the length, continuation bytes give
    // their low six bits unchecked, and a sequence cut off at the end uses the bytes present.
    int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
    cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k <= extra && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += extra + 1;
    // Above U+FFFF a code point becomes a surrogate pair: U+1F600 leaves 0xF600, giving D83D then
    // DE00, each unit written low byte first.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

std::string EncodeText(std::string_view utf8, TTextEncoding encoding) {
  switch (encoding) {
    case TTextEncoding::UTF8: return "\xEF\xBB\xBF" + std::string(utf8);
    case TTextEncoding::UTF16LE: return "\xFF\xFE" + Utf8ToUtf16LE(utf8);
    case TTextEncoding::UTF16BE: {
      std::string units = Utf8ToUtf16LE(utf8);
      // Big-endian is the little-endian form with the two bytes of each unit swapped.
      for (size_t i = 0; i + 1 < units.size(); i += 2) std::swap(units[i], units[i + 1]);
      return "\xFE\xFF" + units;
    }
    case TTextEncoding::Ansi: break;
  }
  return std::string(utf8);
}

TDecodedText DecodeText(std::string_view bytes) {
  TDecodedText r;
  // The UTF-8 mark is tested first; FF FE means little-endian and FE FF big-endian.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
    r.Encoding = TTextEncoding::UTF8;
    r.Text = std::string(bytes.substr(3));
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") {
    r.Encoding = TTextEncoding::UTF16LE;
    r.Text = Utf16ToUtf8(bytes.substr(2), false);
  } else if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") {
    r.Encoding = TTextEncoding::UTF16BE;
    r.Text = Utf16ToUtf8(bytes.substr(2), true);
  } else {
    r.Encoding = TTextEncoding::Ansi;
    // Without a mark the encoding is reported as Ansi either way, so EncodeText writes the text
    // back as UTF-8 without a mark.
    r.Text = IsValidUtf8(bytes) ? std::string(bytes) : Windows1252ToUtf8(bytes);
  }
  return r;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // CR LF counts as one break. "a\r\nb\n" gives a and b; "a\n\nb" gives a, an empty line and b;
    // empty text gives no lines.
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// An empty list gives empty text.
std::string JoinLinesCRLF(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}
