// Volumes and network shares that can be backup targets, as the target rows,
// the worker and the desktop program's volume list share them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The file-system kind of a target, stored as its ordinal 0 to 21.
enum TFileSystemType : uint8_t {
  fsUndefined,
  fsHFS,
  fsApplePartitionMap,
  fsAppleBoot,
  fsAuto,
  fsAppleFilingProtocol,
  fsNFS,
  fsDevices,
  fsVMwareHostGuest,
  fsEFI,
  fsNTFS,
  fsFAT16,
  fsFAT32,
  fsLinux,
  fsSamba,
  fsMobileTimeMachine,
  fsAPFS,
  fsFTP,
  fsWebDAV,
  fsHttp,
  fsHttps,
  fsExFat
};

// A volume or share. The default record is the empty one: empty texts,
// fsUndefined, and local and read-only both set.
struct TMountRecord {
  std::string NodeName;
  TFileSystemType fileSystem = fsUndefined;
  std::string options;
  bool bLocal = true;
  bool bReadOnly = true;
  std::string mountPoint;
  std::string unParsed;
  std::string UserName;
  std::string Password;
  std::string Comment;
};
using TMountList = std::vector<TMountRecord>;

// A share that a job or screen may have connected itself: bAutomount means it
// disconnects the share again when done.
struct TAutomount {
  std::string sMountPoint;
  bool bConnected = false;
  bool bAutomount = false;
};
using TAutomountList = std::vector<TAutomount>;

// The mount points of the backup targets, in the order of their rows.
using TTarget = std::vector<std::string>;
