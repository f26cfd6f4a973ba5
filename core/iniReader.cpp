/*
 * Looks up values in a list of "key=value" lines, matching keys without regard to case or
 * sections. ReadString returns the first match, dequoted, and the typed readers convert it, so a
 * missing key reads as 0, false or the given default. FindLastNumber scans keys that begin with an
 * id for the highest number that follows it.
 */
#include "core/iniReader.h"

#include <algorithm>

#include "platform/Text.h"

namespace {

// The highest number found after `id` in the keys; `separator` is the
// character that a counted key must hold ("." for lists, ":" for adapters).
int32_t FindLastNumber(const std::string& id, const TStringList& slIni, char separator) {
  const std::string lowerId = LowerCase(id);
  int32_t result = -1;
  int32_t n = -1;
  for (const std::string& line : slIni) {
    std::string t = Trim(line);
    if (!t.empty() && t[0] == '#') continue;
    size_t eq = t.find('=');
    std::string key = eq == std::string::npos ? std::string() : t.substr(0, eq);
    std::string lowerKey = LowerCase(key);
    if (key.find(separator) == std::string::npos || lowerKey.find(lowerId) == std::string::npos ||
        lowerKey.rfind(lowerId, 0) != 0)
      continue;
    // For separator ':' only the part before the colon is kept, so "nic2:addr" with id "nic"
    // leaves "2". For '.', "eth3.name" with id "eth" loses the id and keeps the text up to the
    // next dot, "3". Text that is not a number counts as -1.
    std::string rest = separator == ':' ? key.substr(0, key.find(':')) : key;
    size_t at = PosText(id, rest);
    if (at != std::string::npos) rest.erase(at, id.size());
    rest = Trim(rest);
    if (separator == '.') rest = rest.substr(0, rest.find('.'));
    if (!rest.empty()) n = StrToIntDef(Trim(rest), -1);
    result = std::max(result, n);
  }
  return result;
}

}  // namespace

void TiniReader::RemoveSpacesAroundEqualSign(TStringList& slIni) {
  for (std::string& line : slIni) {
    size_t eq = line.find('=');
    // Needed before ReadString on lines written as "key = value", since ReadString compares the
    // text before '=' without trimming it.
    if (eq != std::string::npos) line = Trim(line.substr(0, eq)) + "=" + Trim(line.substr(eq + 1));
  }
}

std::string TiniReader::Dequote(const std::string& value) {
  // "\"a\"\"b\"x" gives a"b, dropping the text after the closing quote; a value with no closing
  // quote comes back unchanged, quotes included.
  if (value.empty() || value[0] != '"') return value;
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] != '"') {
      out += value[i];
    } else if (i + 1 < value.size() && value[i + 1] == '"') {
      out += '"';
      ++i;
    } else {
      return out;
    }
  }
  return value;
}

std::string TiniReader::ReadString(const TStringList& slIni, const std::string& sName) {
  for (const std::string& line : slIni) {
    size_t eq = line.find('=');
    if (eq != std::string::npos && SameText(line.substr(0, eq), sName))
      return Dequote(line.substr(eq + 1));
  }
  return std::string();
}

int32_t TiniReader::ReadInteger(const TStringList& slIni, const std::string& sName) {
  return vlInt(ReadString(slIni, sName));
}

bool TiniReader::ReadBoolean(const TStringList& slIni, const std::string& sName) {
  return vlBool(ReadString(slIni, sName));
}

bool TiniReader::ReadBoolean(const TStringList& slIni, const std::string& sName, bool bDefault) {
  std::string value = ReadString(slIni, sName);
  // Only an empty value, whether absent or blank after '=', falls back to bDefault.
  return value.empty() ? bDefault : vlBool(value);
}

int32_t TiniReader::vlInt(const std::string& S) { return StrToIntDef(Trim(S), 0); }

bool TiniReader::vlBool(const std::string& S) {
  std::string v = LowerCase(Trim(S));
  // Anything but "true" or "yes" in any case, including an empty value, is false.
  return v == "true" || v == "yes";
}

int32_t TiniReader::FindLastIDListNumber(const std::string& ID, const TStringList& slIni) {
  return FindLastNumber(ID, slIni, '.');
}

int32_t TiniReader::FindLastAdapterNumber(const std::string& adapter, const TStringList& slIni) {
  return FindLastNumber(adapter, slIni, ':');
}

std::string TiniReader::findIDListForName(const std::string& ID, const TStringList& slIni,
                                          const std::string& sName, int32_t i) {
  // For ID "eth", i 2 and sName "name", this looks up "eth2.name".
  return ReadString(slIni, ID + std::to_string(i) + "." + sName);
}
