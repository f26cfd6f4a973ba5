/*
 * Checks the text helpers on the forms that settings files hold. It covers integer parsing and the
 * error it raises, 64-bit unsigned parsing, case folding and search that change ASCII letters
 * only, decoding by byte-order mark, and splitting and joining lines.
 */
#include "platform/Text.h"

#include <gtest/gtest.h>

#include "platform/Exceptions.h"

// Surrounding blanks are accepted, and '$' or '0x' marks hexadecimal. The value must fit int32, so
// 2147483648 fails while -2147483648 converts.
TEST(IntegerConversion, AcceptsWhatTheSettingsFilesHold) {
  struct Case {
    const char* text;
    bool converts;
    int32_t value;
  } cases[] = {
      {"42", true, 42},           {" 42 ", true, 42},          {"-7", true, -7},
      {"+7", true, 7},            {"$1F", true, 31},           {"0x1F", true, 31},
      {"2147483647", true, 2147483647}, {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},   {"4x", false, 0},            {"", false, 0},
      {"-", false, 0},            {"0x", false, 0},            {"1 2", false, 0},
  };
  for (const auto& c : cases) {
    int32_t v = 0;
    EXPECT_EQ(TryStrToInt(c.text, v), c.converts) << c.text;
    // On failure the test never reads v, so nothing is required of its value then.
    if (c.converts) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  EXPECT_EQ(StrToIntDef("abc", 15), 15);
  // StrToInt must throw EConvertError with a message that quotes the input; FAIL catches the case
  // where nothing is thrown.
  try {
    StrToInt("abc");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'abc' is not a valid integer value");
    EXPECT_STREQ(e.ClassName(), "EConvertError");
  }
}

TEST(UnsignedSizes, TakeTheFull64Bits) {
  uint64_t v = 0;
  EXPECT_TRUE(TryStrToUInt64("18446744073709551615", v));
  EXPECT_EQ(v, UINT64_MAX);
  EXPECT_FALSE(TryStrToUInt64("18446744073709551616", v));
  EXPECT_FALSE(TryStrToUInt64("-1", v));
}

TEST(CaseFolding, TouchesAsciiOnly) {
  EXPECT_EQ(LowerCase("ÄBc"), "Äbc");
  EXPECT_TRUE(SameText("Backup.Enabled", "backup.enabled"));
  EXPECT_FALSE(SameText("é", "É"));
  // PosText ignores case and answers a 0-based offset: in "machine.vmx" the 'v' sits at index 8.
  EXPECT_EQ(PosText("VMX", "machine.vmx"), 8u);
  // Trim strips tabs, line ends, spaces and control characters below the space from both ends.
  EXPECT_EQ(Trim("\t\r\n x \x01"), "x");
}

// A byte-order mark picks the encoding and is dropped from the text. Without one, valid UTF-8 is
// kept as it is and anything else is read as Windows-1252. Each result is UTF-8, and a UTF-16
// surrogate pair becomes one four-byte sequence.
TEST(DecodeText, HonoursByteOrderMarksAndFallsBackToWindows1252) {
  struct Case {
    std::string bytes;
    std::string text;
    TTextEncoding encoding;
  } cases[] = {
      {"\xEF\xBB\xBFk=\xC3\xA9", "k=\xC3\xA9", TTextEncoding::UTF8},
      {std::string("\xFF\xFEk\0=\0\xE9\0", 8), "k=\xC3\xA9", TTextEncoding::UTF16LE},
      {std::string("\xFE\xFF\0k\0=\0\xE9", 8), "k=\xC3\xA9", TTextEncoding::UTF16BE},
      {std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "\xF0\x9F\x98\x80", TTextEncoding::UTF16LE},
      {"k=\xC3\xA9", "k=\xC3\xA9", TTextEncoding::Ansi},
      {"k=\xE9\x80", "k=\xC3\xA9\xE2\x82\xAC", TTextEncoding::Ansi},
  };
  for (const auto& c : cases) {
    TDecodedText d = DecodeText(c.bytes);
    EXPECT_EQ(d.Text, c.text);
    EXPECT_EQ(d.Encoding, c.encoding);
  }
}

TEST(Lines, SplitAtEveryLineEndAndJoinWithCrLf) {
  // CR LF, LF and a lone CR each end a line. A final line end adds no empty line, while two ends
  // in a row give an empty line between them.
  EXPECT_EQ(SplitLines("a\r\nb\nc\rd\r\n"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\n\nb"), (std::vector<std::string>{"a", "", "b"}));
  EXPECT_TRUE(SplitLines("").empty());
  // JoinLinesCRLF ends every line with CR LF, the last included, so an empty last line still adds
  // its own line end.
  EXPECT_EQ(JoinLinesCRLF({"a", ""}), "a\r\n\r\n");
}
