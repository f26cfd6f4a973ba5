/*
 * Reads a .vmx into TvmxHardwareData and answers questions about its disks. Read loads the text
 * and reads the identity and encryption keys. It then either marks the machine fully encrypted or
 * reads the clear configuration, whose storage part ReadDiskSystem builds from the
 * kAdapterFamilies table and ReadBlockDevice. HasRawDisk, HasNonLocalDisk and FirstNonLocalDisk
 * walk that TDiskSystem and skip adapters that are not present. LoadVMwareTextFile is the loader
 * the .vmsd reader uses too.
 */
#include "vmware/vmxReader.h"

#include <cerrno>
#include <cstring>

#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// One row per adapter family: its key prefix, the type given to its adapters, a virtualDev that
// replaces the file's value when set, and whether its adapters count as present without reading a
// ".present" key.
struct TAdapterFamily {
  const char* name;
  TAdapterType adapterType;
  const char* fixedVirtualDev;  // nullptr: read from the file
  bool alwaysPresent;
};

// The row order fixes the order of TDiskSystem. IDE adapters are present whatever the file says.
const TAdapterFamily kAdapterFamilies[] = {
    {"ide", atIDE, "ATAPI", true},
    {"scsi", atSCSI, nullptr, false},
    {"sata", atSATA, "ahci", false},
    {"nvme", atNVMe, "nvme", false},
};

bool IsCdromType(const std::string& type) {
  return type == "cdrom-image" || type == "cdrom-raw" || type == "scsi-cdrom" ||
         type == "atapi-cdrom";
}

TBlockDevice ReadBlockDevice(const TStringList& lines, const std::string& adapter, int32_t M) {
  // Device keys take the form "<adapter>:<M>.", such as "scsi0:1.fileName".
  const std::string P = adapter + ":" + std::to_string(M) + ".";
  TBlockDevice device;
  device.ID = M;
  device.present = TiniReader::ReadBoolean(lines, P + "present");
  // The type is lower-cased first, so "CDROM-IMAGE" is still taken as a CD-ROM.
  const std::string type = LowerCase(TiniReader::ReadString(lines, P + "deviceType"));
  if (IsCdromType(type)) {
    device.deviceType = bdtCdrom;
    device.startConnected = TiniReader::ReadBoolean(lines, P + "startconnected");
  } else {
    // Any other type, an empty one included, counts as a disk. Disks and raw disks are taken as
    // connected at start without reading the key.
    device.deviceType = type == "rawdisk" ? bdtRawDisk : bdtDisk;
    device.startConnected = true;
  }
  device.fileName = TiniReader::ReadString(lines, P + "fileName");
  return device;
}

// An adapter counts only through the keys of its devices (scsi0:0.present),
// and every number up to the highest is listed, gaps included.
TDiskSystem ReadDiskSystem(const TStringList& lines) {
  TDiskSystem disks;
  for (const TAdapterFamily& family : kAdapterFamilies) {
    // For "scsi" with devices on scsi0 and scsi2, the adapters scsi0, scsi1 and scsi2 are all
    // listed, and scsi1 is built from absent keys.
    const int32_t last = TiniReader::FindLastAdapterNumber(family.name, lines);
    for (int32_t N = 0; N <= last; ++N) {
      const std::string A = family.name + std::to_string(N);
      TStorageAdapter adapter;
      adapter.present = family.alwaysPresent || TiniReader::ReadBoolean(lines, A + ".present");
      adapter.virtualDev = family.fixedVirtualDev ? family.fixedVirtualDev
                                                  : TiniReader::ReadString(lines, A + ".virtualDev");
      adapter.adapterType = family.adapterType;
      adapter.channel = N;
      // The prefix "scsi0:" selects that adapter's device keys, such as "scsi0:3.present".
      const int32_t lastDevice = TiniReader::FindLastIDListNumber(A + ":", lines);
      for (int32_t M = 0; M <= lastDevice; ++M) adapter.Device.push_back(ReadBlockDevice(lines, A, M));
      disks.push_back(std::move(adapter));
    }
  }
  return disks;
}

void ReadClearConfiguration(const TStringList& lines, TvmxHardwareData& vmx) {
  vmx.ConfigVersion = TiniReader::ReadInteger(lines, "config.version");
  vmx.VirtualHWVersion = TiniReader::ReadInteger(lines, "virtualHW.version");
  vmx.deploymentPlatform = TiniReader::ReadString(lines, "deploymentPlatform");
  vmx.VirtualHWproductCompatibility = TiniReader::ReadString(lines, "virtualHW.productCompatibility");
  vmx.nvRAM = TiniReader::ReadString(lines, "nvram");
  vmx.memSize = TiniReader::ReadInteger(lines, "memsize");
  vmx.numvcpus = TiniReader::ReadInteger(lines, "numvcpus");
  vmx.guestOS = ReadGuestOS(lines, "guestOS");
  vmx.diskSystem = ReadDiskSystem(lines);
  vmx.extendedConfigFile = TiniReader::ReadString(lines, "extendedConfigFile");
  vmx.annotation = TiniReader::ReadString(lines, "annotation");
  vmx.cleanShutdown = TiniReader::ReadBoolean(lines, "cleanShutdown");
  vmx.checkpointvmState = TiniReader::ReadString(lines, "checkpoint.vmState");
  vmx.UUIDBios = TiniReader::ReadString(lines, "uuid.bios");
  // autoProtect falls back to false when the key is missing.
  vmx.autoProtect = TiniReader::ReadBoolean(lines, "rollingTier0.live", false);
}

// A fully encrypted .vmx keeps everything but its identity in the encrypted
// data block.
void SetFullyEncrypted(TvmxHardwareData& vmx) {
  vmx.encryptionType = TEncryptionType::full;
  vmx.encrypted = true;
  // The guest code is set to "unknown" and cleanShutdown to true, because neither can be read from
  // the clear text; the storage list stays empty.
  vmx.guestOS = GuestOSFromCode("unknown");
  vmx.cleanShutdown = true;
}

// Disks without a folder part lie in the machine's folder; any other folder
// text, even one differing only in case, is elsewhere.
bool IsNonLocalDisk(const std::string& machineFolder, const TBlockDevice& device) {
  // Only present plain disks are checked; CD-ROMs and raw disks never count as non-local.
  if (!device.present || device.deviceType != bdtDisk) return false;
  const std::string diskFolder = ExtractFilePath(BackslashToSlash(device.fileName));
  // A name with no folder, such as "web.vmdk", has an empty folder and counts as local. Otherwise
  // the folder text is compared as is, after the backslashes in the disk name are turned into
  // slashes.
  return !diskFolder.empty() && diskFolder != machineFolder;
}

}  // namespace

TStringList LoadVMwareTextFile(const std::string& fileName) {
  std::optional<std::string> bytes = ReadFileBytes(fileName);
  // On a failed read, the exception message ends with the system's text for errno.
  if (!bytes)
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  // DecodeText chooses the encoding; only its Text is kept and split into lines.
  return SplitLines(DecodeText(*bytes).Text);
}

TvmxHardwareData TvmxHardware::Read(const std::string& sFileName) {
  TvmxHardwareData vmx;
  if (!::FileExists(sFileName)) return vmx;
  TStringList lines = LoadVMwareTextFile(sFileName);
  RemoveSpacesAroundEqualSign(lines);
  vmx.FileExists = true;
  vmx.Encoding = ReadString(lines, ".encoding");
  vmx.Config = sFileName;
  vmx.DisplayName = ReadString(lines, "displayName");
  vmx.encryptedVMGuid = ReadString(lines, "encryptedVM.guid");
  // Partial encryption is noted first because it decides the branch below. An encryption.keySafe
  // key with "partial" still leads to the clear configuration, while one without it marks the
  // machine fully encrypted.
  if (ReadString(lines, "vmx.encryptionType") == "partial") {
    vmx.encryptionType = TEncryptionType::partial;
    vmx.encrypted = true;
  }
  const bool hasKeySafe = !ReadString(lines, "encryption.keySafe").empty();
  if (hasKeySafe && vmx.encryptionType != TEncryptionType::partial) SetFullyEncrypted(vmx);
  else ReadClearConfiguration(lines, vmx);
  return vmx;
}

bool TvmxHardware::HasRawDisk(const TDiskSystem& diskSystem) {
  for (const TStorageAdapter& adapter : diskSystem) {
    if (!adapter.present) continue;
    for (const TBlockDevice& device : adapter.Device)
      if (device.present && device.deviceType == bdtRawDisk) return true;
  }
  return false;
}

bool TvmxHardware::HasNonLocalDisk(const std::string& sVmx, const TDiskSystem& diskSystem) {
  return !FirstNonLocalDisk(sVmx, diskSystem).empty();
}

std::string TvmxHardware::FirstNonLocalDisk(const std::string& sVmx, const TDiskSystem& diskSystem) {
  // The folder of sVmx is compared as written, trailing separator included.
  const std::string machineFolder = ExtractFilePath(sVmx);
  for (const TStorageAdapter& adapter : diskSystem) {
    if (!adapter.present) continue;
    for (const TBlockDevice& device : adapter.Device)
      if (IsNonLocalDisk(machineFolder, device)) return device.fileName;
  }
  return std::string();
}

uint64_t TvmxHardware::VMPackageSize(const std::string& sVmx) {
  const std::string folder = ExtractFilePath(sVmx);
  // A bare name such as "web.vmx" gives 0 rather than the size of whatever folder is current.
  if (folder.empty()) return 0;
  uint64_t total = 0;
  // Sub-folders (the lock folders of a running machine) add nothing; only
  // files hold the machine's data.
  for (const std::string& name : ListFolder(folder)) total += FileSize(folder + name);
  return total;
}
