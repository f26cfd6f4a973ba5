// Static lookups over the lines of a key=value text, without regard to
// sections. The readers of the machine files build on it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using TStringList = std::vector<std::string>;

class TiniReader {
 public:
  static void RemoveSpacesAroundEqualSign(TStringList& slIni);
  static std::string ReadString(const TStringList& slIni, const std::string& sName);
  static int32_t ReadInteger(const TStringList& slIni, const std::string& sName);
  static bool ReadBoolean(const TStringList& slIni, const std::string& sName);
  static bool ReadBoolean(const TStringList& slIni, const std::string& sName, bool bDefault);
  static int32_t vlInt(const std::string& S);
  static bool vlBool(const std::string& S);
  static int32_t FindLastIDListNumber(const std::string& ID, const TStringList& slIni);
  static int32_t FindLastAdapterNumber(const std::string& adapter, const TStringList& slIni);
  static std::string findIDListForName(const std::string& ID, const TStringList& slIni,
                                       const std::string& sName, int32_t i);
  // A value in double quotes without them, a doubled quote inside standing
  // for one; anything else unchanged.
  static std::string Dequote(const std::string& value);
};
