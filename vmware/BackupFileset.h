// The set of files of one virtual machine (its logs, snapshot descriptor with
// the saved snapshot states, and virtual disks with their descriptors), and
// the check whether a machine can be backed up at all.
#pragma once

#include <string>
#include <vector>

#include "vmware/vmdkReader.h"
#include "vmware/vmsdReader.h"
#include "vmware/vmxReader.h"

// File names without a folder.
using TfileSet = std::vector<std::string>;

struct TSnapState {
  std::string vmsn;
  std::string vmem;  // empty when the machine has no memory file of that name
};
using TSnapStateList = std::vector<TSnapState>;

struct TSnapmetafileSet {
  std::string vmsd;  // the descriptor's file name; empty when there is none
  TSnapStateList state;
  TSnapshotDescriptor descriptor;
};

struct TVirtualDisk {
  std::string fileName;  // as the .vmx names the disk
  TvmdkDiskDescriptor descriptor;
};
using Tvmdk = std::vector<TVirtualDisk>;

struct TVMBackupFileset {
  TvmxHardwareData VM;
  std::string path;    // the machine's folder, ending in "/"
  std::string vmname;  // the .vmx file name without its extension
  TSnapmetafileSet snapmeta;
  Tvmdk disk;
  TfileSet log;

  void Clear() { *this = TVMBackupFileset(); }
};

class TVMConfig {
 public:
  // The file set of a read .vmx; empty when VM.FileExists is false.
  static TVMBackupFileset Read(const TvmxHardwareData& VM);
  static bool IsLinkedClone(const TVMBackupFileset& VMConfig);
  // True when the machine may be backed up; appends each reason why not to
  // sError, without a separator. A missing .vmx passes: callers check that.
  static bool ValidateBackupJob(const std::string& sVmx, std::string& sError);
  // The name without its extension; "" for a name without one.
  static std::string BaseFileName(const std::string& name);

 private:
  static TfileSet ListLogFiles(const std::string& path);
  static TSnapmetafileSet ReadSnapmetaFileSet(const std::string& path, const std::string& vmname);
  static Tvmdk ListVirtualDisks(const std::string& path, const TDiskSystem& diskSystem);
};
