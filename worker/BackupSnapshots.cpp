/*
 * Tests for, takes and removes the temporary backup snapshot of a machine, asks whether guest
 * tools are installed, checks the machine's drive for room, and backs up a machine that is not
 * running. Each public operation first reads the .vmx; when it is missing, it logs a failed
 * snapshot row and returns that operation's failure value. Otherwise ChooseTool picks vmrun or
 * vmcli. Results from vmcli are checked again after fixed waits, because vmcli answers before the
 * snapshot has settled. The return values differ: RemoveBackupSnapshot answers true when the
 * snapshot is still there, and BackupShutDownVM answers true when the backup failed.
 */
#include "worker/BackupSnapshots.h"

#include "core/AppDB.h"
#include "core/DiskFree.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "vmware/vmcliCommands.h"
#include "vmware/vmrunCommands.h"
#include "worker/BackupFileCopy.h"
#include "worker/JobWorker.h"

namespace {

// None means no tool can handle the machine, so each switch below falls to its default branch.
enum class TSnapshotTool { None, Vmrun, Vmcli };

// vmcli answers before VMware has settled the snapshot: it is checked again
// after these waits.
constexpr int64_t VmcliSettleMs = 3000;
constexpr int64_t VmcliRecheckMs = 5000;
// With the settle wait in front, vmcli gets at most 3 s + 6 × 5 s = 33 s to reach the wanted
// state.
constexpr int VmcliRechecks = 6;

void VmxNotFound(const TjobWorker& job) {
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpTakeSnapshot, jrFailed, llDetail,
                   "Unable to open the vmx file, not found.", true);
}

// The tool for a machine whose .vmx was read.
TSnapshotTool ChooseTool(const TvmxHardwareData& vmx) {
  // An unencrypted machine always uses vmrun, whether or not vmcli is configured.
  if (!vmx.encrypted) return TSnapshotTool::Vmrun;
  if (EnvironmentSettings.workstation_vmcli.empty()) {
    WriteToLog("VM is encrypted, but the vmcli was not found to be able to make a snapshot.");
    return TSnapshotTool::None;
  }
  WriteToLog("VM is encrypted will use vmcli.");
  return TSnapshotTool::Vmcli;
}

// Checks the snapshot again until it is in the wanted state or the re-checks
// are used up; answers whether it exists.
bool RecheckSnapshot(Tvmcli& cli, bool exists, bool wanted) {
  // When the first check already matches, there is no wait. For example, after a delete that still
  // reports the snapshot (exists true, wanted false), the loop runs.
  if (exists == wanted) return exists;
  WriteToLog("Testing for snapshot failed, retrying..");
  // The loop stops at the first match. After six misses it returns the last state seen, so the
  // caller sees the failure.
  for (int attempt = 1; attempt <= VmcliRechecks && exists != wanted; ++attempt) {
    Sleep(VmcliRecheckMs);
    exists = cli.CheckVmHasBackupSnapshot();
    WriteToLog("Testing for snapshot, attempt.." + std::to_string(attempt) + " result " + BoolToStr(exists, true));
  }
  return exists;
}

// Takes the snapshot, with retries after VMware's refusals (a machine that
// was just shut down may still hold its .vmx locked).
bool TakeShutdownSnapshot(const TjobWorker& job) {
  // The first attempt is not counted. With ShutdownSnapshot_Retries = 3 there are up to four
  // attempts, with delay seconds between them. bRunning is false, so the free-space check needs
  // only its 512 MB margin.
  bool taken = CreateBackupSnapshot(job, false);
  const int delay = EnvironmentSettings.ShutdownSnapshot_Delay;
  for (int tries = EnvironmentSettings.ShutdownSnapshot_Retries; tries > 0 && !taken; --tries) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpTakeSnapshot, jrFailed, llDetail,
                     "VMware refused to take a snapshot, possibly due to locked vmx, will try again.", true);
    ShowJobStep(job, StepSnapshotRetry(delay, tries));
    // The delay setting is in seconds. Widening it to int64 before multiplying keeps the
    // millisecond value from overflowing int.
    Sleep(int64_t(delay) * 1000);
    taken = CreateBackupSnapshot(job, false);
  }
  return taken;
}

}  // namespace

uint64_t FreeSpaceMBOfDrive(const std::string& sPath) {
  const TMbFree free = TDiskFree::FreeSpaceMB(DrivePart(sPath));
  // A read error counts as 0 MB free, so every free-space check fails instead of passing.
  return free.bError ? 0 : free.iFreeSpace;
}

bool SnapshotFreeSpaceCheck(const TvmxHardwareData& vmx, bool bRunning) {
  const int64_t memory = bRunning ? vmx.memSize : 0;
  // For a running machine with memSize 4096 on a drive with 10000 MB free: 4096 + 2048 = 6144 <
  // 10000, so the check passes. A stopped machine needs only more than 512 MB.
  const int64_t margin = bRunning ? 2048 : 512;
  const uint64_t free = FreeSpaceMBOfDrive(vmx.Config);
  WriteToLog("Snapshot source disk free space check: VM RAM = " + std::to_string(memory) +
             "MB, Disk Free Space = " + std::to_string(free) + "MB, margin is " + std::to_string(margin) + " MB");
  // The comparison is strict, so exactly memory + margin free is refused.
  return memory + margin < int64_t(free);
}

bool HasBackupSnapshot(const TjobWorker& job) {
  ShowJobStep(job, StepTestSnapshot);
  WriteToLog("Has snapshot: " + job.sVmx);
  const TvmxHardwareData vmx = TvmxHardware::Read(job.sVmx);
  // A missing .vmx reads as "no snapshot".
  if (!vmx.FileExists) {
    VmxNotFound(job);
    return false;
  }
  switch (ChooseTool(vmx)) {
    case TSnapshotTool::Vmrun:
      return Tvmrun::CheckVmHasBackupSnapshot(job.sVmx, VmxIsShared(job.sVmx));
    case TSnapshotTool::Vmcli: {
      Tvmcli cli;
      cli.SelectVM(job.sVmx);
      return cli.CheckVmHasBackupSnapshot();
    }
    default:
      return false;
  }
}

bool CreateBackupSnapshot(const TjobWorker& job, bool bRunning) {
  ShowJobStep(job, StepCreatingSnapshot);
  WriteToLog("Starting snapshot: " + job.sVmx);
  const TvmxHardwareData vmx = TvmxHardware::Read(job.sVmx);
  if (!vmx.FileExists) {
    VmxNotFound(job);
    return false;
  }
  if (!SnapshotFreeSpaceCheck(vmx, bRunning)) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpTakeSnapshot, jrFailed, llDetail,
                     "No snapshot taken as free disk space check failed.", true);
    return false;
  }
  switch (ChooseTool(vmx)) {
    case TSnapshotTool::Vmrun: {
      const bool shared = VmxIsShared(job.sVmx);
      // The OK row is written before the snapshot is taken. Success is judged by a fresh check
      // afterwards, not by the create call.
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpTakeSnapshot, jrOK, llDetail, "", false);
      Tvmrun::createVirtualMachineSnapshot(job.sVmx, shared);
      WriteToLog("Snapshot done");
      return Tvmrun::CheckVmHasBackupSnapshot(job.sVmx, shared);
    }
    case TSnapshotTool::Vmcli: {
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpTakeSnapshot, jrOK, llDetail, "VM is encrypted.", false);
      Tvmcli cli;
      cli.SelectVM(job.sVmx);
      WriteToLog("Snapshot done" + cli.createVirtualMachineSnapshot());
      Sleep(VmcliSettleMs);
      // After the settle wait, this re-checks until the snapshot appears or the re-checks run out.
      return RecheckSnapshot(cli, cli.CheckVmHasBackupSnapshot(), true);
    }
    default:
      return false;
  }
}

bool RemoveBackupSnapshot(const TjobWorker& job) {
  ShowJobStep(job, StepRemovingSnapshot);
  WriteToLog("Removing snapshot: " + job.sVmx);
  const TvmxHardwareData vmx = TvmxHardware::Read(job.sVmx);
  if (!vmx.FileExists) {
    VmxNotFound(job);
    // A missing .vmx returns true, which reports the snapshot as still present. BackupShutDownVM
    // then marks the backup failed.
    return true;
  }
  switch (ChooseTool(vmx)) {
    case TSnapshotTool::Vmrun: {
      const bool shared = VmxIsShared(job.sVmx);
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpRemoveSnapshot, jrOK, llDetail, "", false);
      Tvmrun::deleteVirtualMachineSnapshot(job.sVmx, shared);
      WriteToLog("Snapshot consolidated");
      ShowJobStep(job, "");
      return Tvmrun::CheckVmHasBackupSnapshot(job.sVmx, shared);
    }
    case TSnapshotTool::Vmcli: {
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpRemoveSnapshot, jrOK, llDetail, "VM is encrypted.", false);
      Tvmcli cli;
      cli.SelectVM(job.sVmx);
      // The delete call's result is taken as whether the snapshot still exists, which is the
      // "exists" input of RecheckSnapshot.
      const bool still = cli.deleteVirtualMachineSnapshot();
      WriteToLog("After attempt to delete Snapshot.");
      Sleep(VmcliSettleMs);
      return RecheckSnapshot(cli, still, false);
    }
    default:
      // Without a usable tool, removal is reported as not done.
      return true;
  }
}

bool HasToolsInstalled(const TjobWorker& job) {
  const TvmxHardwareData vmx = TvmxHardware::Read(job.sVmx);
  if (!vmx.FileExists) {
    VmxNotFound(job);
    return false;
  }
  switch (ChooseTool(vmx)) {
    case TSnapshotTool::Vmrun:
      return Tvmrun::hasVirtualMachineToolsInstalled(job.sVmx, VmxIsShared(job.sVmx));
    case TSnapshotTool::Vmcli: {
      Tvmcli cli;
      cli.SelectVM(job.sVmx);
      return cli.hasVirtualMachineToolsInstalled();
    }
    default:
      return false;
  }
}

bool BackupShutDownVM(const TjobWorker& job, const TStringList& files) {
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrOK, llDetail, "Backup shut down VM", true);
  const TvmxHardwareData vmx = TvmxHardware::Read(job.sVmx);
  const std::string checkpoint = vmx.checkpointvmState;
  // A machine counts as suspended when its .vmx names a checkpoint state file. Its memory file is
  // that name with ".vmem".
  bool suspended = !checkpoint.empty();
  const std::string memoryFile = suspended ? ChangeFileExt(checkpoint, ".vmem") : "";
  if (suspended) WriteToLog("VM was suspended with checkpoint file " + checkpoint);

  const std::string folder = ExtractFilePath(job.sVmx);
  if (folder.empty()) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, job.sVmx, false);
    WriteToLog("The vmx file has no path" + job.sVmx);
    // A .vmx path without a folder ends the backup as failed.
    return true;
  }
  // The descriptor goes first: the snapshot below rewrites it.
  bool failed = BackupFilesWithExtension(".vmsd", job, folder, files);

  const bool snapshotOn = EnvironmentSettings.ShutdownSnapshot;
  bool taken = false;
  if (snapshotOn) {
    taken = TakeShutdownSnapshot(job);
    if (!taken) {
      TAppDB::WriteLog(
          job.ArchiveID, job.sVmx, lpTakeSnapshot, jrFailed, llDetail,
          "Taking snapshots failed. Might be due to " + VMwareProductName() + " holding a lock to the vmx file.", true);
      // With IgnoreFail set, the backup goes on without a snapshot. Treating the machine as not
      // suspended makes the checkpoint and memory files be copied like any other file.
      if (EnvironmentSettings.ShutdownSnapshot_IgnoreFail)
        suspended = false;
      else
        failed = true;
    }
  }
  try {
    // The .vmx is copied after the snapshot step and is skipped once any earlier step failed.
    if (!failed) failed = BackupFilesWithExtension(".vmx", job, folder, files);

    if (suspended) {
      // The snapshot's own state and memory files stand in for the checkpoint's.
      const TStringList set = EnumerateBackupSnapshot(files, job.sVmx);
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, "Backup snapshot data", true);
      const std::string n = std::to_string(set.size());
      for (size_t i = 0; i < set.size(); ++i) {
        TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, "File " + std::to_string(i + 1) + " of " + n,
                         true);
        const std::string ext = LowerCase(ExtractFileExt(set[i]));
        // Only the .vmsn and .vmem files of the snapshot set are copied. The per-file log rows are
        // still written for every file, also after a failure.
        if (!failed && (ext == ".vmsn" || ext == ".vmem")) failed = BackupFile(job, folder, set[i], false);
      }
      TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail, "Finished backup snapshot data", true);
    }

    for (const std::string& name : files) {
      if (failed) break;
      const std::string ext = LowerCase(ExtractFileExt(name));
      // The .vmsd and .vmx were already copied above.
      if (ext == ".vmsd" || ext == ".vmx") continue;
      // The checkpoint and its memory file are skipped only when a snapshot was attempted and the
      // machine still counts as suspended, because the snapshot's own files were copied in their
      // place.
      if (snapshotOn && suspended && (name == checkpoint || name == memoryFile)) continue;
      failed = BackupFile(job, folder, name, false);
    }
  } catch (...) {
    // The error ends the job, but the machine must not stay on the temporary snapshot.
    if (taken) RemoveBackupSnapshot(job);
    // The error is rethrown after the snapshot is removed, so the job still ends on it.
    throw;
  }

  // A snapshot that was taken but is still present after removal fails the backup.
  if (taken && RemoveBackupSnapshot(job)) {
    failed = true;
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail, "Unable to remove backup snapshot", true);
  }
  return failed;
}
