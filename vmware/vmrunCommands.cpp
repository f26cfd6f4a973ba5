/*
 * Wraps the vmrun tool for the running list, the temporary backup snapshot and the guest tools
 * state. Shared machines are routed through the SharedVM mailbox instead. Each public operation
 * either calls runSharedvmrunrequest, which posts a request row, polls it and withdraws it on
 * time-out, or calls RunVmrun directly with "-T ws" arguments. Answers are plain text that callers
 * parse line by line through HasLine and IsRunningList. Local snapshot commands are bracketed by
 * lock-folder cleanup beside the .vmsd.
 */
#include "vmware/vmrunCommands.h"

#include "core/AppDB.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Clock.h"
#include "platform/Files.h"
#include "platform/Text.h"
#include "vmware/vmsdReader.h"

namespace {

// Every operation names the Workstation host type, also where only Player is installed.
constexpr const char* HostType = "ws";
constexpr const char* RunningListHeader = "Total running VMs:";
// Seconds of grace before a .vmsd lock folder is removed: 60 ahead of a snapshot command, 3 after
// a create, and 0 after a delete, in which case CleanupIfExistsvmsdLockFolder does not sleep at
// all.
constexpr int32_t LockGraceBeforeSeconds = 60;
constexpr int32_t LockGraceAfterCreateSeconds = 3;
constexpr int32_t LockGraceAfterDeleteSeconds = 0;

// The tool's output, or "" with the log line "File " + exe + missingText when
// the tool is not there.
std::string RunVmrun(const TScriptArguments& args, const std::string& missingText) {
  // The tool's path is read from the settings on every call. A missing tool logs the caller's
  // missingText and returns "", which callers treat like an empty answer.
  const std::string exe = EnvironmentSettings.workstation_vmrun;
  if (!FileExists(exe)) {
    WriteToLog("File " + exe + missingText);
    return "";
  }
  std::string output;
  TShell::RunScript(exe, args, output);
  return output;
}

// Whether a line of output, lower-cased and trimmed, is target.
bool HasLine(const std::string& output, const std::string& target) {
  // Each line is lower-cased and trimmed before the comparison, so target must already be lower
  // case and trimmed; callers pass LowerCase(Trim(...)). An empty output has no lines and gives
  // false.
  for (const std::string& line : TShell::StringLinesToStringList(output))
    if (LowerCase(Trim(line)) == target) return true;
  return false;
}

// vmrun's answer to "list" begins with its count line; anything else (an
// error, the mailbox's time-out text, nothing at all) tells nothing.
bool IsRunningList(const std::string& output) {
  TStringList lines = TShell::StringLinesToStringList(output);
  // Only the first line is checked, after trimming. "Total running VMs: 0" on its own is a valid
  // list and means nothing runs.
  return !lines.empty() && StartsText(RunningListHeader, Trim(lines.front()));
}

std::string RunningStateText(TRunningState state) {
  switch (state) {
    case rsRunning:
      return "True";
    case rsNotRunning:
      return "False";
    default:
      return "Unknown";
  }
}

enum class TMailboxRow { OwnRequest, OwnAnswer, Other };

// The service writes back the request's Vmx and Task; both sides store them trimmed.
TMailboxRow Classify(const TSharedVMRecord& row, const std::string& vmx, TSharedVMTask task) {
  // A row for another machine or task, or with a status other than Q or A, means the mailbox now
  // holds something else, and that ends the wait with "".
  if (Trim(row.Vmx) != vmx || row.Task != task) return TMailboxRow::Other;
  if (row.Status == "Q") return TMailboxRow::OwnRequest;
  if (row.Status == "A") return TMailboxRow::OwnAnswer;
  return TMailboxRow::Other;
}

std::string TakeAnswer(const TSharedVMRecord& row) {
  // An exit code above zero is only logged; the output is still returned as the answer.
  if (row.ExitCode > 0) WriteToLog("vmrun status A Error = " + std::to_string(row.ExitCode));
  return row.stdOut;
}

}  // namespace

void ClearVmsdLockBeforeSnapshot(const std::string& sVmx, const std::string& notice) {
  // When there is no lock folder, nothing is logged or waited for; otherwise the 60 second grace
  // applies before removal.
  if (!TvmsdReader::HasvmsdLockFolder(sVmx)) return;
  WriteToLog(notice);
  TvmsdReader::CleanupIfExistsvmsdLockFolder(sVmx, LockGraceBeforeSeconds);
}

std::string Tvmrun::ListRunningVirtualMachines(bool bIsShared) {
  if (bIsShared) return runSharedvmrunrequest("", svmtListRunning, "List running VMs request");
  return RunVmrun({"-T", HostType, "list"}, " does not exist. Unable to list the virtual machines.");
}

bool Tvmrun::CheckVmIsRunning(const std::string& sVmx, bool bIsShared) {
  return VmRunningState(sVmx, bIsShared) == rsRunning;
}

TRunningState Tvmrun::VmRunningState(const std::string& sVmx, bool bIsShared) {
  const std::string out = ListRunningVirtualMachines(bIsShared);
  const std::string target = LowerCase(Trim(sVmx));
  TRunningState state = rsUnknown;
  if (!out.empty()) {
    WriteToLog(out);
    // A line naming the machine gives rsRunning before the header is checked; otherwise a proper
    // list that omits it gives rsNotRunning. Example: "Total running VMs: 1" followed by
    // "C:\VMs\a.vmx", with sVmx " c:\vms\A.vmx ", gives rsRunning. "Total running VMs: 0" alone
    // gives rsNotRunning. An error text or "" stays rsUnknown.
    if (HasLine(out, target))
      state = rsRunning;
    else if (IsRunningList(out))
      state = rsNotRunning;
  }
  WriteToLog("Check if VM is running " + target + " " + RunningStateText(state));
  return state;
}

TRunningState Tvmrun::RunningStateForBackup(const std::string& sVmx, bool bIsShared, std::string& sError) {
  const TRunningState state = VmRunningState(sVmx, bIsShared);
  // A definite answer from the list is final; only the unknown case falls through to the
  // lock-folder test.
  if (state != rsUnknown) return state;
  // VMware holds "<vmx>.lck" while the machine runs: copying it cold then
  // would give a backup that does not restore.
  if (CheckVmHasLockfolder(sVmx)) {
    sError = RunningStateUnknownError;
    WriteToLog(sError);
    return rsUnknown;
  }
  WriteToLog("Unable to tell whether the VM is running; it has no lock folder and counts as not running.");
  return rsNotRunning;
}

std::string Tvmrun::ListVirtualMachineSnapshots(const std::string& sVmx, bool bIsShared) {
  if (bIsShared) return runSharedvmrunrequest(sVmx, svmtListSnapshots, "List VM snapshots request");
  return RunVmrun({"-T", HostType, "listSnapshots", sVmx}, " does not exist. Unable to list the snapshots.");
}

bool Tvmrun::CheckVmHasBackupSnapshot(const std::string& sVmx, bool bIsShared) {
  const std::string out = ListVirtualMachineSnapshots(sVmx, bIsShared);
  if (!out.empty()) WriteToLog(out);
  // Neither a shared time-out text nor an empty answer holds such a line, so both read as no
  // snapshot.
  const bool found = HasLine(out, LowerCase(Trim(BackupSnapshotName)));
  WriteToLog("VM backup snapshot status " + BoolToStr(found));
  return found;
}

std::string Tvmrun::createVirtualMachineSnapshot(const std::string& sVmx, bool bIsShared) {
  if (bIsShared) return runSharedvmrunrequest(sVmx, svmtCreateSnapshot, "Creating snapshot request");
  // Lock handling runs only on the local path; the service carries out shared requests by calling
  // this with bIsShared false.
  ClearVmsdLockBeforeSnapshot(sVmx, "vmsd lock file exists before creating snapshot.");
  const std::string out = RunVmrun({"-T", HostType, "snapshot", sVmx, BackupSnapshotName},
                                   " does not exist. Unable to create a snapshot.");
  // Whatever the command answered, a lock folder left after it gets 3 seconds and is then removed.
  TvmsdReader::CleanupIfExistsvmsdLockFolder(sVmx, LockGraceAfterCreateSeconds);
  return out;
}

std::string Tvmrun::deleteVirtualMachineSnapshot(const std::string& sVmx, bool bIsShared) {
  if (bIsShared) return runSharedvmrunrequest(sVmx, svmtDeleteSnapshot, "Deleting snapshot request");
  ClearVmsdLockBeforeSnapshot(sVmx, "vmsd lock file exists before deleting snapshot.");
  const std::string out = RunVmrun({"-T", HostType, "deleteSnapshot", sVmx, BackupSnapshotName},
                                   " does not exist. Unable to delete the snapshot.");
  // With zero grace there is no wait, and a leftover lock folder is removed at once.
  TvmsdReader::CleanupIfExistsvmsdLockFolder(sVmx, LockGraceAfterDeleteSeconds);
  return out;
}

std::string Tvmrun::hasVirtualMachineToolsInstalledString(const std::string& sVmx) {
  return RunVmrun({"-T", HostType, "checkToolsState", sVmx}, " does not exist. Unable to check vmware tools state.");
}

bool Tvmrun::hasVirtualMachineToolsInstalled(const std::string& sVmx, bool bIsShared) {
  const std::string out = bIsShared
                              ? runSharedvmrunrequest(sVmx, svmtToolsState, "Checking VMware Tools State request")
                              : hasVirtualMachineToolsInstalledString(sVmx);
  // A shared time-out or an error text never equals "installed", so both give false.
  return LowerCase(Trim(out)) == "installed";
}

bool Tvmrun::CheckVmHasLockfolder(const std::string& sVmx) {
  // The .vmx itself must exist, so a wrong path never looks locked.
  return FileExists(sVmx) && DirectoryExists(sVmx + ".lck");
}

std::string Tvmrun::runSharedvmrunrequest(const std::string& sVmx, TSharedVMTask eTask,
                                          const std::string& sLogMessage) {
  WriteToLog("Shared VM - " + sLogMessage);
  // The trimmed path is both posted and compared with the row, because Classify trims the row's
  // Vmx as well; for the running list it is "".
  const std::string vmx = Trim(sVmx);
  TAppDB::PostSharedVMRequest(vmx, eTask);
  // Each read comes only after a sleep. Status Q means the service has not answered yet, and the
  // loop goes on. The limit is checked after each read, so the loop leaves after the 1801st
  // unanswered read, about 15 minutes at 500 ms.
  for (int32_t reads = 1;; ++reads) {
    Sleep(SharedVMPollMs);
    const TSharedVMRecord row = TAppDB::ReadSharedVMData();
    const TMailboxRow seen = Classify(row, vmx, eTask);
    if (seen == TMailboxRow::OwnAnswer) return TakeAnswer(row);
    if (seen == TMailboxRow::Other) return "";
    if (reads > SharedVMPollLimit) break;
  }
  // Nobody waits for the answer any more: the service must not take a
  // snapshot, or remove one, that the backup no longer knows about. Only an
  // answer that came in meanwhile keeps the request from being withdrawn.
  if (!TAppDB::WithdrawSharedVMRequest(vmx, eTask)) {
    const TSharedVMRecord row = TAppDB::ReadSharedVMData();
    if (Classify(row, vmx, eTask) == TMailboxRow::OwnAnswer) return TakeAnswer(row);
  }
  WriteToLog("Time out " + sLogMessage);
  // The time-out text is returned as output, so a caller that parses it finds no matching line;
  // the running state, for one, stays unknown.
  return "Time out " + sLogMessage + ".";
}
