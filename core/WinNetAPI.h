// Network shares that serve as backup targets. A share is a local mount
// folder with an /etc/fstab entry; connecting mounts it, disconnecting
// unmounts it, and it is connected only while that folder is a mount point.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Volumes.h"

// How shares are reached. The programs use TMountShareConnector; tests of
// callers install a fake one.
class TShareConnector {
 public:
  virtual ~TShareConnector() = default;
  // The mount folder of the share that holds the path; "" for a path that
  // lies on no share (a plain local or removable volume).
  virtual std::string ShareFolderOf(const std::string& path) = 0;
  virtual bool IsMounted(const std::string& folder) = 0;
  // Both answer whether the folder is mounted (or no longer mounted) now; on
  // failure message holds the reason.
  virtual bool Connect(const std::string& folder, const std::string& userName, const std::string& password,
                       std::string& message) = 0;
  virtual bool Disconnect(const std::string& folder, bool force, std::string& message) = 0;
};

// Mounts with the system's programs. As root, the entry's source is mounted
// with its type, its options and the given credentials; as any other user,
// "mount FOLDER" mounts what the entry allows users to mount, and the given
// password is not used.
class TMountShareConnector : public TShareConnector {
 public:
  struct TSettings {
    std::string FstabPath = "/etc/fstab";
    std::string MountProgram = "/bin/mount";
    std::string UmountProgram = "/bin/umount";
    bool AsRoot = false;
  };
  // The real settings, with AsRoot true when the process runs as root.
  TMountShareConnector();
  explicit TMountShareConnector(TSettings settings);

  std::string ShareFolderOf(const std::string& path) override;
  bool IsMounted(const std::string& folder) override;
  bool Connect(const std::string& folder, const std::string& userName, const std::string& password,
               std::string& message) override;
  bool Disconnect(const std::string& folder, bool force, std::string& message) override;

 private:
  std::optional<TFstabEntry> FstabEntryOf(const std::string& folder, std::string& message);
  TSettings settings;
};

// nullptr restores the real connector.
void SetShareConnector(std::shared_ptr<TShareConnector> connector);
TShareConnector& ShareConnector();

class TWinNetAPI {
 public:
  // Failures are logged ("Add Connection " / "Cancel Connection " + share +
  // " " + the reason) and shown in a message box only when bDisplayError.
  static bool NetAddConnection(const std::string& share, const std::string& userName, const std::string& password,
                               bool bDisplayError);
  static bool NetCancelConnection(const std::string& share, bool bForce, bool bDisplayError);
  // A path on a share is connected only while the share's folder is mounted;
  // any path is connected when its volume answers with a size.
  static bool isShareConnected(const std::string& share);
};
