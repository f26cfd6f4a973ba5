// The work queue: every job request is one WorkQueue row, due from its
// DateTime on. The desktop and the scheduled-work computation add rows; the
// worker asks HasJobQueued for the row to run, deletes it and runs it.
#include <string>
#include <vector>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "platform/Text.h"

// The column order matches WorkQueueRecordFromRow's indexes 0 to 7; both SELECTs here splice this
// text in.
#define QUEUE_COLUMNS R"("ID", "DateTime", "JobType", "VMID", "JobID", "ScheduleID", "ArchiveID", "TargetPath")"

namespace {

// Empty by default; once SetQueueUptimeSource sets it, HasJobQueued reads uptime from it instead
// of from the host.
std::function<int32_t()> uptimeSource;

int32_t UptimeMinutes() { return uptimeSource ? uptimeSource() : HostUptimeMinutes(); }

// These are the IDs of the 'Queued' and 'Skipped' rows that upgrade step 5 adds to BackupStatus.
constexpr int32_t kStatusQueued = 11;
constexpr int32_t kStatusSkipped = 12;
constexpr int32_t kProcessJob = 1;
// 90 seconds, the delay announced in HasJobQueued's log line.
constexpr int64_t kBootDelayMs = 90000;

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

// Integer truncates each 64-bit column to 32 bits; JobType is cast from its stored ordinal.
TWorkQueueRecord WorkQueueRecordFromRow(const TDBQuery& q) {
  TWorkQueueRecord row;
  row.ID = q.Integer(0);
  row.ScheduledDateTime = q.Text(1);
  row.JobType = static_cast<TJobType>(q.Integer(2));
  row.VMID = q.Integer(3);
  row.JobID = q.Integer(4);
  row.ScheduleID = q.Integer(5);
  row.ArchiveID = q.Integer(6);
  row.sTargetPath = q.Text(7);
  return row;
}

// Columns that a kind of request does not use are given their defaults, 0 and "".
void AppendQueueRow(TDateTime dtStart, TJobType eJobType, int32_t VMID, int32_t JobID, int32_t ScheduleID,
                    int32_t ArchiveID, const std::string& sTargetPath) {
  // The enum binds as its ordinal and dtStart as its stamp text, so FindVMJobinWorkQueue must bind
  // the same kinds to match this row.
  TDBQuery(R"(INSERT INTO "WorkQueue" ("DateTime", "JobType", "VMID", "JobID", "ScheduleID", "ArchiveID", )"
           R"("TargetPath") VALUES (?, ?, ?, ?, ?, ?, ?))",
           dtStart, eJobType, VMID, JobID, ScheduleID, ArchiveID, sTargetPath)
      .Execute();
}

// The words of the log lines of the jobs that work on an archive.
struct TArchiveJobWords {
  std::string Scheduled;  // "for deletion."
  const char* Missing;    // "deleted"
};

// Returns false for every type except delete, zip, unzip and the two restores, and leaves words
// untouched then.
bool ArchiveJobWords(TJobType eJobType, const std::string& sTargetVolume, TArchiveJobWords& words) {
  switch (eJobType) {
    case jtDelete: words = {"for deletion.", "deleted"}; return true;
    case jtZip: words = {"for zipping.", "zipped"}; return true;
    case jtUnZip: words = {"for unzipping.", "unzipped"}; return true;
    case jtRestore:
    case jtRestoreRunning: words = {"for restoring to " + Trim(sTargetVolume), "restored"}; return true;
    default: return false;
  }
}

// The queue in the order of its index WorkQueue_Order. It is read whole before
// the walk, so that no read lock is held while the walk sleeps and the
// desktop's writes meanwhile do not fail.
std::vector<TWorkQueueRecord> QueueInOrder() {
  std::vector<TWorkQueueRecord> rows;
  TDBQuery q(R"(SELECT )" QUEUE_COLUMNS R"( FROM "WorkQueue" ORDER BY "DateTime", "ID")");
  while (q.Next()) rows.push_back(WorkQueueRecordFromRow(q));
  return rows;
}

void DeleteWorkQueueRecords(const std::vector<int32_t>& IDs) {
  for (int32_t ID : IDs)
    if (ID > 0) TAppDB::DeleteWorkQueueRecordByID(ID);
}

}  // namespace

void SetQueueUptimeSource(std::function<int32_t()> source) { uptimeSource = std::move(source); }

void TAppDB::AddVMJobToQueue(const std::string& sVmx, int32_t JobID, int32_t ArchiveID, int32_t ScheduleID,
                             const std::string& sTargetVolume, TJobType eJobType, TDateTime dtStart) {
  const std::string job = std::to_string(JobID);
  WriteToLog("Adding Job " + job + " to queue for Archive " + std::to_string(ArchiveID) + " for " + sVmx);
  int32_t VMID = VMIDforVirtualMachineVmx(sVmx);
  if (VMID < 1) {
    WriteToLog("The VM " + Quoted(sVmx) + " is not found in our database, AddVMToQueue.");
    return;
  }
  TArchiveJobWords words;
  if (ArchiveJobWords(eJobType, sTargetVolume, words)) {
    WriteToLog("Scheduled Job " + job + " " + words.Scheduled);
    // An archive job without an archive ID is logged and dropped: no row is added and no status is
    // changed.
    if (ArchiveID == 0) {
      WriteToLog("The VM " + Quoted(sVmx) + " cannot be " + words.Missing +
                 " as an archiveID is missing, AddVMToQueue.");
      return;
    }
    // "Queued" only for a request that really waits in the queue, and before
    // its row exists, so the worker's own status is never overwritten.
    UpdateBackupArchiveStatus(ArchiveID, kStatusQueued, eJobType);
    bool withTarget = eJobType == jtRestore || eJobType == jtRestoreRunning;
    // Only restores keep the target path. JobID and ScheduleID are stored as 0 for archive jobs.
    AppendQueueRow(dtStart, eJobType, VMID, 0, 0, ArchiveID, withTarget ? sTargetVolume : "");
  } else if (eJobType == jtOnDemand) {
    WriteToLog("Scheduled Job " + job + " for on Demand Backup.");
    AppendQueueRow(dtStart, eJobType, VMID, 0, 0, -1, sTargetVolume);
  } else if (eJobType == jtBackup) {
    WriteToLog("Scheduled Job " + job + " for backup.");
    // Only backup rows keep JobID and ScheduleID, which FindVMJobinWorkQueue matches on.
    AppendQueueRow(dtStart, eJobType, VMID, JobID, ScheduleID, -1, sTargetVolume);
  }
}

int32_t TAppDB::FindVMJobinWorkQueue(int32_t VMID, int32_t JobID, int32_t ScheduleID, TJobType eJobType,
                                     TDateTime dtStart) {
  // All five key columns must match; dtStart must be the identical moment, since it compares as
  // the stamp text.
  TDBQuery q(R"(SELECT "ID" FROM "WorkQueue" WHERE "VMID"=? AND "JobID"=? AND "ScheduleID"=? AND "DateTime"=? )"
             R"(AND "JobType"=? ORDER BY rowid LIMIT 1)",
             VMID, JobID, ScheduleID, dtStart, eJobType);
  if (q.Next()) return q.Integer(0);
  WriteToLog("The VM " + std::to_string(VMID) + " is not found in our work queue, adding.");
  // -1 means not queued; QueueNextRun adds a row only then.
  return -1;
}

int32_t TAppDB::HasJobQueued(bool bBackupEnabled) {
  const TDateTime now = Now();
  // Rows due on or before this date, or not yet due, are passed over and stay in the queue.
  const TDateTime notBefore = TDateTime::Encode(1999, 9, 9);
  int32_t picked = -1;
  std::string pickedType;
  std::vector<int32_t> dropList;
  auto drop = [&](const TWorkQueueRecord& row, const std::string& line) {
    dropList.push_back(row.ID);
    WriteToLog(line + std::to_string(row.ID));
  };

  for (const TWorkQueueRecord& row : QueueInOrder()) {
    // A jtUndefined row skips parsing and keeps 1900-01-01, so it fails the notBefore test and is
    // neither run nor dropped.
    TDateTime due = TDateTime::Encode(1900, 1, 1);
    if (row.JobType != jtUndefined && !TryISO8601ToDate(row.ScheduledDateTime, due)) {
      // A row that can never run must not stop the worker at every start.
      drop(row, "Processing jobqueue found invalid date " + Quoted(row.ScheduledDateTime) + " - will delete task ");
      continue;
    }
    if (!(due > notBefore && due < now)) continue;
    const std::string type = JobTypeToString(row.JobType);
    const int64_t ageMs = MilliSecondsBetween(now, due);
    const int64_t ageDays = ageMs / MSecsPerDay;
    const int64_t ageHours = ageMs / MSecsPerHour;
    // Integer division: a row 71 hours late has ageDays 2 and is kept; at 72 hours it is dropped.
    if (row.JobType != jtBackup && ageDays >= 3) {
      drop(row, "Processing jobqueue found > 2 days old " + type + " task - will delete task ");
      continue;
    }
    if (row.JobType == jtBackup) {
      if (ageDays >= 32) {
        drop(row, "Processing jobqueue found > 31 days old " + type + " task - will delete task ");
        continue;
      }
      // Right after a start the host is still busy starting up.
      if (ageHours >= 4 && UptimeMinutes() <= 6) {
        WriteToLog("Processing jobqueue found > 3 hours old " + type + " task - will delay task " +
                   std::to_string(row.ID) + " by 90 seconds.");
        Sleep(kBootDelayMs);
      }
    }
    // This applies to every type, archive jobs included. A Skipped entry is logged for the row's
    // archive and machine before the row is dropped.
    if (EnvironmentSettings.brevane_SkipMissedJobs && ageHours >= 8) {
      WriteLog(row.ArchiveID, VMRecordforID(row.VMID).Vmx, kProcessJob, kStatusSkipped, 0,
               "Skipping backup due to setting SkipMissedJobs.", true);
      drop(row, "SkipMissedJobs is set " + type + " task - will delete task ");
      continue;
    }
    if (row.JobType == jtBackup && !bBackupEnabled) {
      drop(row, "Processing jobqueue found old backup task - will delete task ");
      continue;
    }
    // The first row in queue order whose type lies in jtBackup..jtUnZip wins, and the walk stops
    // there. Rows after it are not aged out this round, and rows of other types stay queued.
    if (row.JobType >= jtBackup && row.JobType <= jtUnZip) {
      picked = row.ID;
      pickedType = type;
      break;
    }
  }

  if (picked != -1) WriteToLog("Processing jobqueue found " + pickedType + " task for " + std::to_string(picked));
  // Dropped rows are deleted even when nothing is picked. The picked row stays in the queue; the
  // worker deletes it.
  DeleteWorkQueueRecords(dropList);
  return picked;
}

TWorkQueueRecord TAppDB::WorkQueueRecordForID(int32_t ID) {
  TDBQuery q(R"(SELECT )" QUEUE_COLUMNS R"( FROM "WorkQueue" WHERE "ID"=?)", ID);
  if (q.Next()) return WorkQueueRecordFromRow(q);
  WriteToLog("Unable to find ID for " + std::to_string(ID) + " in WorkQueueRecordForID");
  return TWorkQueueRecord();
}

void TAppDB::DeleteWorkQueueRecordByID(int32_t ID) {
  TDBQuery q(R"(DELETE FROM "WorkQueue" WHERE "ID"=?)", ID);
  q.Execute();
  // Changes is read right after Execute, before any other write on the connection.
  if (q.Changes() == 0)
    WriteToLog("Unable to delete record as could not find ID for " + std::to_string(ID) +
               " in DeleteWorkQueueRecordByID");
}

TBackupStatusRecord TAppDB::StatusRecordByID(int32_t ID) {
  TDBQuery q(R"(SELECT "ID", "Description" FROM "BackupStatus" WHERE "ID"=?)", ID);
  if (q.Next()) return {q.Integer(0), q.Text(1)};
  WriteToLog("Unable to find ID for " + std::to_string(ID) + " in StatusRecordByID");
  return TBackupStatusRecord();
}
