// The Schedules rows (a copy of each schedule of "schedules.ini") and the
// Jobs rows (one per machine entry of "jobs.ini" and schedule, with the run
// data of its scheduled backups). Deleted rows are found and changed like any
// other; only AddVMJob looks at the mark.
#include <optional>
#include <string>

#include "core/AppDB.h"
#include "core/SupportLog.h"
#include "core/VMBackupSchedulesReader.h"

// The first row of the key, as a locate finds it.
#define SCHEDULE_ROW R"( WHERE rowid=(SELECT MIN(rowid) FROM "Schedules" WHERE "ID"=?))"
// MIN(rowid) picks the oldest row of the key. With duplicate keys, updates and marks therefore
// touch the same row that the ORDER BY rowid LIMIT 1 reads return.
#define JOB_ROW R"( WHERE rowid=(SELECT MIN(rowid) FROM "Jobs" WHERE "ID"=? AND "ScheduleID"=?))"

namespace {

void LogSchedule(int32_t ID, const std::string& text) {
  WriteToLog("The Schedule " + std::to_string(ID) + text);
}

void LogJob(int32_t JobID, int32_t ScheduleID, const std::string& text) {
  // For example, "The Job 3;2 is not found in our database, ...".
  WriteToLog("The Job " + std::to_string(JobID) + ";" + std::to_string(ScheduleID) + text);
}

void LogJobMissing(int32_t JobID, int32_t ScheduleID, const std::string& operation) {
  LogJob(JobID, ScheduleID, " is not found in our database, " + operation + ".");
}

bool ScheduleExists(int32_t ID) {
  // Any row of the ID counts, whether or not it is marked deleted.
  TDBQuery q(R"(SELECT 1 FROM "Schedules" WHERE "ID"=? LIMIT 1)", ID);
  return q.Next();
}

// Whether the row of the pair is marked deleted; nothing when there is no row.
std::optional<bool> JobDeletedMark(int32_t JobID, int32_t ScheduleID) {
  TDBQuery q(R"(SELECT "Deleted" FROM "Jobs" WHERE "ID"=? AND "ScheduleID"=? ORDER BY rowid LIMIT 1)", JobID,
             ScheduleID);
  if (!q.Next()) return std::nullopt;
  // Only exactly "Y" counts as deleted; 'N' or '' reads as live.
  return q.YN(0);
}

// The item's date at the item's time of day.
TDateTime ScheduledMoment(const TScheduleItem& item) {
  // Takes the date part of dDate plus the time of day of Time, as one moment.
  return TDateTime::FromMilliseconds(DateOf(item.dDate).Milliseconds() + TimeOfDayMs(item.Time));
}

}  // namespace

void TAppDB::AddSchedule(int32_t ID, const std::string& sDescription, TScheduleType eType) {
  // A schedule marked deleted also blocks adding it again; UpdateSchedule clears the mark.
  if (ScheduleExists(ID)) {
    LogSchedule(ID, " is already in our database, in AddSchedule.");
    return;
  }
  // Only ID, Description and Type are set; the other columns keep their table defaults until
  // UpdateSchedule runs.
  TDBQuery(R"(INSERT INTO "Schedules" ("ID", "Description", "Type") VALUES (?, ?, ?))", ID, sDescription, eType)
      .Execute();
}

void TAppDB::UpdateSchedule(int32_t ID, const TScheduleItem& ScheduleItem) {
  // The nine SET values bind first and ID binds last, for SCHEDULE_ROW's "?". Deleted is reset to
  // 'N', so an update revives a marked schedule.
  TDBQuery q(R"(UPDATE "Schedules" SET "Description"=?, "Type"=?, "Date"=?, "RepeatAfter"=?, "RepeatTimes"=?, )"
             R"("Quota"=?, "Unlimited"=?, "Days"=?, "TargetVolume"=?, "Deleted"='N')" SCHEDULE_ROW,
             ScheduleItem.Description, ScheduleItem.eType, ScheduledMoment(ScheduleItem), ScheduleItem.iRepeatAfter,
             ScheduleItem.iRepeatTimes, ScheduleItem.iQuota, ScheduleItem.bUnlimited,
             TVMBackupSchedulesReader::DaysToString(ScheduleItem.Days), ScheduleItem.sTarget, ID);
  q.Execute();
  if (q.Changes() == 0) LogSchedule(ID, " is not found in our database, updating description.");
}

void TAppDB::markScheduleDeleted(int32_t ID) {
  TDBQuery q(R"(UPDATE "Schedules" SET "Deleted"='Y', "DeletedDateTime"=?)" SCHEDULE_ROW, Now(), ID);
  q.Execute();
  if (q.Changes() == 0) LogSchedule(ID, " is not found in our database, could not mark the schedule as deleted.");
}

TScheduleRecord TAppDB::FindScheduleByID(int32_t ID) {
  TScheduleRecord schedule;
  TDBQuery q(R"(SELECT "ID", "Description", "Type", "Date", "RepeatAfter", "RepeatTimes", "Quota", "Unlimited", )"
             R"("Days", "TargetVolume", "Deleted" FROM "Schedules" WHERE "ID"=? ORDER BY rowid LIMIT 1)",
             ID);
  if (!q.Next()) {
    LogSchedule(ID, " is not found in our database, FindScheduleByID.");
    return schedule;
  }
  schedule.ID = q.Integer(0);
  schedule.Description = q.Text(1);
  schedule.ScheduleType = static_cast<TScheduleType>(q.Integer(2));
  // The date is kept as the stored stamp text and is not parsed.
  schedule.Scheduled = q.Text(3);
  schedule.RepeatAfter = q.Integer(4);
  schedule.RepeatTimes = q.Integer(5);
  schedule.Quota = q.Integer(6);
  schedule.Unlimited = q.YN(7);
  schedule.Days = TVMBackupSchedulesReader::StringToDays(q.Text(8));
  schedule.TargetVolume = q.Text(9);
  schedule.Deleted = q.YN(10);
  return schedule;
}

void TAppDB::AddVMJob(int32_t JobID, int32_t ScheduleID, int32_t VMID) {
  // No row leads to an insert, a marked row is revived, and a live row is only logged.
  std::optional<bool> deleted = JobDeletedMark(JobID, ScheduleID);
  if (!deleted) {
    TDBQuery(R"(INSERT INTO "Jobs" ("ID", "ScheduleID", "VMID") VALUES (?, ?, ?))", JobID, ScheduleID, VMID)
        .Execute();
  } else if (*deleted) {
    // A link that comes back keeps its machine and its run history.
    TDBQuery(R"(UPDATE "Jobs" SET "Deleted"='N', "Scheduled"='')" JOB_ROW, JobID, ScheduleID).Execute();
  } else {
    LogJob(JobID, ScheduleID, " is already in our database, AddVMJob.");
  }
}

void TAppDB::UpdateVMJobScheduledDate(int32_t JobID, int32_t ScheduleID, TDateTime dtScheduled) {
  // ScheduledRan stays 'N' until UpdateVMJobBackupStart sets it. Until then QueueNextRun does not
  // count on from this Scheduled value.
  TDBQuery q(R"(UPDATE "Jobs" SET "Scheduled"=?, "ScheduledRan"='N')" JOB_ROW, dtScheduled, JobID, ScheduleID);
  q.Execute();
  if (q.Changes() == 0) LogJobMissing(JobID, ScheduleID, "UpdateVMJobScheduleStart");
}

void TAppDB::UpdateVMJobBackupStart(int32_t JobID, int32_t ScheduleID, TDateTime dtLastRun) {
  // The finish stamp and status are cleared at start, so a run still in progress reads as
  // unfinished.
  TDBQuery q(R"(UPDATE "Jobs" SET "lastRun"=?, "ScheduledRan"='Y', "lastRunFinished"='', "lastRunStatus"=0)" JOB_ROW,
             dtLastRun, JobID, ScheduleID);
  q.Execute();
  if (q.Changes() == 0) LogJobMissing(JobID, ScheduleID, "UpdateVMJobBackupStart");
}

void TAppDB::UpdateVMJobBackupEnds(int32_t JobID, int32_t ScheduleID, TDateTime dtLastRunFinished, int32_t eStatus) {
  // ScheduledRan is left as the start set it.
  TDBQuery q(R"(UPDATE "Jobs" SET "lastRunFinished"=?, "lastRunStatus"=?)" JOB_ROW, dtLastRunFinished, eStatus, JobID,
             ScheduleID);
  q.Execute();
  if (q.Changes() == 0) LogJobMissing(JobID, ScheduleID, "UpdateVMJob");
}

void TAppDB::UpdateVMJobRotation(int32_t JobID, int32_t ScheduleID, int32_t rotation) {
  TDBQuery q(R"(UPDATE "Jobs" SET "Rotation"=?)" JOB_ROW, rotation, JobID, ScheduleID);
  q.Execute();
  if (q.Changes() == 0) LogJobMissing(JobID, ScheduleID, "UpdateVMJobRotation");
}

TVMJobRecord TAppDB::VMJobRecordForJobSchedule(int32_t JobID, int32_t ScheduleID) {
  TVMJobRecord job;
  TDBQuery q(R"(SELECT "ID", "ScheduleID", "VMID", "Rotation", "Scheduled", "ScheduledRan", "lastRun", )"
             R"("lastRunStatus", "lastRunFinished", "Deleted" FROM "Jobs" WHERE "ID"=? AND "ScheduleID"=? )"
             R"(ORDER BY rowid LIMIT 1)",
             JobID, ScheduleID);
  if (!q.Next()) {
    LogJobMissing(JobID, ScheduleID, "VMJobRecordForJobSchedule");
    return job;
  }
  job.JobID = q.Integer(0);
  job.ScheduleID = q.Integer(1);
  job.VMID = q.Integer(2);
  job.Rotation = q.Integer(3);
  job.Scheduled = q.Text(4);
  // Only exactly "Y" reads as true.
  job.ScheduledRan = q.YN(5);
  job.lastRun = q.Text(6);
  job.lastRunStatus = q.Integer(7);
  job.lastRunFinished = q.Text(8);
  job.Deleted = q.YN(9);
  return job;
}

void TAppDB::markVMJobDeleted(int32_t JobID, int32_t ScheduleID) {
  TDBQuery q(R"(UPDATE "Jobs" SET "Deleted"='Y', "DeletedDateTime"=?)" JOB_ROW, Now(), JobID, ScheduleID);
  q.Execute();
  if (q.Changes() == 0) LogJobMissing(JobID, ScheduleID, "markJobDeleted");
}
