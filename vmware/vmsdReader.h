// Reader of a machine's snapshot descriptor (.vmsd) and the handling of the
// lock folder ("<name>.vmsd.lck") that VMware keeps beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/iniReader.h"

struct TSnapShotDisk {
  std::string fileName;
  std::string node;  // the device the disk hangs on, such as "nvme0:0"
};
using TSnapshotDiskList = std::vector<TSnapShotDisk>;
using TCloneList = std::vector<std::string>;
using TCloneOfChain = std::vector<std::string>;
using TSentinelChain = std::vector<std::string>;

struct TSnapshotData {
  int32_t uid = 0;
  std::string filename;
  int32_t parent = 0;  // uid of the parent snapshot
  std::string displayName;
  std::string description;
  std::string createTimeHigh;
  std::string createTimeLow;
  int32_t numDisks = 0;
  TSnapshotDiskList disk;
  int32_t numClones = 0;
  TCloneList Clones;
};
using TSnapshotChain = std::vector<TSnapshotData>;

struct TSnapshotDescriptor {
  bool FileExists = false;
  std::string Encoding;
  std::string Config;  // the .vmsd path as passed
  int32_t lastUID = 0;
  int32_t current = 0;  // uid of the current snapshot
  int32_t numSnapshots = 0;
  TSnapshotChain Snapshot;
  int32_t numCloneOf = 0;
  TCloneOfChain Clones;  // the machines this one is a linked clone of
  int32_t numSentinels = 0;
  TSentinelChain Sentinels;

  void Clear() { *this = TSnapshotDescriptor(); }
};

class TvmsdReader : public TiniReader {
 public:
  // A missing file gives an empty record; one that cannot be read raises EFOpenError.
  static TSnapshotDescriptor Read(const std::string& sFileName);
  // "<folder>/<name>.vmsd" for "<folder>/<name>.vmx"; empty when sVmx has no
  // folder part or no name, so that no lock handling ever works on a folder
  // that is not the machine's.
  static std::string vmsdFileName(const std::string& sVmx);
  static bool HasvmsdLockFolder(const std::string& sVmx);
  // Copies the .vmsd to "<vmsd>.bak" (a copy failure raises) and deletes the
  // lock folder; true when the folder is still there afterwards.
  static bool RemovevmsdLockFolder(const std::string& sVmx);
  // Waits iDelay seconds (through Sleep), then removes a lock folder that is
  // still there.
  static void CleanupIfExistsvmsdLockFolder(const std::string& sVmx, int32_t iDelay);
};
