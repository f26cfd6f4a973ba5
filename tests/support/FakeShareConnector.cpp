/*
 * Keeps shares in a map keyed by CanonicalVolume of their folder, and every lookup applies
 * CanonicalVolume again. Connect and Disconnect count their calls and set the entry's Mounted
 * flag. Connect records the user name and password it got, even when it then fails. A folder
 * without an entry makes both calls fail with an fstab message.
 */
#include "tests/support/FakeShareConnector.h"

#include "platform/Files.h"
#include "platform/Volumes.h"

void TFakeShareConnector::AddShare(const std::string& folder, const std::string& password) {
  CreateFolderPath(folder);
  // Adding a folder again replaces its password and marks it unmounted.
  shares[CanonicalVolume(folder)] = TShare{password, false};
}

bool TFakeShareConnector::Mounted(const std::string& folder) const {
  auto share = shares.find(CanonicalVolume(folder));
  return share != shares.end() && share->second.Mounted;
}

std::string TFakeShareConnector::ShareFolderOf(const std::string& path) {
  std::string canonical = CanonicalVolume(path);
  std::string folder;
  for (const auto& [shareFolder, share] : shares)
    if (shareFolder.size() > folder.size() && IsPathWithin(canonical, shareFolder)) folder = shareFolder;
  return folder;
}

bool TFakeShareConnector::IsMounted(const std::string& folder) { return Mounted(folder); }

bool TFakeShareConnector::Connect(const std::string& folder, const std::string& userName,
                                  const std::string& password, std::string& message) {
  ++ConnectCalls;
  LastUserName = userName;
  LastPassword = password;
  TShare* share = Find(folder, message);
  if (!share) return false;
  // A share added without a password accepts any password.
  if (!share->Password.empty() && share->Password != password) {
    message = "Permission denied";
    return false;
  }
  share->Mounted = true;
  return true;
}

bool TFakeShareConnector::Disconnect(const std::string& folder, bool, std::string& message) {
  ++DisconnectCalls;
  TShare* share = Find(folder, message);
  if (!share) return false;
  share->Mounted = false;
  return true;
}

TFakeShareConnector::TShare* TFakeShareConnector::Find(const std::string& folder, std::string& message) {
  auto share = shares.find(CanonicalVolume(folder));
  if (share != shares.end()) return &share->second;
  message = "No entry of /etc/fstab mounts this folder.";
  return nullptr;
}
