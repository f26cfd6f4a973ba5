/*
 * Measures volumes that can hold backups, as counts of 512-byte blocks. Read takes the storage
 * volumes from the mount table, then one item for each network location from a source that can be
 * replaced. SpaceItem measures each path and, when the platform read fails, logs the message and
 * returns the item with bError set and zero sizes.
 */
#include "core/DiskFree.h"

#include "core/ShellCommands.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Volumes.h"

namespace {

std::vector<TNetworkPlace> ShellNetworkPlaces() {
  std::vector<TNetworkPlace> places;
  std::string folder = TShell::GetShellFolder(CSIDL_NETHOOD);
  for (const std::string& name : TShell::EnumerateHostFolders(folder))
    places.push_back({name, TShell::NetworkShortcutTarget(folder + name + "/")});
  return places;
}

TNetworkPlacesSource networkPlacesSource = ShellNetworkPlaces;

uint64_t DiskBlocks(uint64_t blocks, uint64_t blockSize) {
  // The product is formed in 128 bits so that huge block counts times the block size cannot
  // overflow before the division: 1000 blocks of 4096 bytes give 8000.
  return uint64_t(static_cast<unsigned __int128>(blocks) * blockSize / 512);
}

// Used space as df shows it. Asked for one path, a volume that is full for
// the caller reads as Used 0.
TDiskFreeItem SpaceItem(const std::string& target, const std::string& nodeName, bool usedOnlyWhileAvailable) {
  TDiskFreeItem item = TDiskFree::CreateEmptyDfItem();
  item.NodeName = nodeName;
  item.mountPoint = CanonicalVolume(target);
  TVolumeSpace space;
  std::string message;
  if (!ReadVolumeSpace(target, space, message)) {
    WriteToLog(message + " \"" + target + "\" (dfMountItem)");
    item.bError = true;
    return item;
  }
  item.Size = DiskBlocks(space.Blocks, space.BlockSize);
  item.Available = DiskBlocks(space.AvailableBlocks, space.BlockSize);
  // For paths measured one at a time, Used stays 0 when no block is available to the caller;
  // volumes from the mount table always get Used.
  if (!usedOnlyWhileAvailable || space.AvailableBlocks > 0)
    item.Used = DiskBlocks(space.Blocks - space.FreeBlocks, space.BlockSize);
  return item;
}

}  // namespace

TDiskFreeData TDiskFree::Read() {
  TDiskFreeData data;
  for (const TMountEntry& volume : StorageVolumes(ReadMountTable()))
    data.mounts.push_back(SpaceItem(volume.MountPoint, volume.Source, false));
  // With no storage volume found, the root is measured instead, so the list is never empty before
  // the network places are added.
  if (data.mounts.empty()) data.mounts.push_back(dfMountItem("/", "/"));
  for (const TNetworkPlace& place : networkPlacesSource())
    data.mounts.push_back(dfMountItem(place.Target, place.Name));
  data.bReadSuccess = !data.mounts.empty();
  return data;
}

TDiskFreeItem TDiskFree::dfMountItem(const std::string& target, const std::string& nodeName) {
  return SpaceItem(target, nodeName, true);
}

TMbFree TDiskFree::FreeSpaceMB(const std::string& path) {
  TDiskFreeItem item = dfMountItem(path, path);
  // Available blocks of 512 bytes divided by 2048 give whole MiB, rounded down: 4095 blocks read
  // as 1.
  return TMbFree{item.Available / 2048, item.bError};
}

TDiskFreeItem TDiskFree::CreateEmptyDfItem() { return TDiskFreeItem(); }

TDiskFreeItem TDiskFree::ItemForMountPoint(const std::string& mountPoint, const TDiskFreeList& list) {
  // Walks from the end so the last match wins; an empty search text never matches, not even items
  // whose mountPoint is empty.
  for (auto item = list.rbegin(); item != list.rend(); ++item)
    if (!mountPoint.empty() && item->mountPoint == mountPoint) return *item;
  TDiskFreeItem missing = CreateEmptyDfItem();
  missing.bError = true;
  return missing;
}

std::string TDiskFree::humanReadableDiskSize(uint64_t blocks) { return HumanReadableByteSize(blocks * 512); }

void TDiskFree::SetNetworkPlacesSource(TNetworkPlacesSource source) {
  // An empty function restores the shell-folder default instead of leaving Read with nothing to
  // call.
  networkPlacesSource = source ? std::move(source) : ShellNetworkPlaces;
}
