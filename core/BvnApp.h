// Installation paths from the key store, and folders and files that the
// accounts of all four programs can share.
#pragma once

#include <string>

extern const char* const BrevaneRegistryKey;

class TBvnApp {
 public:
  static std::string readProgramParam(const std::string& name);
  static void writeProgramParam(const std::string& name, const std::string& value);
  // True when the folder exists afterwards; it is then given to the shared group.
  static bool ForceDirectories(const std::string& folder);
  static void GrantFolderWriteAccessToUsers(const std::string& folder);
  static bool CreateFileWithEveryonePermissions(const std::string& fileName);
  static void WriteFirstRunTag();
};
