/*
 * Holds the bookkeeping shared by every job and the tracking state the job guard reads. StartJob
 * stores the job in track.Started and writes the start Log row. EndJob sets track.Ended, writes
 * the final archive status, pauses and clears the current job. It then reports deleted and
 * restored as OK to the last-backup result, the Jobs row, the finish Log row and the result mail.
 */
#include "worker/JobWorker.h"

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Clock.h"
#include "platform/Text.h"
#include "worker/ResultEmail.h"

namespace {

// Lets the desktop program, which polls once a second, see the final status
// before the current job is cleared.
constexpr int64_t kEndJobPauseMs = 1050;

// Reset by TrackJob before each job and set by StartJob and EndJob.
TJobTrack track;

TVMRecord VMRecordForVmx(const std::string& sVmx) {
  int32_t VMID = TAppDB::VMIDforVirtualMachineVmx(sVmx);
  // A .vmx without a machine row gives a default record.
  return VMID < 0 ? TVMRecord() : TAppDB::VMRecordforID(VMID);
}

}  // namespace

bool VmxIsShared(const std::string& sVmx) { return VMRecordForVmx(sVmx).IsShared; }

void StartJob(const TjobWorker& job) {
  track.Started = job;
  WriteToLog("Starting " + LowerCase(JobTypeToString(job.JobType)) + " job for " + job.sVmx);
  // Only scheduled backups touch the Jobs row.
  if (job.JobType == jtBackup) TAppDB::UpdateVMJobBackupStart(job.JobID, job.ScheduleID, Now());
  std::string text = JobTypeToString(job.JobType) + (job.JobType == jtOnDemand ? " on demand" : "");
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpJob, jrOK, llJob, text, false);
}

void EndJob(const TjobWorker& job, int32_t eStatus, const std::string& sInfo) {
  track.Ended = true;
  WriteToLog("Job for " + job.sVmx + " " + sInfo);
  // The archive row gets the status before mapping, e.g. 5 for deleted.
  TAppDB::UpdateBackupArchive(job, eStatus, job.dtStart, sInfo);
  Sleep(kEndJobPauseMs);
  TAppDB::updateCurrentJob(false, 0, "", jtUndefined);
  // The archive row keeps "deleted" and "restored"; everything after it
  // counts them as success.
  if (eStatus == jrDeleted || eStatus == jrRestored) eStatus = jrOK;
  UpdateLastBackupResult(job, eStatus, sInfo);
  if (job.JobType == jtBackup) TAppDB::UpdateVMJobBackupEnds(job.JobID, job.ScheduleID, Now(), eStatus);
  TAppDB::WriteLog(job.ArchiveID, job.sVmx, lpFinish, eStatus, llJob, sInfo, false);
  SendResultEmail(job, eStatus, sInfo);
}

void UpdateLastBackupResult(const TjobWorker& job, int32_t eStatus, const std::string& sInfo) {
  // Only backup and on-demand jobs change the last-backup result.
  if (job.JobType != jtBackup && job.JobType != jtOnDemand) return;
  TVMRecord vm = VMRecordForVmx(job.sVmx);
  // Without a machine row the info text is stored in place of the machine name.
  TAppDB::updateLastBackupStatus(eStatus == jrOK, job.dtStart, vm.VMID < 0 ? sInfo : vm.Name);
}

void ShowJobStep(const TjobWorker& job, const std::string& sStep) {
  TAppDB::UpdateBackupArchive(job, jrRunning, job.dtStart, sStep);
}

std::string StepSnapshotRetry(int32_t iDelaySeconds, int32_t iRetriesLeft) {
  return "Creating Snapshot failed, trying again in " + std::to_string(iDelaySeconds) + " seconds, " +
         std::to_string(iRetriesLeft) + " retries left.";
}

std::string StepCalculatingMD5(const std::string& sFileName) { return "Calculating md5sum for " + sFileName; }

std::string StepVerifyingFile(const std::string& sFileName) { return "Verifying integrity of file " + sFileName; }

// Leaves Started empty and Ended false.
void TrackJob() { track = TJobTrack(); }

const TJobTrack& TrackedJob() { return track; }
