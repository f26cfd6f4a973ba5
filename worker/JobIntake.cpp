/*
 * Chooses the job of a tick. GetNextJob takes the backupnow machine once; otherwise JobFromQueue
 * reads the next queued row, removes it from the queue, resolves its machine and fills the job by
 * its type. Scheduled backups also check their schedule and Jobs row. Archive jobs copy the
 * archive ID and, for restores, the target path. A job left at jtUndefined means there is no work
 * this tick.
 */
#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Clock.h"
#include "worker/JobWorker.h"

namespace {

void CancelBackup(TjobWorker& job, const std::string& reason) {
  WriteToLog(AppName + reason + ", backup cancelled for " + job.sVmx);
  // An undefined type makes GetNextJob skip its start lines, so no job is run.
  job.JobType = jtUndefined;
}

void TakeScheduledBackup(TjobWorker& job, const TWorkQueueRecord& row) {
  job.JobID = row.JobID;
  job.ScheduleID = row.ScheduleID;
  job.JobType = jtBackup;
  // A negative schedule ID is refused before any lookup.
  if (job.ScheduleID < 0) return CancelBackup(job, " Error: Backup has no schedule ID set");
  TScheduleRecord schedule = TAppDB::FindScheduleByID(job.ScheduleID);
  if (schedule.ID < 0)
    return CancelBackup(job, " Schedule " + std::to_string(job.ScheduleID) + " was not found");
  if (schedule.Deleted) return CancelBackup(job, " Schedule " + std::to_string(schedule.ID) + " was deleted");
  job.ScheduleType = schedule.ScheduleType;
  job.sTargetVolumeName = schedule.TargetVolume;
  job.Quota = schedule.Quota;
  // A missing Jobs row does not stop the backup; a deleted one does.
  TVMJobRecord vmJob = TAppDB::VMJobRecordForJobSchedule(job.JobID, job.ScheduleID);
  // A JobID below zero means no Jobs row was found, and the backup goes ahead.
  if (vmJob.JobID >= 0 && vmJob.Deleted)
    CancelBackup(job, " Job " + std::to_string(job.JobID) + ";" + std::to_string(job.ScheduleID) + " was deleted");
}

void TakeArchiveJob(TjobWorker& job, const TWorkQueueRecord& row) {
  job.JobType = row.JobType;
  job.dtStart = Now();
  job.ArchiveID = row.ArchiveID;
  if (row.JobType == jtRestore || row.JobType == jtRestoreRunning) job.sTarget = row.sTargetPath;
}

TjobWorker JobFromQueue(bool bBackupEnabled) {
  TjobWorker job = EmptyJobWorker();
  int32_t ID = TAppDB::HasJobQueued(bBackupEnabled);
  // -1 means nothing is queued.
  if (ID == -1) return job;
  TWorkQueueRecord row = TAppDB::WorkQueueRecordForID(ID);
  // The row is left in the queue in this case.
  if (row.ID == -1) return job;
  // The row is taken before its job runs, so a failed or cancelled job is
  // not retried from the queue.
  TAppDB::DeleteWorkQueueRecordByID(row.ID);
  TVMRecord vm = TAppDB::VMRecordforID(row.VMID);
  if (vm.VMID < 0) {
    // Left in the queue, such a row would come up first at every tick and
    // hold back every row behind it.
    WriteToLog(AppName + " Machine " + std::to_string(row.VMID) + " was not found, " +
               JobTypeToString(row.JobType) + " task " + std::to_string(row.ID) + " removed from the queue");
    return job;
  }
  job.sVmx = vm.Vmx;
  switch (row.JobType) {
    case jtOnDemand:
      // Only on-demand and archive jobs get their start time here.
      job.ScheduleType = stOnDemand;
      job.JobType = jtOnDemand;
      job.dtStart = Now();
      break;
    case jtBackup: TakeScheduledBackup(job, row); break;
    case jtRestore:
    case jtRestoreRunning:
    case jtDelete:
    case jtZip:
    case jtUnZip: TakeArchiveJob(job, row); break;
    // Any other type keeps the job as EmptyJobWorker made it, with its queue row already deleted.
    default: break;
  }
  return job;
}

}  // namespace

TjobWorker GetNextJob(bool bBackupEnabled) {
  TjobWorker job = EmptyJobWorker();
  // Bypasses both the queue and bBackupEnabled.
  if (!BackupNowVmx.empty()) {
    job.sVmx = BackupNowVmx;
    job.ScheduleType = stOnDemand;
    job.JobType = jtOnDemand;
    // Cleared so that the switch starts a single backup.
    BackupNowVmx.clear();
  } else {
    job = JobFromQueue(bBackupEnabled);
  }
  if (job.JobType != jtUndefined) {
    WriteToLog(AppName + " " + BrevaneVersionText);
    WriteToLog(AppName + " Starting " + JobTypeToString(job.JobType) + " task for " + job.sVmx);
  }
  return job;
}
