// The worker's intake: the backupnow switch and the due queue rows become the
// job of a tick, on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/JobWorker.h"

using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Every queue row and log line in these tests names this one machine, which SetUp registers.
const std::string kVmx = "/vms/Win10/Win10.vmx";
// ExpectJob requires dtScheduled to equal this value for every job, whatever its type, so the
// intake must leave that field as EmptyJobWorker gives it.
const TDateTime kEmptyTime = TDateTime::Encode(1999, 9, 9);

// Compares the fields that the intake fills; dtScheduled and bHotBackup are checked against fixed
// values rather than against expected, so no case can relax them.
void ExpectJob(const TjobWorker& expected, const TjobWorker& job) {
  EXPECT_EQ(job.sVmx, expected.sVmx);
  EXPECT_EQ(job.ScheduleType, expected.ScheduleType);
  EXPECT_EQ(job.ScheduleID, expected.ScheduleID);
  EXPECT_EQ(job.sTargetVolumeName, expected.sTargetVolumeName);
  EXPECT_EQ(job.sTarget, expected.sTarget);
  EXPECT_EQ(job.JobID, expected.JobID);
  EXPECT_EQ(job.JobType, expected.JobType);
  EXPECT_EQ(job.Quota, expected.Quota);
  EXPECT_EQ(job.ArchiveID, expected.ArchiveID);
  EXPECT_EQ(job.dtStart, expected.dtStart);
  EXPECT_EQ(job.dtScheduled, kEmptyTime);
  EXPECT_FALSE(job.bHotBackup);
}

// Each test starts with one registered machine; VMID is its row ID, used when adding Jobs rows.
class JobIntakeTest : public WorkerDatabaseTest {
 protected:
  // The cancel texts in the schedule test spell these IDs out ("Schedule 3", "Job 7;3"), so
  // changing either means changing those strings too.
  static constexpr int32_t kScheduleID = 3;
  static constexpr int32_t kJobID = 7;
  int32_t VMID = 0;

  // The base fixture must run first so that the database exists before the machine is added.
  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    VMID = AddMachine(kVmx, "Win10");
  }

  // The quota of 4 and the target /mnt/weekly set here are what a scheduled backup job must carry
  // as Quota and sTargetVolumeName.
  static void AddWeeklySchedule() {
    TAppDB::AddSchedule(kScheduleID, "Weekly", stDayOfWeek);
    TScheduleItem item;
    item.Description = "Weekly";
    item.eType = stDayOfWeek;
    item.iQuota = 4;
    item.sTarget = "/mnt/weekly";
    TAppDB::UpdateSchedule(kScheduleID, item);
  }

  // Queues a backup row with archive 0 and an empty target; the schedule ID is a parameter so that
  // the -1 case can be queued.
  void QueueScheduledBackup(int32_t scheduleID) const {
    TAppDB::AddVMJobToQueue(kVmx, kJobID, 0, scheduleID, "", jtBackup, due);
  }
};

// The seven row types are queued one at a time, and each is taken before the next is added, so
// every pass starts with an empty queue.
TEST_F(JobIntakeTest, EachQueueRowTypeFillsTheJob) {
  struct Case {
    TJobType type;
    std::string target;  // the row's target column
  };
  const Case cases[] = {
      {jtOnDemand, "/mnt/elsewhere"}, {jtBackup, ""},  {jtRestore, "/home/u/restored/"},
      {jtRestoreRunning, "/home/u/running/"}, {jtDelete, ""}, {jtZip, ""}, {jtUnZip, ""},
  };
  AddWeeklySchedule();
  TAppDB::AddVMJob(kJobID, kScheduleID, VMID);
  for (const Case& c : cases) {
    SCOPED_TRACE(JobTypeToString(c.type) + " " + std::to_string(c.type));
    // Only the two backup types run without an archive; every other type gets a fresh archive row
    // on each pass, so ArchiveID differs from case to case.
    bool onArchive = c.type != jtOnDemand && c.type != jtBackup;
    int32_t archive = onArchive ? AddArchive(kVmx) : 0;
    TAppDB::AddVMJobToQueue(kVmx, kJobID, archive, kScheduleID, c.target, c.type, due);

    // Starting from EmptyJobWorker means any field that a type does not set must stay at its empty
    // value.
    TjobWorker expected = EmptyJobWorker();
    expected.sVmx = kVmx;
    expected.JobType = c.type;
    if (c.type == jtOnDemand) {
      // An on-demand backup always goes to the default target.
      expected.ScheduleType = stOnDemand;
      // The row's "/mnt/elsewhere" column is ignored, so sTarget stays empty, and the job starts
      // now.
      expected.dtStart = now;
    } else if (c.type == jtBackup) {
      // A scheduled backup takes its type, target and quota from the Schedules row, not from the
      // queue row, and leaves dtStart empty.
      expected.ScheduleType = stDayOfWeek;
      expected.ScheduleID = kScheduleID;
      expected.sTargetVolumeName = "/mnt/weekly";
      expected.JobID = kJobID;
      expected.Quota = 4;
    } else {
      // Archive jobs take the row's target column verbatim, including the empty ones for delete,
      // zip and unzip.
      expected.ArchiveID = archive;
      expected.dtStart = now;
      expected.sTarget = c.target;
    }
    // Taking the job must also delete its queue row, which the next line checks.
    ExpectJob(expected, GetNextJob(true));
    EXPECT_THAT(QueueIDs(), IsEmpty());
    std::vector<std::string> lines = LoggedLines();
    // The intake logs a header line and then the starting line; the assert keeps the indexing
    // below from reading past a short vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "brevaneWorker 3.0.676");
    EXPECT_EQ(lines.back(), "brevaneWorker Starting " + JobTypeToString(c.type) + " task for " + kVmx);
  }
}

// The due delete row is queued before the switch is set, to show that the switch wins over the
// queue.
TEST_F(JobIntakeTest, BackupNowComesFirstAndRunsOnce) {
  int32_t archive = AddArchive(kVmx);
  TAppDB::AddVMJobToQueue(kVmx, 0, archive, 0, "", jtDelete, due);
  BackupNowVmx = "/vms/Now/Now.vmx";

  TjobWorker job = GetNextJob(false);
  TjobWorker expected = EmptyJobWorker();
  expected.sVmx = "/vms/Now/Now.vmx";
  expected.ScheduleType = stOnDemand;
  expected.JobType = jtOnDemand;
  ExpectJob(expected, job);
  // The intake clears the switch, so the second call falls through to the queue.
  EXPECT_EQ(BackupNowVmx, "");
  // The delete row is still waiting while the switched backup is handed out.
  EXPECT_EQ(QueueIDs().size(), 1u);
  // An on-demand backup is logged as a "Backup" task.
  EXPECT_EQ(LoggedLines().back(), "brevaneWorker Starting Backup task for /vms/Now/Now.vmx");

  job = GetNextJob(false);
  EXPECT_EQ(job.JobType, jtDelete);
  EXPECT_EQ(job.ArchiveID, archive);
  EXPECT_THAT(QueueIDs(), IsEmpty());
}

// Each of the five setups starts from empty Schedules and Jobs tables; the intake itself empties
// the queue.
TEST_F(JobIntakeTest, ScheduledBackupIsCancelledOrRunsByItsScheduleAndJobsRow) {
  enum Setup { NoSchedule, Schedule, DeletedSchedule, DeletedJobsRow, NoJobsRow };
  struct Case {
    const char* name;
    Setup setup;
    int32_t scheduleID;
    std::string line;  // the cancel line; empty when the backup runs
  };
  const Case cases[] = {
      {"no schedule ID", Schedule, -1, "brevaneWorker Error: Backup has no schedule ID set, backup cancelled for "},
      {"schedule missing", NoSchedule, kScheduleID, "brevaneWorker Schedule 3 was not found, backup cancelled for "},
      {"schedule deleted", DeletedSchedule, kScheduleID, "brevaneWorker Schedule 3 was deleted, backup cancelled for "},
      {"Jobs row deleted", DeletedJobsRow, kScheduleID, "brevaneWorker Job 7;3 was deleted, backup cancelled for "},
      {"Jobs row missing", NoJobsRow, kScheduleID, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing both tables stops one case's rows from leaking into the next.
    TDBQuery(R"(DELETE FROM "Schedules")").Execute();
    TDBQuery(R"(DELETE FROM "Jobs")").Execute();
    if (c.setup != NoSchedule) AddWeeklySchedule();
    if (c.setup == DeletedSchedule) TAppDB::markScheduleDeleted(kScheduleID);
    // With no Jobs row the backup still runs, unlike with a Jobs row marked deleted.
    if (c.setup != NoJobsRow) TAppDB::AddVMJob(kJobID, kScheduleID, VMID);
    if (c.setup == DeletedJobsRow) TAppDB::markVMJobDeleted(kJobID, kScheduleID);
    QueueScheduledBackup(c.scheduleID);

    TjobWorker job = GetNextJob(true);
    // Taken from the queue in every case, so a cancelled row does not come back.
    EXPECT_THAT(QueueIDs(), IsEmpty());
    if (c.line.empty()) {
      EXPECT_EQ(job.JobType, jtBackup);
      EXPECT_EQ(job.sTargetVolumeName, "/mnt/weekly");
    } else {
      // A cancelled backup comes back as a job of type jtUndefined, not as an error.
      EXPECT_EQ(job.JobType, jtUndefined);
      EXPECT_EQ(LoggedLines().back(), c.line + kVmx);
    }
  }
}

// The hand-written row names VMID 99, which no machine has, and is due a minute earlier so that it
// is taken first.
TEST_F(JobIntakeTest, RowOfAMissingMachineIsDroppedAndDoesNotHoldBackTheQueue) {
  TDBQuery(R"(INSERT INTO "WorkQueue" ("DateTime", "JobType", "VMID", "JobID", "ScheduleID", "ArchiveID", )"
           R"("TargetPath") VALUES (?, ?, ?, 0, 0, 5, ''))",
           IncMinute(due, -1), jtDelete, 99)
      .Execute();
  // At this point that row is the only one in the queue.
  int32_t missingRow = QueueIDs().front();
  int32_t archive = AddArchive(kVmx);
  TAppDB::AddVMJobToQueue(kVmx, 0, archive, 0, "", jtZip, due);

  // The first call only drops the bad row and returns an empty job; the zip row waits for the next
  // call.
  EXPECT_EQ(GetNextJob(true).JobType, jtUndefined);
  EXPECT_THAT(QueueIDs(), Not(Contains(missingRow)));
  EXPECT_THAT(LoggedLines(), Contains("brevaneWorker Machine 99 was not found, Delete task " +
                                      std::to_string(missingRow) + " removed from the queue"));

  // The zip row behind the dropped row is handed out on the next call.
  TjobWorker job = GetNextJob(true);
  EXPECT_EQ(job.JobType, jtZip);
  EXPECT_EQ(job.ArchiveID, archive);
}

}  // namespace
