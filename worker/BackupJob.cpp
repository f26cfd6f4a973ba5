/*
 * Runs a backup job from start to end. It validates the machine, connects the target volume
 * (logging in to a share when needed), and builds the target folder from the machine's ID,
 * schedule and rotation. It then checks free space, removes the rotation slot's old archive, and
 * copies the files either hot under a temporary snapshot or cold. RunBackup drives these steps and
 * ends each refused or finished run with a status and reason, then writes the schedule metadata
 * and disconnects a share only if it connected it itself. The archive row created in BackupJob
 * carries the job's progress, and the metadata and hint files beside the archive describe the
 * machine and its schedule.
 */
#include "worker/BackupJob.h"

#include <cstdio>
#include <exception>

#include "core/AppDB.h"
#include "core/ArchiveNames.h"
#include "core/DiskFree.h"
#include "core/JobMetaDataReader.h"
#include "core/ShellCommands.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/VMBackupSchedulesReader.h"
#include "core/WinNetAPI.h"
#include "core/bvnIniFile.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "vmware/BackupFileset.h"
#include "vmware/vmrunCommands.h"
#include "vmware/vmxReader.h"
#include "worker/ArchiveFiles.h"
#include "worker/BackupFileCopy.h"
#include "worker/BackupSnapshots.h"
#include "worker/JobWorker.h"
#include "worker/WorkerProcess.h"

namespace {

const std::string kSectionLine(53, '-');

// Pads a non-negative number below `below` with leading zeros up to width; any other number is
// written as is. For example, Padded(7, 3, 1000) gives "007", Padded(1234, 3, 1000) gives "1234"
// and Padded(-1, 2, 100) gives "-1". width must be at least the digit count of below - 1, so the
// subtraction cannot go negative.
std::string Padded(int32_t number, int32_t width, int32_t below) {
  if (number >= below || number < 0) return std::to_string(number);
  std::string text = std::to_string(number);
  return std::string(size_t(width) - text.size(), '0') + text;
}

std::string KindFolderName(TScheduleType type) {
  switch (type) {
    case stDate: return "Date";
    case stDayOfWeek: return "Week";
    case stDayOfMonth: return "Month";
    case stDayOfYear: return "Year";
    case stOnDemand: return "OnDemand";
    // An unknown type gives no kind folder, so the path goes straight from the machine folder to
    // the schedule folder.
    default: return "";
  }
}

// The early ends of a job mark it as the current job first, so that the
// desktop program sees which job ended.
void EndEarly(const TjobWorker& job, int32_t eStatus, const std::string& sInfo) {
  TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
  EndJob(job, eStatus, sInfo);
}

void StoreTotalSize(const TjobWorker& job, uint64_t& size) {
  // The package's total size is stored on the archive row and handed back for the free-space
  // check.
  size = TvmxHardware::VMPackageSize(job.sVmx);
  TAppDB::UpdateBackupArchiveTotalSize(job.ArchiveID, size);
}

// A temporary snapshot left by an interrupted backup is removed before this
// backup starts; answers false (the job ended) when it stays.
bool ClearLeftOverSnapshot(const TjobWorker& job, TStringList& files, uint64_t& size) {
  if (!HasBackupSnapshot(job)) return true;
  WriteToLog("VM already has a backup snapshot, trying to remove it automatically.");
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrOK, llDetail,
                   "Found backup snapshot from previously interrupted backup.", false);
  // RemoveBackupSnapshot answers true when the snapshot stays, so stays is the failure flag.
  bool stays = RemoveBackupSnapshot(job);
  // The file list and total size are taken again whatever the outcome, since the removal can
  // change which files the folder holds.
  files = EnumerateVMPackage(job.sVmx);
  StoreTotalSize(job, size);
  if (!stays) return true;
  EndJob(job, jrFailed, "Failed VM has a backup snapshot and was unable to remove it automatically.");
  return false;
}

// The snapshot of a hot backup needs room on the machine's own drive; known
// before anything is copied, so the slot's old copy is kept when it fails.
bool SnapshotWillFit(const TjobWorker& job) {
  if (SnapshotFreeSpaceCheck(TvmxHardware::Read(job.sVmx), true)) return true;
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpTakeSnapshot, jrFailed, llDetail,
                   "No snapshot taken as free disk space check failed.", true);
  EndJob(job, jrFailed, "Failed, unable to take the backup snapshot");
  return false;
}

void HotBackup(TjobWorker& job, const TStringList& files) {
  job.bHotBackup = true;
  WriteToLog("Backup running VM to: " + job.sTarget);
  WriteToLog("VMware Tools installed: " + BoolToStr(HasToolsInstalled(job)));
  // Configuration files are copied before the snapshot exists, so the archive holds them as they
  // were before it.
  if (BackupConfigurationFiles(job, files)) {
    EndJob(job, jrFailed, "Failed, unable to copy the VM configuration files.");
    return;
  }
  if (!CreateBackupSnapshot(job, true)) {
    EndJob(job, jrFailed, "Failed, unable to take the backup snapshot");
    return;
  }
  bool failed = true;
  try {
    uint64_t size = 0;
    StoreTotalSize(job, size);
    // The set is taken right after the snapshot is created, so the new .vmsn and .vmem files are
    // found before any copy starts.
    const TStringList set = EnumerateBackupSnapshot(files, job.sVmx);
    failed = BackupRunningVM(job, files);
    // Snapshot data is copied only when every running-machine file was copied.
    if (!failed) failed = BackupSnapshotData(job, set);
  } catch (...) {
    // The error ends the job, but the running machine must not stay on the
    // temporary snapshot.
    RemoveBackupSnapshot(job);
    throw;
  }
  // The snapshot is removed whatever the copies did. A snapshot that stays outranks a copy failure
  // in the reported reason. Metadata is written only when both succeed.
  if (RemoveBackupSnapshot(job)) {
    EndJob(job, jrFailed, "Failed, unable to remove the backup snapshot");
  } else if (failed) {
    EndJob(job, jrFailed, "Failed, unable to copy all files.");
  } else {
    TJobMetaDataReader::createBackupMetaData(job, Now());
    EndJob(job, jrOK, "Finished.");
  }
}

void ColdBackup(TjobWorker& job, const TStringList& files) {
  WriteToLog("Backup non running VM to: " + job.sTarget);
  // A true answer means a copy failed, and the job ends as failed.
  if (BackupShutDownVM(job, files)) {
    EndJob(job, jrFailed, "Could not copy all files.");
    return;
  }
  TJobMetaDataReader::createBackupMetaData(job, Now());
  EndJob(job, jrOK, "Finished");
}

// From the target folder to the end of the job. Every check that can refuse
// the backup runs before the rotation slot's old copy is deleted, and a
// refused scheduled backup never takes the slot's path into its row: the
// rotation finds the slot's archive by that path.
void BackupIntoTarget(TjobWorker& job, TStringList files, bool running) {
  // Only scheduled backups (jtBackup) rotate. The slot's old archive is the row that already holds
  // this target path.
  const bool rotates = job.JobType == jtBackup;
  const int32_t oldArchiveID = rotates ? TAppDB::findArchiveIDforRotation(job.sTarget) : -1;
  if (!rotates) TAppDB::UpdateBackupArchiveTarget(job.ArchiveID, job.sTarget);
  uint64_t size = 0;
  StoreTotalSize(job, size);
  TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
  // The old archive's size counts as free space, since the rotation deletes it before copying. For
  // example, 500 MB free plus a 2000 MB old archive lets a backup that needs 2300 MB (size, memory
  // and margin together) pass.
  if (!TargetFreeSpaceCheck(job, size, running, ArchiveReleasedMB(oldArchiveID))) {
    EndJob(job, jrFailed, "Not enough free space at backup target to start the backup.");
    return;
  }
  WriteToLog(kSectionLine);
  // First the left-over snapshot must be cleared. Then a hot backup that replaces an old archive
  // must know its snapshot fits before that archive is deleted. A cold backup, or a slot with no
  // old archive, skips the snapshot check; HotBackup still fails later if the snapshot cannot be
  // taken.
  if (ClearLeftOverSnapshot(job, files, size) && (!running || oldArchiveID <= 0 || SnapshotWillFit(job))) {
    if (rotates) {
      // DeleteRotatedArchive looks up the slot's archive again by the same path, before this row
      // takes that path.
      DeleteRotatedArchive(job.sTarget);
      TAppDB::UpdateBackupArchiveTarget(job.ArchiveID, job.sTarget);
    }
    if (running) HotBackup(job, files);
    else ColdBackup(job, files);
  }
  WriteToLog(kSectionLine);
}

// Steps from the validation of the machine to the end of the job.
void RunBackup(TjobWorker& job) {
  std::string reason;
  if (!TVMConfig::ValidateBackupJob(job.sVmx, reason)) {
    EndEarly(job, jrFailed, reason);
    return;
  }
  std::string stateError;
  // The state query is told whether the .vmx is shared. An unknown state ends the job with the
  // query's own error text.
  const TRunningState state = Tvmrun::RunningStateForBackup(job.sVmx, VmxIsShared(job.sVmx), stateError);
  if (state == rsUnknown) {
    EndEarly(job, jrFailed, stateError);
    return;
  }
  TStringList files = EnumerateVMPackage(job.sVmx);
  // An empty package ends the job before any volume is connected.
  if (files.empty()) {
    EndEarly(job, jrFailed, "No files found for the VM.");
    return;
  }
  WriteToLog("VM has Files");
  const std::string volume = job.sTargetVolumeName;
  TAutomount mount = ConnectTargetVolume(volume);
  // CreateTargetPath returns a copy of the job whose sTarget is empty when no target folder could
  // be made. The branch below reads that as a failure.
  if (mount.bConnected) job = CreateTargetPath(job);
  else TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrFailed, llDetail, "Error connecting to " + volume, false);
  if (!mount.bConnected) {
    EndEarly(job, jrFailed, "Unable to connect to Volume " + volume);
  } else if (job.sTarget.empty()) {
    // The job is marked current before this end, just as EndEarly does. CheckBaseBackupFolder logs
    // when the volume's base folder is missing.
    TAppDB::updateCurrentJob(true, job.ArchiveID, job.sVmx, job.JobType);
    CheckBaseBackupFolder(job);
    EndJob(job, jrFailed, "Unable to create target path under Volume " + volume + ". Check website FAQ section.");
  } else {
    BackupIntoTarget(job, std::move(files), state == rsRunning);
  }
  // Written while a share that the job connected itself is still there.
  WriteScheduleMetadata(job);
  DisconnectAutomountedVolume(mount);
}

}  // namespace

void BackupJob(TjobWorker& job) {
  // A job without a .vmx does nothing: it creates no archive row and writes no log frame.
  if (job.sVmx.empty()) return;
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("Starting Backup Job");
  LogEnvironmentSettings();
  job.dtStart = Now();
  if (job.sTargetVolumeName.empty()) job.sTargetVolumeName = TAppDB::readDefaultTarget();
  // The row is added before StartJob, so every later log line and update carries job.ArchiveID.
  job.ArchiveID = TAppDB::AddBackupArchive(job.sVmx, job.ScheduleID, jrNew, job.sTargetVolumeName, "",
                                           job.ScheduleType, 0, job.dtStart);
  StartJob(job);
  RunBackup(job);
  WriteToLog(FrameBlankLine());
  WriteToLog(FrameRuleLine());
  WriteToLog("");
}

TAutomount ConnectTargetVolume(const std::string& sVolume) {
  TAutomount mount{sVolume, true, false};
  const TMountRecord target = TAppDB::MountRecordForMountPoint(sVolume);
  WriteToLog("Test connection to " + sVolume);
  if (!TWinNetAPI::isShareConnected(sVolume)) {
    WriteToLog("Not connected, trying to login to the network share.");
    mount.bConnected = TWinNetAPI::NetAddConnection(sVolume, target.UserName, target.Password, false);
    // bAutomount becomes true only when this call made the connection, so a share that was already
    // connected stays connected after the job.
    mount.bAutomount = mount.bConnected;
  }
  WriteToLog(mount.bConnected ? "OK: Connected " + sVolume : "Could not connect to " + sVolume);
  return mount;
}

void DisconnectAutomountedVolume(const TAutomount& mount) {
  // Only a connection that ConnectTargetVolume made itself is cancelled.
  if (!mount.bConnected || !mount.bAutomount) return;
  WriteToLog("Trying to disconnect automounted volume " + mount.sMountPoint);
  if (TWinNetAPI::NetCancelConnection(mount.sMountPoint, false, false))
    WriteToLog("OK: Disconnected volume " + mount.sMountPoint + " that was automounted.");
}

std::string ArchiveBaseFolder(const std::string& sVolume) {
  // An empty volume must not turn into a folder relative to the working folder.
  if (sVolume.empty()) return "";
  // The volume with a delimiter, then the base folder name, then a delimiter. The result always
  // ends with a delimiter, so names can be appended directly.
  return IncludeTrailingPathDelimiter(sVolume) + ArchiveBaseFolderName + PathDelim;
}

TjobWorker CreateTargetPath(const TjobWorker& job) {
  TjobWorker result = job;
  if (result.sTargetVolumeName.empty()) result.sTargetVolumeName = TAppDB::readDefaultTarget();
  // Target fields are cleared first, so every early return leaves sTarget empty, which RunBackup
  // reads as a failure.
  result.sTarget.clear();
  result.sTargetJobBase.clear();
  const std::string base = ArchiveBaseFolder(result.sTargetVolumeName);
  const int32_t VMID = TAppDB::VMIDforVirtualMachineVmx(job.sVmx);
  // A negative VMID means the machine has no row in the database.
  if (VMID < 0) {
    WriteToLog("The vmx file " + job.sVmx +
               " has no vmid in our database, please reregister the VM in the job screen.");
    return result;
  }
  if (base.empty() || !DirectoryExists(base)) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrFailed, llJob,
                     "Backup target " + base + " does not exist. Is the disk mounted?", true);
    return result;
  }
  // The rotation is advanced and stored in the database before the folder is made, even if
  // creating it fails below.
  result.JobRotation = NextRotation(result);
  // The layout is base/computer/VMID/kind/schedule/rotation/. For example, VMID 7, a weekly
  // schedule 3 and rotation 2 give ".../007/Week/03/02/". An on-demand job uses a time-stamp
  // folder in place of schedule and rotation.
  const std::string machineFolder = base + TShell::GetComputerName() + PathDelim + Padded(VMID, 3, 1000) + PathDelim;
  std::string path = machineFolder;
  const std::string kind = KindFolderName(job.ScheduleType);
  if (!kind.empty()) path += kind + PathDelim;
  std::string jobBase;
  // On-demand jobs get no job base, so WriteScheduleMetadata skips them.
  if (job.ScheduleType == stOnDemand) {
    path += TimeStampFolderName() + PathDelim;
  } else {
    jobBase = path + Padded(job.ScheduleID, 2, 100) + PathDelim;
    path = jobBase + Padded(result.JobRotation, 2, 100) + PathDelim;
  }
  if (!DirectoryExists(path)) CreateFolderPath(path);
  if (!DirectoryExists(path)) return result;
  // VM metadata is written only once the folder exists, into the machine folder above the kind
  // folder.
  WriteVMMetadata(result, machineFolder, VMID);
  result.sTargetJobBase = jobBase;
  result.sTarget = path;
  return result;
}

int32_t NextRotation(const TjobWorker& job) {
  if (job.JobType != jtBackup) return 0;
  const TVMJobRecord row = TAppDB::VMJobRecordForJobSchedule(job.JobID, job.ScheduleID);
  // With no job row the rotation is 0 and nothing is stored.
  if (row.JobID < 0) return 0;
  // A quota of 0 or below always uses slot 1. Otherwise the stored rotation advances and wraps to
  // 1 once it passes the quota; for example, with quota 3 the slots run 1, 2, 3, 1.
  int32_t rotation = job.Quota <= 0 ? 1 : row.Rotation + 1;
  if (rotation > job.Quota) rotation = 1;
  TAppDB::UpdateVMJobRotation(job.JobID, job.ScheduleID, rotation);
  return rotation;
}

std::string TimeStampFolderName() {
  const TDateTime::TParts p = Now().Decode();
  char text[32];
  // Fourteen digits from year down to second, each part zero-padded, so these folders sort by
  // time.
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", p.Year, p.Month, p.Day, p.Hour, p.Minute, p.Second);
  return text;
}

std::string HintFileName(const std::string& sName) {
  std::string name = Trim(sName);
  // Only the first occurrence of each listed character is removed here; the erases below then drop
  // every '/' and NUL.
  for (char c : {'?', '/', '\\', '*', ':', ';'}) {
    size_t at = name.find(c);
    if (at != std::string::npos) name.erase(at, 1);
  }
  // The name comes from the machine's configuration or from an imported
  // archive; it must name a file inside the machine folder.
  std::erase(name, '/');
  std::erase(name, '\0');
  return name + ".hint";
}

void WriteVMMetadata(const TjobWorker& job, const std::string& sMachineFolder, int32_t VMID) {
  // Needs a folder and a positive VMID, and the database row must carry that same VMID.
  if (sMachineFolder.empty() || VMID <= 0) return;
  const TVMRecord vm = TAppDB::VMRecordforID(VMID);
  if (vm.VMID != VMID) return;
  const std::string path = sMachineFolder + VMInfoMetadataFileName;
  WriteToLog("Writing vm metadata file at \"" + path + "\"");
  // A failed metadata write is logged, but the hint file below is still written.
  try {
    TbvnIniFile ini(path);
    ini.WriteString("general", "config.version", "1.0");
    ini.WriteString("general", "lastUpdated", FormatDateTimeStamp(Now()));
    ini.WriteString("vm", "VMID", std::to_string(VMID));
    ini.WriteString("vm", "UUIDBios", vm.UUIDBios);
    ini.WriteString("vm", "Vmx", vm.Vmx);
    ini.WriteString("vm", "Name", vm.Name);
    ini.Save();
  } catch (const std::exception& e) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrFailed, llJob, WriteErrorText(path, e), true);
    WriteToLog("Error writing file " + path);
  }
  // The hint file holds only a line break; its name carries the machine's name.
  const std::string hint = sMachineFolder + HintFileName(vm.Name);
  try {
    WriteFileBytes(hint, "\r\n");
  } catch (const std::exception& e) {
    WriteToLog(WriteErrorText(hint, e));
  }
}

void WriteScheduleMetadata(const TjobWorker& job) {
  // Only jobs with a job base folder and a positive schedule get schedule metadata.
  if (job.sTargetJobBase.empty() || job.ScheduleID <= 0) return;
  const TVMJobRecord run = TAppDB::VMJobRecordForJobSchedule(job.JobID, job.ScheduleID);
  // The run row must belong to this schedule; otherwise nothing is written.
  if (run.ScheduleID != job.ScheduleID) return;
  const TScheduleRecord schedule = TAppDB::FindScheduleByID(job.ScheduleID);
  const std::string path = job.sTargetJobBase + ScheduleMetadataFileName;
  try {
    TbvnIniFile ini(path);
    ini.WriteString("general", "config.version", "1.0");
    ini.WriteString("vmjob", "ID", std::to_string(run.JobID));
    ini.WriteString("vmjob", "rotation", std::to_string(run.Rotation));
    ini.WriteString("vmjob", "scheduled", run.Scheduled);
    ini.WriteString("vmjob", "scheduledRan", BoolToStr(run.ScheduledRan));
    ini.WriteString("vmjob", "lastRun", run.lastRun);
    ini.WriteString("vmjob", "lastRunStatus", std::to_string(run.lastRunStatus));
    ini.WriteString("vmjob", "lastRunFinished", run.lastRunFinished);
    ini.WriteString("schedule", "ID", std::to_string(schedule.ID));
    ini.WriteString("schedule", "Description", schedule.Description);
    ini.WriteString("schedule", "ScheduleType", std::to_string(int32_t(schedule.ScheduleType)));
    ini.WriteString("schedule", "Scheduled", schedule.Scheduled);
    ini.WriteString("schedule", "RepeatAfter", std::to_string(schedule.RepeatAfter));
    ini.WriteString("schedule", "RepeatTimes", std::to_string(schedule.RepeatTimes));
    ini.WriteString("schedule", "Quota", std::to_string(schedule.Quota));
    ini.WriteString("schedule", "Unlimited", BoolToStr(schedule.Unlimited));
    ini.WriteString("schedule", "Days", TVMBackupSchedulesReader::DaysToString(schedule.Days));
    ini.WriteString("schedule", "TargetVolume", schedule.TargetVolume);
    ini.Save();
  } catch (const std::exception& e) {
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpFinish, jrFailed, llJob, WriteErrorText(path, e), true);
  }
}

TStringList EnumerateVMPackage(const std::string& sVmx) {
  TStringList files;
  const std::string folder = ExtractFilePath(sVmx);
  if (folder.empty()) return files;
  // The machine's own .vmx is recognised by its lower-cased name; any other .vmx in the folder is
  // left out.
  const std::string ownName = LowerCase(ExtractFileName(sVmx));
  for (const std::string& name : ListFolder(folder)) {
    // Only entries that FileExists accepts are listed.
    if (!FileExists(folder + name)) continue;
    const std::string lower = LowerCase(name);
    const std::string ext = LowerCase(ExtractFileExt(name));
    if (ext == ".vmx" && lower != ownName) continue;
    if (lower == ".ds_store") continue;
    if (ext == ".lck" || ext == ".vmx~" || ext == ".metadata" || ext == ".scoreboard") continue;
    files.push_back(name);
  }
  WriteToLog("Enumerated VM package, " + std::to_string(files.size()) + " files.");
  return files;
}

void DeleteRotatedArchive(const std::string& sTargetPath) {
  WriteToLog("Starting Delete old archive due to rotation.");
  const int32_t ID = TAppDB::findArchiveIDforRotation(sTargetPath);
  // No archive row for the path means the slot is empty, and nothing is deleted.
  if (ID <= 0) {
    WriteToLog("old archive not found.");
    return;
  }
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(ID);
  const std::string folder = IncludeTrailingPathDelimiter(archive.TargetPath);
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(ID);
  // With no detail rows no file is touched, but the metadata files are still deleted and the
  // archive row is marked deleted.
  if (!details.empty()) {
    if (archive.bCompressed) {
      DeleteArchiveZip(archive, folder, details);
    } else {
      for (const TBackupArchiveDetailRecord& d : details) {
        const std::string path = ArchivedFilePath(folder, d.FileName);
        // The path is built first for the log, but a name that is no archive name is never
        // deleted.
        if (!IsArchivedFileName(folder, d.FileName)) {
          LogRefusedArchiveFile(path);
          continue;
        }
        // A detail row is marked deleted only when its file is gone afterwards, so a file that was
        // already missing is marked too.
        if (FileExists(path)) DeleteFile(path);
        if (FileExists(path)) WriteToLog("Error: Unable to delete file " + path);
        else TAppDB::markBackupArchiveDetailsDeleteStatus(ID, d.ID, true);
      }
      const std::string snapshotFolder = folder + BackupSnapshotFolder;
      // The snapshot sub-folder is then removed as a whole, together with anything left in it.
      if (DirectoryExists(snapshotFolder)) RemoveFolderTree(snapshotFolder);
    }
  }
  DeleteArchiveMetadataFiles(folder);
  // The archive is marked deleted even when some files stay; those are only logged.
  TAppDB::markBackupArchiveDeleteStatus(ID, true);
  MarkArchiveLogDeleted(ID);
  WriteToLog("old archive has been removed");
}

void MarkArchiveLogDeleted(int32_t ArchiveID) {
  for (const TArchiveLogRecord& row : TAppDB::LogArchiveDetailsList(ArchiveID))
    if (!row.Deleted && row.ID != 0) TAppDB::markLogDeleted(row.ID, ArchiveID);
}

uint64_t ArchiveReleasedMB(int32_t ArchiveID) {
  // Answers in MB the space the old archive frees. It is 0 when there is no archive, the row does
  // not match, the path is empty or there are no details. A compressed archive counts only its
  // zip.
  if (ArchiveID <= 0) return 0;
  const TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(ArchiveID);
  if (archive.ID != ArchiveID || archive.TargetPath.empty()) return 0;
  const std::string folder = IncludeTrailingPathDelimiter(archive.TargetPath);
  const TBackupArchiveDetailList details = TAppDB::BackupArchiveDetailsList(ArchiveID);
  if (details.empty()) return 0;
  if (archive.bCompressed)
    return IsArchivedFileName(folder, archive.ZipFileName)
               ? FileSize(folder + NormalizeArchiveName(archive.ZipFileName)) >> 20
               : 0;
  uint64_t bytes = 0;
  for (const TBackupArchiveDetailRecord& d : details)
    if (IsArchivedFileName(folder, d.FileName)) bytes += FileSize(ArchivedFilePath(folder, d.FileName));
  return bytes >> 20;
}

bool TargetFreeSpaceCheck(const TjobWorker& job, uint64_t iSize, bool bRunning, uint64_t iReleasedMB) {
  const uint64_t sizeMB = iSize >> 20;
  // A running machine also needs room for memSize, added as MB, with a negative value counted as
  // 0.
  const uint64_t memoryMB = bRunning ? uint64_t(std::max(0, TvmxHardware::Read(job.sVmx).memSize)) : 0;
  const uint64_t need = sizeMB + memoryMB + TargetFreeSpaceMarginMB;
  const uint64_t free = TDiskFree::FreeSpaceMB(DrivePart(job.sTarget)).iFreeSpace + iReleasedMB;
  if (iReleasedMB > 0)
    WriteToLog("Target disk free space counts " + std::to_string(iReleasedMB) +
               "MB of the old archive that the rotation removes.");
  // The comparison is strict, so a need equal to the free space fails.
  const bool passed = need < free;
  if (!passed)
    TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpCopy, jrFailed, llDetail,
                     "Disk free space = " + std::to_string(free) + " MB, " + "VM Backup needs " +
                         std::to_string(need) + " MB",
                     false);
  WriteToLog("Target disk free space check: Disk = " + std::to_string(free) + "MB, " + "VM = " +
             std::to_string(sizeMB) + "MB, margin is " + std::to_string(TargetFreeSpaceMarginMB) + " MB" +
             (bRunning ? ", VM RAM = " + std::to_string(memoryMB) + "MB" : ""));
  return passed;
}

void CheckBaseBackupFolder(const TjobWorker& job) {
  const std::string base = ArchiveBaseFolder(job.sTargetVolumeName);
  // Logs only when the volume is empty or its base folder is missing.
  if (!base.empty() && DirectoryExists(base)) return;
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrFailed, llDetail,
                   "Base Brevane backup folder " + base + " does not exist.", true);
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrFailed, llDetail,
                   "This can happen if you wiped the disk, but forgot to unmark the disk as backup target.", true);
}
