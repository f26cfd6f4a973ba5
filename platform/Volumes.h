// Volumes of the host: the mount table, the file systems that can hold
// backups, the volume that holds a path, the /etc/fstab entries and the size
// and free space of a volume.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The one text form of a volume everywhere (targets, archive rows, free-space
// items): the path with single "/" delimiters, "." and ".." folded, no
// trailing "/" except for "/" itself. An empty text stays empty.
std::string CanonicalVolume(std::string_view path);

// One line of /proc/self/mountinfo, escapes decoded.
struct TMountEntry {
  std::string MajorMinor;  // "8:1": the file system's device
  std::string Root;        // the folder of the file system shown here ("/" unless a bind mount)
  std::string MountPoint;  // canonical
  std::string Options;     // per-mount options ("rw,relatime")
  std::string FileSystem;  // "ext4", "cifs", ...
  std::string Source;      // "/dev/sda1", "//nas/backup", "nas:/export"
};
using TMountTable = std::vector<TMountEntry>;

// Lines that do not have the mountinfo shape are skipped.
TMountTable ParseMountInfo(std::string_view text);
// The mount table of this process; empty when it cannot be read.
TMountTable ReadMountTable();
// Tests read fixture files instead of /proc/self/mountinfo; "" restores it.
void SetMountInfoPath(const std::string& path);

bool IsNetworkFileSystem(std::string_view fileSystem);
// The canonical path is the canonical folder itself or lies inside it.
bool IsPathWithin(std::string_view path, std::string_view folder);

// The mounts that can hold backups, in mount order, one per mount point (the
// topmost): block devices and network file systems. Pseudo and system file
// systems, mounts under /proc, /sys, /dev, /run (but /run/media), /boot and
// /snap, and bind mounts of what another listed mount already shows are left
// out.
TMountTable StorageVolumes(const TMountTable& table);

// The mount point that holds the path: the longest mount point that is the
// path itself or one of its parent folders.
std::string DrivePartIn(const std::string& path, const TMountTable& table);
// The same for a real path: links in its existing part are resolved first.
std::string DrivePart(const std::string& path);
// The folder is a mount point now (an automount placeholder does not count).
bool IsMountPoint(const std::string& folder);

// One entry of /etc/fstab, escapes decoded. Entries without an absolute
// mount folder (swap) are left out.
struct TFstabEntry {
  std::string Source;
  std::string MountPoint;  // canonical
  std::string FileSystem;
  std::string Options;
};
std::vector<TFstabEntry> ParseFstab(std::string_view text);
std::vector<TFstabEntry> ReadFstab(const std::string& path);

// Size and free space as statvfs counts them: fragments of BlockSize bytes.
struct TVolumeSpace {
  uint64_t BlockSize = 0;
  uint64_t Blocks = 0;
  uint64_t FreeBlocks = 0;       // free in total, the blocks kept for root included
  uint64_t AvailableBlocks = 0;  // free to a writer that is not root
};
// Answers 0 or an errno value.
using TVolumeSpaceReader = std::function<int(const std::string& path, TVolumeSpace& space)>;

// The space of the volume that holds the path. A dead network share must not
// hang the caller: an answer that does not come within the time limit is a
// failure ("Connection timed out"). On failure message holds the system's text.
bool ReadVolumeSpace(const std::string& path, TVolumeSpace& space, std::string& message);
// Tests replace statvfs and the time limit; nullptr and 0 restore them.
void SetVolumeSpaceReader(TVolumeSpaceReader reader);
void SetVolumeSpaceTimeLimit(int milliseconds);
constexpr int DefaultVolumeSpaceTimeLimit = 20000;
