// A machine folder as VMware changes it: the .vmx keys that the simulators
// read and write, the lock folders and memory file of a running machine, the
// state file of a suspended one, and the disk descriptors of snapshot deltas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/vmsim/SimState.h"

// Values in VMware's files escape '"' and '|' as "|22" and "|7C".
std::string EncodeVMwareValue(const std::string& value);
std::string DecodeVMwareValue(const std::string& value);

// The lines of a .vmx; keys compare without regard to case, the first line of
// a key counts, and a changed key keeps its line.
class TVmxFile {
 public:
  struct TDisk {
    std::string Node;      // "nvme0:0"
    std::string FileName;  // as written in the .vmx
  };

  explicit TVmxFile(std::string path);
  bool Exists() const { return exists_; }
  const std::string& Path() const { return path_; }
  std::string Get(const std::string& key) const;
  void Set(const std::string& key, const std::string& value);
  void Save() const;
  // An encryption key safe makes the machine encrypted, fully or partly.
  bool Encrypted() const;
  // The present hard disks (.vmdk) on present adapters, in file order.
  std::vector<TDisk> Disks() const;

 private:
  std::string path_;
  std::vector<std::string> lines_;
  bool exists_ = false;
};

std::string MachineFolderOf(const std::string& vmx);
// The .vmx file name without its extension.
std::string MachineNameOf(const std::string& vmx);
// A disk name from the .vmx as a path: absolute names stay, others lie in the machine folder.
std::string DiskPath(const std::string& vmx, const std::string& fileName);
// "<name>-<8 hex digits>.vmem" and ".vmss": the memory and suspend-state files.
std::string MemoryFileName(const std::string& vmx);
std::string SuspendStateFileName(const std::string& vmx);

// Deterministic bytes for the files VMware writes and nothing here reads.
std::string FillerBytes(const std::string& magic, const std::string& seed, size_t size);

// Creates a lock folder "<path>.lck" holding one lock file.
void CreateLockFolder(const std::string& path);
void RemoveLockFolder(const std::string& path);

// Moves a machine to another power state, with the changes to its folder:
// running = "<vmx>.lck", the memory file with its ".lck" and one ".lck" per
// disk; suspended = no locks, the state file named by checkpoint.vmState and
// the memory file; off = none of these.
void ChangePower(TSimState& state, const std::string& vmx, TPowerState target);

// The descriptor text of a disk: a text descriptor, or the one embedded in a
// sparse extent; empty when unreadable.
std::vector<std::string> ReadDiskDescriptor(const std::string& path);
std::string DescriptorValue(const std::vector<std::string>& lines, const std::string& key);
// Sectors of all extents.
uint64_t DescriptorCapacity(const std::vector<std::string>& lines);
// Writes a monolithic sparse delta disk whose parent is parentFileName.
void WriteDeltaDisk(const std::string& path, const std::string& parentFileName,
                    const std::string& parentCID, uint64_t capacity);
