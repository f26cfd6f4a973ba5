// The snapshot tree of a machine as VMware keeps it: the ".vmsd" descriptor
// beside the .vmx, one state file (.vmsn) per snapshot, a memory file (.vmem)
// for a snapshot of a running or suspended machine and, when the state asks
// for them, delta disks that the .vmx then points at.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/vmsim/SimState.h"

struct TSimSnapshotDisk {
  std::string FileName;  // the disk the snapshot froze
  std::string Node;      // "nvme0:0"
};

struct TSimSnapshot {
  int Uid = 0;
  std::string FileName;  // the .vmsn
  int Parent = 0;        // uid; 0 for a root
  std::string DisplayName;
  std::string Description;
  std::string CreateTimeHigh;
  std::string CreateTimeLow;
  std::vector<TSimSnapshotDisk> Disks;
  // Keys this engine does not manage ("type", "numClones", ...), kept as read.
  std::vector<std::pair<std::string, std::string>> Other;
};

// A .vmsd read and written in VMware's key order. Keys of the machine itself
// that are not about snapshots (clone parents, sentinels) are kept as read.
struct TSimVmsd {
  std::string Encoding = "UTF-8";
  int LastUid = 0;
  int Current = 0;
  std::vector<TSimSnapshot> Snapshots;
  std::vector<std::pair<std::string, std::string>> Other;

  static TSimVmsd Load(const std::string& path);  // empty when missing
  void Save(const std::string& path) const;
  TSimSnapshot* Find(int uid);
};

std::string VmsdPath(const std::string& vmx);
std::vector<TSimSnapshot> ListSnapshots(const std::string& vmx);
// Takes a snapshot of the machine in its current power state; answers its uid.
int TakeSnapshot(const std::string& vmx, const std::string& name, TPowerState power,
                 const TSimOptions& options);
// Removes the snapshot and its files and merges its delta disks back; false
// when no snapshot has that uid.
bool DeleteSnapshot(const std::string& vmx, int uid, const TSimOptions& options);
