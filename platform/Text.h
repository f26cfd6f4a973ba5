// Text primitives shared by every subsystem: trimming, ASCII case folding,
// integer conversion and the decoding of text files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Removes bytes up to and including the blank (0x20) at either end.
std::string Trim(std::string_view s);
std::string TrimLeft(std::string_view s);
std::string TrimRight(std::string_view s);

// Case folding touches ASCII letters only, never the locale.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
bool StartsText(std::string_view prefix, std::string_view s);
bool EndsText(std::string_view suffix, std::string_view s);
bool ContainsText(std::string_view s, std::string_view part);
// Position of the first case-insensitive occurrence, or npos.
size_t PosText(std::string_view part, std::string_view s);

// Signed 32-bit conversion: blanks around, an optional sign, decimal digits or
// hexadecimal digits after "$" or "0x". Anything else, or a value out of range,
// does not convert.
bool TryStrToInt(std::string_view s, int32_t& value);
int32_t StrToIntDef(std::string_view s, int32_t fallback);
// Raises EConvertError "'<s>' is not a valid integer value".
int32_t StrToInt(std::string_view s);
bool TryStrToInt64(std::string_view s, int64_t& value);
bool TryStrToUInt64(std::string_view s, uint64_t& value);

// "True"/"False", or "-1"/"0" when useBoolStrs is false.
std::string BoolToStr(bool value, bool useBoolStrs = true);

enum class TTextEncoding { Ansi, UTF8, UTF16LE, UTF16BE };

struct TDecodedText {
  std::string Text;  // UTF-8
  TTextEncoding Encoding = TTextEncoding::Ansi;
};

// Honours a byte-order mark (UTF-8, UTF-16LE, UTF-16BE); without one, valid
// UTF-8 is taken as it is and anything else is read as Windows-1252.
TDecodedText DecodeText(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);
std::string Windows1252ToUtf8(std::string_view bytes);
std::string Utf8ToUtf16LE(std::string_view utf8);
// The bytes of a text in the encoding it was read in: its byte-order mark,
// then the text; Ansi is written as UTF-8 without a mark.
std::string EncodeText(std::string_view utf8, TTextEncoding encoding);

// Splits at CR LF, LF or CR; a final line break adds no empty line.
std::vector<std::string> SplitLines(std::string_view text);
// Every line followed by CR LF.
std::string JoinLinesCRLF(const std::vector<std::string>& lines);
