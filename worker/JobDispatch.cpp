/*
 * Runs each job through its row of the dispatch table, under a guard that makes sure the job ends.
 * DispatchJob finds the first row of the job's type and runs its routine through RunGuardedJob. An
 * empty routine is replaced by EndUnavailableJob. After the run it sleeps for the row's pause.
 */
#include "worker/JobDispatch.h"

#include <exception>
#include <string>

#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "worker/BackupJob.h"
#include "worker/CompressJob.h"
#include "worker/DeleteJob.h"
#include "worker/JobWorker.h"
#include "worker/RestoreJob.h"

namespace {

void EndUnavailableJob(TjobWorker& job) {
  EndJob(job, jrFailed, "Error: " + JobTypeToString(job.JobType) + " jobs are not available in this version.");
}

}  // namespace

const TJobDispatchTable& JobDispatchTable() {
  // Built once, on the first call.
  static const TJobDispatchTable table = {
      {jtBackup, BackupJob, ScheduledBackupPauseMs},
      {jtOnDemand, BackupJob, 0},
      {jtRestore, RestoreJob, 0},
      {jtRestoreRunning, RestoreJob, 0},
      {jtDelete, DeleteJob, 0},
      {jtZip, CompressJob, 0},
      {jtUnZip, DecompressJob, 0},
  };
  return table;
}

void DispatchJob(TjobWorker& job, const TJobDispatchTable& table) {
  for (const TJobDispatchRow& row : table) {
    if (row.JobType != job.JobType) continue;
    RunGuardedJob(job, row.Run ? row.Run : EndUnavailableJob);
    // Also sleeps after a failed job, but only the scheduled backup row has a pause.
    if (row.PauseAfterMs > 0) Sleep(row.PauseAfterMs);
    return;
  }
}

void RunGuardedJob(TjobWorker& job, const TJobProcedure& run) {
  // Clears what the previous job left, so Ended and Started describe only this one.
  TrackJob();
  try {
    run(job);
  } catch (const std::exception& e) {
    std::string error = ExceptionClassName(e) + ": " + e.what();
    WriteToLog("Job for " + job.sVmx + " stopped by " + error);
    const TJobTrack& track = TrackedJob();
    // Started is used when StartJob ran, else the job as passed; Ended keeps EndJob from running
    // twice.
    if (!track.Ended) EndJob(track.Started.value_or(job), jrFailed, "Error: " + error);
  }
}
