/*
 * Tests the TiniReader helpers that read key = value lines. It covers searches for the last number
 * that follows a key prefix, lookups of strings, integers and booleans by name, and the
 * conversions vlInt, vlBool and Dequote. Each test is table-driven and reports the failing input
 * with its message.
 */
#include "core/iniReader.h"

#include <gtest/gtest.h>

namespace {

TEST(iniReader, NumberSearches) {
  struct Case {
    TStringList lines;
    std::string id;
    int32_t idList;   // FindLastIDListNumber
    int32_t adapter;  // FindLastAdapterNumber
  } cases[] = {
      {{}, "snapshot", -1, -1},
      {{"snapshot0.uid = 1", "snapshot1.fileName = \"a\"", "snapshot.lastUID = 3"}, "snapshot", 1, -1},
      {{"scsi0:0.fileName = \"d.vmdk\"", "scsi0:1.present = \"TRUE\""}, "scsi0:", 1, -1},
      {{"scsi0:0.fileName = \"d.vmdk\"", "scsi0:1.present = \"TRUE\""}, "scsi", -1, 0},
      {{"ide0:0.present = x", "ide1:0.present = x", "scsi3:0.present = x"}, "ide", -1, 1},
      {{"#snapshot7.uid = 1", "  # snapshot8.uid = 1", "snapshot2.uid = 1"}, "snapshot", 2, -1},
      {{"Snapshot2.uid = 1"}, "snapshot", 2, -1},
      {{"snapshotX.uid = 1"}, "snapshot", -1, -1},
      {{"snapshot4.uid = 1", "snapshotX.uid = 1"}, "snapshot", 4, -1},
      // A key without its number keeps the number of the key before it.
      {{"snapshot5.uid = 1", "snapshot.lastUID = 3"}, "snapshot", 5, -1},
      {{"snapshot9 = 1", "mysnapshot3.uid = 1"}, "snapshot", -1, -1},
      {{"snapshot$1F.uid = 1"}, "snapshot", 31, -1},
  };
  // As the cases show, both searches match the prefix without regard to case, skip commented lines
  // and keep the last number found. A line whose number does not parse leaves an earlier result
  // unchanged. FindLastIDListNumber reads the number up to the dot; FindLastAdapterNumber reads it
  // up to the colon, so "scsi" finds adapter 0 but no ID list.
  for (const auto& c : cases) {
    EXPECT_EQ(TiniReader::FindLastIDListNumber(c.id, c.lines), c.idList) << c.id << " " << c.lines.size();
    EXPECT_EQ(TiniReader::FindLastAdapterNumber(c.id, c.lines), c.adapter) << c.id << " " << c.lines.size();
  }
}

TEST(iniReader, Lookups) {
  TStringList raw = {"displayName = \"My VM\"",   "Empty=",          "memsize = \"2048\"",
                     "flag = \"TRUE\"",           "quoted=\"a\"\"b\" tail", "open=\"no end",
                     "displayname=second",        "no equal sign",   "ethernet0.present = \"yes\""};
  // Names are not trimmed before the lines are cleaned up: the spaced first
  // line is passed over.
  EXPECT_EQ(TiniReader::ReadString(raw, "displayName"), "second");
  // The name with a trailing space matches the raw spaced line, and the value comes back untrimmed
  // and still quoted.
  EXPECT_EQ(TiniReader::ReadString(raw, "displayName "), " \"My VM\"");

  TStringList sl = raw;
  // Spaces around '=' are removed, and a line without '=' is kept unchanged.
  TiniReader::RemoveSpacesAroundEqualSign(sl);
  EXPECT_EQ(sl[0], "displayName=\"My VM\"");
  EXPECT_EQ(sl[7], "no equal sign");

  struct Case {
    std::string name;
    std::string value;
  } cases[] = {
      {"DISPLAYNAME", "My VM"}, {"Empty", ""},           {"memsize", "2048"},
      {"quoted", "a\"b"},       {"open", "\"no end"},   {"missing", ""},
      {"no equal sign", ""},
  };
  // Names match without regard to case and the first match wins: on the cleaned lines
  // "DISPLAYNAME" now finds the first line rather than "second".
  for (const auto& c : cases) EXPECT_EQ(TiniReader::ReadString(sl, c.name), c.value) << c.name;
  EXPECT_EQ(TiniReader::ReadInteger(sl, "memsize"), 2048);
  // A missing key reads as 0.
  EXPECT_EQ(TiniReader::ReadInteger(sl, "missing"), 0);
  EXPECT_TRUE(TiniReader::ReadBoolean(sl, "flag"));
  EXPECT_TRUE(TiniReader::ReadBoolean(sl, "ethernet0.present"));
  EXPECT_FALSE(TiniReader::ReadBoolean(sl, "missing"));
  // The default is used for a missing key and for an empty value, but a present "no" overrides it
  // to false.
  EXPECT_TRUE(TiniReader::ReadBoolean(sl, "missing", true));
  EXPECT_TRUE(TiniReader::ReadBoolean(sl, "Empty", true));
  EXPECT_FALSE(TiniReader::ReadBoolean({"x=no"}, "x", true));
  // On a line that still has spaces around '=', findIDListForName finds nothing.
  EXPECT_EQ(TiniReader::findIDListForName("snapshot", {"snapshot3.displayName = \"s\""}, "displayName", 3),
            "");
  EXPECT_EQ(TiniReader::findIDListForName("snapshot", {"snapshot3.displayName=\"s\""}, "displayName", 3),
            "s");
  EXPECT_EQ(TiniReader::ReadString({}, "x"), "");
}

TEST(iniReader, Conversions) {
  struct IntCase {
    std::string text;
    int32_t value;
  } ints[] = {{" 42 ", 42},         {"4x", 0},          {"2147483648", 0}, {"-2147483648", -2147483647 - 1},
              {"-7", -7},           {"+7", 7},          {"$1F", 31},       {"0x1F", 31},
              {"", 0},              {"  ", 0},          {"1 2", 0}};
  // Surrounding spaces are trimmed, but any other extra text, or a value that overflows int32,
  // gives 0. A sign and "$" or "0x" hex prefixes are accepted.
  for (const auto& c : ints) EXPECT_EQ(TiniReader::vlInt(c.text), c.value) << c.text;

  struct BoolCase {
    std::string text;
    bool value;
  } bools[] = {{"true", true}, {" TRUE ", true}, {"Yes", true}, {"on", false},
               {"1", false},   {"", false},      {"truely", false}};
  // Only "true" and "yes" count as true, without regard to case and after trimming.
  for (const auto& c : bools) EXPECT_EQ(TiniReader::vlBool(c.text), c.value) << c.text;

  struct QuoteCase {
    std::string text;
    std::string value;
  } quotes[] = {{"\"\"", ""},       {"\"a\"", "a"},     {"\"a\"\"b\"", "a\"b"}, {"\"a\" rest", "a"},
                {"\"open", "\"open"}, {"plain", "plain"}, {"'single'", "'single'"}, {"x\"y\"", "x\"y\""}};
  // A doubled quote inside becomes one quote, and text after the closing quote is dropped. An
  // unterminated text, or a text that does not start with a double quote, is returned unchanged.
  for (const auto& c : quotes) EXPECT_EQ(TiniReader::Dequote(c.text), c.value) << c.text;
}

}  // namespace
