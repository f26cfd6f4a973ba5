// A share connector for tests of callers: shares are folders of the test's
// own installation with a "mounted" flag; nothing is mounted for real.
#pragma once

#include <map>
#include <string>

#include "core/WinNetAPI.h"

class TFakeShareConnector : public TShareConnector {
 public:
  // Creates the folder as an unmounted share; connecting needs the password
  // when one is given.
  void AddShare(const std::string& folder, const std::string& password = "");
  bool Mounted(const std::string& folder) const;

  std::string ShareFolderOf(const std::string& path) override;
  bool IsMounted(const std::string& folder) override;
  bool Connect(const std::string& folder, const std::string& userName, const std::string& password,
               std::string& message) override;
  bool Disconnect(const std::string& folder, bool force, std::string& message) override;

  int ConnectCalls = 0;
  int DisconnectCalls = 0;
  std::string LastUserName;
  std::string LastPassword;

 private:
  struct TShare {
    std::string Password;
    bool Mounted = false;
  };
  TShare* Find(const std::string& folder, std::string& message);
  std::map<std::string, TShare> shares;
};
