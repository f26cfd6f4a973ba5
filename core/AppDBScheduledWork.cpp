// Scheduled backups reach the worker through the work queue: each
// computation queues the next run of every machine, once. Between two
// computations the state lies in the queue rows and in the Scheduled and
// ScheduledRan columns of the Jobs rows.
#include <string>

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "core/VMBackupJobsReader.h"
#include "core/VMBackupSchedulesReader.h"
#include "platform/Exceptions.h"

namespace {

void QueueNextRun(const TVMDetailRecord& vm, const TVMBackupJobList& jobs, const TVMBackupSchedulesList& schedules) {
  TWQJobScheduleItem item = TVMBackupJobsReader::NextJobScheduleItemForVM(jobs.Job, schedules.Schedule, vm.Vmx);
  const int32_t ScheduleID = item.ScheduleItem.ID;
  if (ScheduleID < 0) return;
  // Once the queued run has started, the next one counts on from it.
  TVMJobRecord link = TAppDB::VMJobRecordForJobSchedule(item.JobID, ScheduleID);
  std::string base = link.JobID >= 0 && link.ScheduledRan ? link.Scheduled : "";
  TDateTime next = TVMBackupSchedulesReader::ScheduleItemNextDateTime(item.ScheduleItem, base);
  if (IsNever(next)) return;
  if (TAppDB::FindVMJobinWorkQueue(vm.VMID, item.JobID, ScheduleID, jtBackup, next) != -1) return;
  WriteToLog("Calculated jobqueue for " + vm.Vmx);
  WriteToLog(" VMID " + std::to_string(vm.VMID) + " job " + std::to_string(item.JobID) +
             " not in the queue, adding it.");
  TAppDB::AddVMJobToQueue(vm.Vmx, item.JobID, 0, ScheduleID, item.ScheduleItem.sTarget, jtBackup, next);
  TAppDB::UpdateVMJobScheduledDate(item.JobID, ScheduleID, next);
}

}  // namespace

void TAppDB::CalculateJobQueue() {
  const TVMBackupJobList jobs = TVMBackupJobsReader::ReadJobs();
  const TVMBackupSchedulesList schedules = TVMBackupSchedulesReader::ReadSchedules();
  for (const TVMDetailRecord& vm : VMDetailList()) {
    if (vm.Deleted || jobs.Job.empty()) continue;
    try {
      QueueNextRun(vm, jobs, schedules);
    } catch (const EConvertError& e) {
      // One machine's damaged data must not stop the queue of every other.
      WriteToLog("Error: the next run of " + vm.Vmx + " cannot be computed (" + e.Message() +
                 "), the machine is skipped (CalculateJobQueue)");
    }
  }
}
