// Reader of a machine's configuration file (.vmx): identity, hardware,
// guest system, storage adapters with their devices and encryption state.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/iniReader.h"
#include "vmware/GuestOS.h"

enum class TEncryptionType : uint8_t { none, partial, full };

enum TvmxPowerState : uint8_t { vmxSoft, vmxHard, vmxUndefined };

struct TPowerType {
  TvmxPowerState powerOff = vmxSoft;
  TvmxPowerState powerOn = vmxSoft;
  TvmxPowerState suspend = vmxSoft;
  TvmxPowerState reset = vmxSoft;
};

enum TAdapterType : uint8_t { atIDE, atSCSI, atSATA, atNVMe };

enum TBlockDeviceType : uint8_t { bdtCdrom, bdtDisk, bdtRawDisk };

struct TBlockDevice {
  int32_t ID = 0;  // the device number on its adapter
  bool present = false;
  bool startConnected = false;
  TBlockDeviceType deviceType = bdtCdrom;
  std::string fileName;  // as written: relative to the machine's folder or absolute
  int32_t Size = 0;
  bool snapshot = false;
};
using TBlockDevices = std::vector<TBlockDevice>;

struct TStorageAdapter {
  bool present = false;
  std::string virtualDev;
  TAdapterType adapterType = atIDE;
  int32_t channel = 0;  // the adapter number within its family
  TBlockDevices Device;
};
// IDE adapters first, then SCSI, SATA and NVMe, each family by number.
using TDiskSystem = std::vector<TStorageAdapter>;

struct TvmxHardwareData {
  bool FileExists = false;
  std::string Encoding;
  std::string Config;  // the .vmx path as the caller passed it
  int32_t ConfigVersion = 0;
  int32_t VirtualHWVersion = 0;
  std::string deploymentPlatform;
  std::string VirtualHWproductCompatibility;
  TPowerType powerType;
  std::string DisplayName;
  std::string nvRAM;
  int32_t memSize = 0;  // MiB
  TGuestOS guestOS;
  TDiskSystem diskSystem;
  std::string extendedConfigFile;
  std::string checkpointvmState;
  bool cleanShutdown = false;
  std::string annotation;
  std::string UUIDBios;
  int32_t numvcpus = 0;
  bool encrypted = false;
  std::string encryptedVMGuid;
  TEncryptionType encryptionType = TEncryptionType::none;
  bool autoProtect = false;

  void Clear() { *this = TvmxHardwareData(); }
};

class TvmxHardware : public TiniReader {
 public:
  // A missing file gives an empty record; one that cannot be read raises EFOpenError.
  static TvmxHardwareData Read(const std::string& sFileName);
  static bool HasRawDisk(const TDiskSystem& diskSystem);
  // A present disk whose name holds a folder other than the folder of sVmx.
  static bool HasNonLocalDisk(const std::string& sVmx, const TDiskSystem& diskSystem);
  // The name, as written, of the first such disk; empty when there is none.
  static std::string FirstNonLocalDisk(const std::string& sVmx, const TDiskSystem& diskSystem);
  // Bytes of the files directly in the folder of sVmx; 0 for a bare name.
  static uint64_t VMPackageSize(const std::string& sVmx);
};

// The lines of a text file of VMware's, decoded by its byte-order mark, else
// as UTF-8 or Windows-1252. Raises EFOpenError when the file cannot be read.
TStringList LoadVMwareTextFile(const std::string& fileName);
