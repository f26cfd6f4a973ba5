/*
 * Gathers the files that make up one virtual machine from its parsed .vmx. These are its folder
 * and base name, every .log entry in that folder, the .vmsd with each matching .vmsn and its
 * .vmem, and a descriptor for each present disk device. ValidateBackupJob separately rejects
 * machines that have auto-protect snapshots or raw disks. When the environment check is on, it
 * also rejects machines with disks outside the machine folder.
 */
#include "vmware/BackupFileset.h"

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"

namespace {

// The entries of folder (any kind) whose names match prefix + "*" + suffix,
// without regard to case, in listing order. The prefix is taken literally.
TfileSet MatchingEntries(const std::string& folder, const std::string& prefix, const std::string& suffix) {
  TfileSet names;
  for (const std::string& name : ListFolder(folder))
    if (name.size() >= prefix.size() + suffix.size() && StartsText(prefix, name) && EndsText(suffix, name))
      names.push_back(name);
  return names;
}

}  // namespace

std::string TVMConfig::BaseFileName(const std::string& name) {
  // "web.vmx" gives "web". "dir.d/vm" gives "" because the last hit is a slash, and ".vmx" gives
  // "" because the dot is at position 0.
  const size_t last = name.find_last_of("./");
  if (last == std::string::npos || last == 0 || name[last] != '.') return "";
  return name.substr(0, last);
}

TfileSet TVMConfig::ListLogFiles(const std::string& path) { return MatchingEntries(path, "", ".log"); }

TSnapmetafileSet TVMConfig::ReadSnapmetaFileSet(const std::string& path, const std::string& vmname) {
  TSnapmetafileSet snapmeta;
  // Without a .vmsd, no .vmsn files are listed either.
  if (!FileExists(path + vmname + ".vmsd")) return snapmeta;
  snapmeta.vmsd = vmname + ".vmsd";
  for (const std::string& vmsn : MatchingEntries(path, vmname, ".vmsn")) {
    // "web-Snapshot1.vmsn" pairs with "web-Snapshot1.vmem", which is recorded only when that file
    // exists.
    const std::string vmem = BaseFileName(vmsn) + ".vmem";
    snapmeta.state.push_back(TSnapState{vmsn, FileExists(path + vmem) ? vmem : ""});
  }
  snapmeta.descriptor = TvmsdReader::Read(path + snapmeta.vmsd);
  return snapmeta;
}

Tvmdk TVMConfig::ListVirtualDisks(const std::string& path, const TDiskSystem& diskSystem) {
  Tvmdk disks;
  for (const TStorageAdapter& adapter : diskSystem) {
    // Absent adapters are skipped together with all their devices; within a present adapter, only
    // present devices of disk type count.
    if (!adapter.present) continue;
    for (const TBlockDevice& device : adapter.Device)
      if (device.present && device.deviceType == bdtDisk)
        disks.push_back(TVirtualDisk{device.fileName, TvmdkHeader::Read(path + device.fileName)});
  }
  return disks;
}

TVMBackupFileset TVMConfig::Read(const TvmxHardwareData& VM) {
  TVMBackupFileset fileset;
  if (!VM.FileExists) return fileset;
  fileset.VM = VM;
  fileset.path = ExtractFilePath(VM.Config);
  fileset.vmname = BaseFileName(ExtractFileName(VM.Config));
  fileset.log = ListLogFiles(fileset.path);
  fileset.snapmeta = ReadSnapmetaFileSet(fileset.path, fileset.vmname);
  fileset.disk = ListVirtualDisks(fileset.path, VM.diskSystem);
  return fileset;
}

// Decided only by the descriptor's clone count; a machine without a .vmsd keeps the descriptor's
// default.
bool TVMConfig::IsLinkedClone(const TVMBackupFileset& VMConfig) { return VMConfig.snapmeta.descriptor.numCloneOf > 0; }

bool TVMConfig::ValidateBackupJob(const std::string& sVmx, std::string& sError) {
  if (!FileExists(sVmx)) return true;
  const TvmxHardwareData vm = TvmxHardware::Read(sVmx);
  // Each failed check below appends its message and the function carries on, so every reason is
  // reported at once.
  bool result = true;
  if (vm.autoProtect) {
    sError += "VM has auto protect snapshots enabled, unable to backup.";
    result = false;
  }
  if (TvmxHardware::HasRawDisk(vm.diskSystem)) {
    sError += "VM has raw disk support, unable to backup.";
    result = false;
  }
  if (TvmxHardware::HasNonLocalDisk(sVmx, vm.diskSystem)) {
    if (EnvironmentSettings.check_localdisk) {
      sError += "VM has a disk outside of the current VM folder, unable to backup.";
      result = false;
    } else {
      WriteToLog("VM has non local virtual disk, but localdisk check is disabled.");
    }
    // The first outside disk is logged whether or not the check is on.
    WriteToLog("The non local disk is " + TvmxHardware::FirstNonLocalDisk(sVmx, vm.diskSystem));
  }
  return result;
}
