// Machine folders as VMware for Linux leaves them, written for tests: the
// .vmx, .vmsd, disk descriptors with their extents, state files, logs and the
// lock folders of a running machine. Data files are a few KiB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TFixtureMachine {
  std::string Folder;  // the machine's folder, ending in "/"
  std::string Vmx;     // full path of the .vmx
  // Every file made for the machine (full paths, the .vmx first), disks
  // outside the folder included; the contents of lock folders are not.
  std::vector<std::string> Files;
  // Lock folders made (full paths, no trailing "/"), each holding one file.
  std::vector<std::string> LockFolders;
};

// Every machine builder creates the folder root + name + "/" (root ends in
// "/") and answers what it made. The machine's disk is nvme0:0, a split sparse
// disk "<name>.vmdk" with three extents "<name>-s001.vmdk" ... unless said
// otherwise; a CD drive sata0:1 holds an ISO image outside the folder.
class TMachineFixtures {
 public:
  // Powered off: .vmx, .vmxf, .nvram, an empty .vmsd, the disk, three logs.
  static TFixtureMachine Plain(const std::string& root, const std::string& name = "Win10");
  // Plain + "<name>-<hash>.vmem" and the lock folders "<name>.vmx.lck",
  // "<name>.vmdk.lck" and "<name>-<hash>.vmem.lck"; cleanShutdown FALSE.
  static TFixtureMachine Running(const std::string& root, const std::string& name = "Win10");
  // Plain + "<name>-<hash>.vmss" and ".vmem"; checkpoint.vmState names the .vmss.
  static TFixtureMachine Suspended(const std::string& root, const std::string& name = "Win10");
  // Plain + two snapshots (uids 1 and 2, "Before update" and "After update")
  // with "<name>-Snapshot1.vmsn", "<name>-Snapshot2.vmsn" and the delta disks
  // "<name>-000001.vmdk" and "<name>-000002.vmdk" (monolithic sparse); the
  // .vmx points at "<name>-000002.vmdk".
  static TFixtureMachine WithSnapshots(const std::string& root, const std::string& name = "Win10");
  // A linked clone of `parent` (made by WithSnapshots) at its snapshot uid 2:
  // the clone's disk "<name>-cl1.vmdk" is a delta whose parent is the parent's
  // "-000001.vmdk"; its .vmsd lists the parent in cloneOf0 and the disk in
  // sentinel0; the parent's .vmsd gains snapshot1.clone0.
  static TFixtureMachine LinkedClone(const std::string& root, const TFixtureMachine& parent,
                                     const std::string& name = "Clone");
  // Plain with vmx.encryptionType "partial" and a key safe; all keys in clear.
  static TFixtureMachine PartlyEncrypted(const std::string& root, const std::string& name = "Win10");
  // Only the identity keys, the key safe and the encrypted data block in clear.
  static TFixtureMachine FullyEncrypted(const std::string& root, const std::string& name = "Win10");
  // Plain + scsi0:1, a raw disk "<name>-pt.vmdk" (fullDevice on "/dev/sdb").
  static TFixtureMachine WithRawDisk(const std::string& root, const std::string& name = "Win10");
  // Plain + scsi0:1, a monolithic flat disk outsideFolder + "big.vmdk" with
  // its extent "big-flat.vmdk" there (outsideFolder ends in "/").
  static TFixtureMachine WithOutsideDisk(const std::string& root, const std::string& outsideFolder,
                                         const std::string& name = "Win10");
  // The disk is one monolithic sparse file with its descriptor embedded.
  static TFixtureMachine MonolithicSparse(const std::string& root, const std::string& name = "Win10");
  // The disk is a legacy sparse file with the "COWD" header.
  static TFixtureMachine LegacyCowd(const std::string& root, const std::string& name = "Win10");

  // Single files.
  // The 512-byte header of a sparse extent (little-endian, magic "KDMV").
  static std::string SparseHeader(uint64_t capacitySectors, uint64_t descriptorOffset,
                                  uint64_t descriptorSectors);
  // A monolithic sparse disk: the header, `descriptor` at sector 1 padded with
  // NULs to 20 sectors, then one grain of data (about 14 KiB in all).
  static void WriteMonolithicSparseDisk(const std::string& path, const std::string& descriptor);
  // A legacy sparse disk: "COWD" and 2 KiB of header and data.
  static void WriteCowdDisk(const std::string& path);
  // The text descriptor of a split sparse disk with `extents` extents named
  // "<baseName>-s001.vmdk" ...
  static std::string SplitSparseDescriptor(const std::string& baseName, int extents);
  // The descriptor of a delta disk of a snapshot or linked clone.
  static std::string DeltaDescriptor(const std::string& fileName, const std::string& parentHint);
};
