// Size and free space of the volumes that can hold backups, counted in blocks
// of 512 bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TDiskFreeItem {
  std::string NodeName;  // the volume's device or share, or the network location's name
  uint64_t Size = 0;
  uint64_t Used = 0;
  uint64_t Available = 0;  // what a writer that is not root can use
  uint64_t iNodeUsed = 0;
  uint64_t iNodeFree = 0;
  std::string mountPoint;  // canonical volume text
  bool bError = false;
};
using TDiskFreeList = std::vector<TDiskFreeItem>;

struct TDiskFreeData {
  bool bReadSuccess = false;
  TDiskFreeList mounts;
};

struct TMbFree {
  uint64_t iFreeSpace = 0;  // MiB
  bool bError = false;
};

// A network location the user added: its name and the path it leads to.
struct TNetworkPlace {
  std::string Name;
  std::string Target;
};
using TNetworkPlacesSource = std::function<std::vector<TNetworkPlace>()>;

class TDiskFree {
 public:
  // The volumes of the host (or "/" alone when none is found), then the
  // network locations.
  static TDiskFreeData Read();
  static TDiskFreeItem dfMountItem(const std::string& target, const std::string& nodeName);
  static TMbFree FreeSpaceMB(const std::string& path);
  static TDiskFreeItem CreateEmptyDfItem();
  // The last item whose mountPoint is exactly the text; otherwise an empty
  // item with bError true.
  static TDiskFreeItem ItemForMountPoint(const std::string& mountPoint, const TDiskFreeList& list);
  // The size of so many 512-byte blocks as HumanReadableByteSize writes it.
  static std::string humanReadableDiskSize(uint64_t blocks);
  // Where Read finds the network locations. By default: each sub-folder of
  // the network-locations shell folder, named by the folder, leading to the
  // target of its "target.lnk"; errors reading them reach the caller of Read.
  // Tests set their own list; nullptr restores the default.
  static void SetNetworkPlacesSource(TNetworkPlacesSource source);
};
