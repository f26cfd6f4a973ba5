// VMware's command-line tool vmrun for machines that are not encrypted: the
// running machines, a machine's snapshots, the temporary snapshot of a hot
// backup and the state of the guest tools. For a machine that runs under the
// shared-VM service (bIsShared), an operation is not run here but sent to the
// service through the one-row SharedVM mailbox of the database; the service
// runs it with bIsShared false and writes the tool's output back.
#pragma once

#include <cstdint>
#include <string>

#include "core/SharedTypes.h"

// The temporary snapshot of a hot backup, taken and removed by vmrun and vmcli.
constexpr const char* BackupSnapshotName = "Brevane temporary snapshot";

// The mailbox client reads the row every SharedVMPollMs and gives up when
// SharedVMPollLimit reads have passed without its answer (about 15 minutes).
constexpr int64_t SharedVMPollMs = 500;
constexpr int32_t SharedVMPollLimit = 1800;

// Whether a machine runs; unknown when vmrun could not tell (the tool is
// missing, it answered with an error, or the shared request timed out).
enum TRunningState { rsNotRunning, rsRunning, rsUnknown };

// Why a backup refuses a machine whose running state is unknown.
constexpr const char* RunningStateUnknownError =
    "Unable to tell whether the VM is running and the VM has a lock folder, unable to backup.";

class Tvmrun {
 public:
  // "-T ws list": a count line "Total running VMs: N", then one .vmx per line.
  static std::string ListRunningVirtualMachines(bool bIsShared);
  // True when a line of the running list is sVmx (case and surrounding blanks
  // aside); false also when vmrun could not tell.
  static bool CheckVmIsRunning(const std::string& sVmx, bool bIsShared);
  // The same question with the third answer: unknown when the list is not a
  // list of running machines and does not name sVmx either.
  static TRunningState VmRunningState(const std::string& sVmx, bool bIsShared);
  // The backup job's answer: running, not running, or unknown, which only
  // comes back when the machine has its lock folder (CheckVmHasLockfolder)
  // and then sets sError to RunningStateUnknownError. Without the lock folder
  // an unknown state counts as not running, so a host without vmrun still
  // backs up machines that are shut down.
  static TRunningState RunningStateForBackup(const std::string& sVmx, bool bIsShared, std::string& sError);

  static std::string ListVirtualMachineSnapshots(const std::string& sVmx, bool bIsShared);
  // True when a line of the snapshot list is the temporary snapshot's name,
  // without regard to case.
  static bool CheckVmHasBackupSnapshot(const std::string& sVmx, bool bIsShared);
  // Take and remove the temporary snapshot. Without bIsShared, a lock folder
  // beside the .vmsd is cleared before (60 s grace) and after the command.
  static std::string createVirtualMachineSnapshot(const std::string& sVmx, bool bIsShared);
  static std::string deleteVirtualMachineSnapshot(const std::string& sVmx, bool bIsShared);

  // "-T ws checkToolsState": the state word of the guest tools.
  static std::string hasVirtualMachineToolsInstalledString(const std::string& sVmx);
  // True only for the state "installed".
  static bool hasVirtualMachineToolsInstalled(const std::string& sVmx, bool bIsShared);

  // The .vmx exists and so does the folder sVmx + ".lck" that VMware holds
  // while the machine runs.
  static bool CheckVmHasLockfolder(const std::string& sVmx);

  // The mailbox client: posts the request and waits for its answer. Answers
  // the answer's stdOut; empty when the row came to hold anything else; the
  // text "Time out " + sLogMessage + "." when no answer came, in which case the
  // request is withdrawn so that the service never runs it late.
  static std::string runSharedvmrunrequest(const std::string& sVmx, TSharedVMTask eTask,
                                           const std::string& sLogMessage);
};

// The step before a snapshot command of either tool: a lock folder that VMware
// left beside the .vmsd is logged with `notice`, given 60 seconds and removed.
void ClearVmsdLockBeforeSnapshot(const std::string& sVmx, const std::string& notice);
