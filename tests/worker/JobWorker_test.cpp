// The bookkeeping at the start and end of every job, and the guard that ends
// a job that raised, on a real database.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "core/ToolRunners.h"
#include "core/XRSettings.h"
#include "platform/Exceptions.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/JobDispatch.h"
#include "worker/JobWorker.h"
#include "worker/WorkerProcess.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Every job in these tests runs against this one machine, registered in SetUp.
const std::string kVmx = "/vms/Win10/Win10.vmx";

class JobBookkeepingTest : public WorkerDatabaseTest {
 protected:
  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    AddMachine(kVmx, "Win10");
  }

  // A job as a job routine has it once its archive row is known.
  TjobWorker RunningJob(TJobType type) const {
    // Adds an archive row, sets dtStart 90 seconds before now and marks the current job active,
    // which is the state that StartJob and EndJob work from.
    TjobWorker job = EmptyJobWorker();
    job.sVmx = kVmx;
    job.JobType = type;
    job.ArchiveID = AddArchive(kVmx);
    job.dtStart = IncSecond(now, -90);
    TAppDB::updateCurrentJob(true, job.ArchiveID, kVmx, type);
    return job;
  }

  // All four fields of the current-job record must be reset once a job ends.
  static void ExpectCurrentJobCleared() {
    TJobStatus current = TAppDB::readCurrentJob();
    EXPECT_FALSE(current.JobActive);
    EXPECT_EQ(current.JobArchiveID, 0);
    EXPECT_EQ(current.JobVmx, "");
    EXPECT_EQ(current.JobType, jtUndefined);
  }
};

TEST_F(JobBookkeepingTest, ScheduledBackupWritesEveryRowAtItsStartAndEnd) {
  TAppDB::AddSchedule(3, "Weekly", stDayOfWeek);
  TAppDB::AddVMJob(7, 3, TAppDB::VMIDforVirtualMachineVmx(kVmx));
  TjobWorker job = RunningJob(jtBackup);
  job.JobID = 7;
  job.ScheduleID = 3;

  // StartJob stamps the Jobs row's lastRun with now and sets ScheduledRan.
  StartJob(job);
  EXPECT_EQ(LoggedLines().back(), "Starting backup job for " + kVmx);
  TVMJobRecord jobsRow = TAppDB::VMJobRecordForJobSchedule(7, 3);
  EXPECT_EQ(ISO8601ToDate(jobsRow.lastRun), now);
  EXPECT_TRUE(jobsRow.ScheduledRan);

  // Ending with status 1 writes the archive row, the current-job record, the last-backup status
  // and the Jobs row's result in a single call.
  EndJob(job, 1, "Finished.");
  EXPECT_EQ(LoggedLines().back(), "Job for " + kVmx + " Finished.");
  TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  EXPECT_EQ(archive.Status, 1);
  EXPECT_EQ(archive.Info, "Finished.");
  // Duration 90 is now minus the dtStart that RunningJob set.
  EXPECT_EQ(archive.Duration, 90);
  // EndJob asks for exactly one pause, which the fixture records in sleeps.
  EXPECT_THAT(sleeps, ElementsAre(1050));
  ExpectCurrentJobCleared();
  TLastJob last = TAppDB::readLastBackupStatus();
  EXPECT_TRUE(last.JobOK);
  EXPECT_EQ(last.JobName, "Win10");
  // The last-backup time is the job's start, not its end.
  EXPECT_EQ(ISO8601ToDate(last.JobTime), job.dtStart);
  jobsRow = TAppDB::VMJobRecordForJobSchedule(7, 3);
  EXPECT_EQ(jobsRow.lastRunStatus, 1);
  EXPECT_EQ(ISO8601ToDate(jobsRow.lastRunFinished), now);
  // Two Log rows: a start row with Process 1 and the job text, and an end row with Process 8 and
  // the end text.
  EXPECT_THAT(LogRows(kVmx), ElementsAre(TLogRow{job.ArchiveID, 1, 1, 0, "Backup"},
                                         TLogRow{job.ArchiveID, 8, 1, 0, "Finished."}));
}

// endStatus is passed to EndJob, archiveStatus is what the archive row then shows, and logStatus
// is the end Log row's status; for the restore and delete cases the Log row gets 1 while the
// archive keeps 6 or 5.
TEST_F(JobBookkeepingTest, EachJobTypeStartsAndEndsWithItsTextsAndStatuses) {
  struct Case {
    TJobType type;
    std::string startLine, startRow;
    int32_t endStatus, archiveStatus, logStatus;
  };
  const Case cases[] = {
      {jtOnDemand, "Starting backup job for ", "Backup on demand", 2, 2, 2},
      {jtRestore, "Starting restore job for ", "Restore", 6, 6, 1},
      {jtRestoreRunning, "Starting restore job for ", "Restore", 1, 1, 1},
      {jtDelete, "Starting delete job for ", "Delete", 5, 5, 1},
      {jtZip, "Starting zip job for ", "Zip", 8, 8, 8},
      {jtUnZip, "Starting unzip job for ", "Unzip", 9, 9, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.startRow);
    // The Log is cleared on each pass so that LogRows sees only this case; seeding the last-backup
    // status with "before" makes a type that leaves it alone visible.
    TDBQuery(R"(DELETE FROM "Log")").Execute();
    TAppDB::updateLastBackupStatus(true, now, "before");
    TjobWorker job = RunningJob(c.type);

    StartJob(job);
    EXPECT_EQ(LoggedLines().back(), c.startLine + kVmx);
    EndJob(job, c.endStatus, "the end");

    EXPECT_EQ(TAppDB::BARecordforArchiveID(job.ArchiveID).Status, c.archiveStatus);
    EXPECT_THAT(LogRows(kVmx), ElementsAre(TLogRow{job.ArchiveID, 1, 1, 0, c.startRow},
                                           TLogRow{job.ArchiveID, 8, c.logStatus, 0, "the end"}));
    ExpectCurrentJobCleared();
    // Only backups report the last backup's result.
    TLastJob last = TAppDB::readLastBackupStatus();
    // Only the on-demand backup overwrites it, and its endStatus of 2 makes JobOK false.
    EXPECT_EQ(last.JobName, c.type == jtOnDemand ? "Win10" : "before");
    EXPECT_EQ(last.JobOK, c.type != jtOnDemand);
  }
}

// The job has no archive and its machine is not registered, so the name falls back to the end
// text.
TEST_F(JobBookkeepingTest, LastBackupOfAnUnknownMachineIsNamedByTheEndText) {
  TjobWorker job = EmptyJobWorker();
  job.sVmx = "/vms/Gone/Gone.vmx";
  job.JobType = jtOnDemand;
  EndJob(job, 2, "No files found for the VM.");
  TLastJob last = TAppDB::readLastBackupStatus();
  EXPECT_FALSE(last.JobOK);
  EXPECT_EQ(last.JobName, "No files found for the VM.");
}

// ShowJobStep sets the archive to status 4 with the step text as Info; the Step helpers only build
// those texts.
TEST_F(JobBookkeepingTest, ArchiveStepIsShownWhileTheJobRuns) {
  TjobWorker job = RunningJob(jtRestore);
  ShowJobStep(job, StepVerifyingFile("Win10.vmdk"));
  TBackupArchiveRecord archive = TAppDB::BARecordforArchiveID(job.ArchiveID);
  EXPECT_EQ(archive.Status, 4);
  EXPECT_EQ(archive.Info, "Verifying integrity of file Win10.vmdk");
  EXPECT_EQ(StepSnapshotRetry(15, 2), "Creating Snapshot failed, trying again in 15 seconds, 2 retries left.");
  EXPECT_EQ(StepCalculatingMD5("Win10.nvram"), "Calculating md5sum for Win10.nvram");
}

// The job guard, through the tick as the worker runs it.
class JobGuardTest : public JobBookkeepingTest {
 protected:
  // The types whose routine ran, in the order in which they ran.
  std::vector<TJobType> ran;

  // Adds a fresh archive and a queue row due at the given time, and returns the archive ID.
  int32_t QueueArchiveJob(TJobType type, TDateTime at) const {
    int32_t archive = AddArchive(kVmx);
    TAppDB::AddVMJobToQueue(kVmx, 0, archive, 0, "", type, at);
    return archive;
  }

  // The recording routine never calls StartJob or EndJob, so only the guard could write end rows
  // for it.
  TJobProcedure Recorder() {
    return [this](TjobWorker& job) { ran.push_back(job.JobType); };
  }

  // Counts the Log rows with Process 8, the process that the end rows carry in the expectations
  // above.
  static int EndRows() {
    int n = 0;
    for (const TLogRow& row : LogRows(kVmx)) n += row.Process == 8;
    return n;
  }
};

TEST_F(JobGuardTest, JobThatRaisesIsEndedOnceAndTheNextTickGoesOn) {
  // The delete row is due a minute before the zip row, so the first tick takes it.
  int32_t archive = QueueArchiveJob(jtDelete, IncMinute(due, -1));
  QueueArchiveJob(jtZip, due);
  // Each row holds the type, its routine and the pause after it in milliseconds; 0 here means no
  // sleep is recorded.
  TJobDispatchTable table = {
      {jtDelete,
       [](TjobWorker& job) {
         // The routine works on its own copy, as a job may.
         TjobWorker own = job;
         TAppDB::updateCurrentJob(true, own.ArchiveID, own.sVmx, own.JobType);
         StartJob(own);
         ShowJobStep(own, "Deleting");
         throw EInOutError("disk gone");
       },
       0},
      {jtZip, Recorder(), 0},
  };

  // The tick catches the error raised by the routine, so the test carries on.
  WorkerTick(0, table);
  TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(archive);
  // The guard ends the job with status 2 and an Info of "Error: " followed by the error's class
  // and message.
  EXPECT_EQ(row.Status, 2);
  EXPECT_EQ(row.Info, "Error: EInOutError: disk gone");
  ExpectCurrentJobCleared();
  // The only end row is the guard's, since the routine raised before any EndJob.
  EXPECT_EQ(EndRows(), 1);
  // The stop line is logged first and the end line last.
  EXPECT_THAT(LoggedLines(), Contains("Job for " + kVmx + " stopped by EInOutError: disk gone"));
  EXPECT_EQ(LoggedLines().back(), "Job for " + kVmx + " Error: EInOutError: disk gone");

  // The delete routine does not run again because its row has left the queue; this tick takes the
  // zip row.
  WorkerTick(1, table);
  EXPECT_THAT(ran, ElementsAre(jtZip));
}

// EndJob has already run, so the guard only logs the stop line and the archive keeps status 6 and
// its text.
TEST_F(JobGuardTest, JobThatRaisesAfterItsEndIsNotEndedAgain) {
  TjobWorker job = RunningJob(jtRestore);
  RunGuardedJob(job, [](TjobWorker& j) {
    StartJob(j);
    EndJob(j, 6, "Restored.");
    throw std::runtime_error("late");
  });
  TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(job.ArchiveID);
  EXPECT_EQ(row.Status, 6);
  EXPECT_EQ(row.Info, "Restored.");
  EXPECT_EQ(EndRows(), 1);
  // An error that is not one of the platform's own classes is named "Exception".
  EXPECT_EQ(LoggedLines().back(), "Job for " + kVmx + " stopped by Exception: late");
}

// The routine raises before StartJob and before the current job is set, yet the guard still ends
// the archive named by the queue row.
TEST_F(JobGuardTest, JobThatRaisesBeforeItsStartEndsTheRequestedArchive) {
  int32_t archive = QueueArchiveJob(jtUnZip, due);
  TJobDispatchTable table = {{jtUnZip, [](TjobWorker&) { throw EConvertError("'x' is not a number"); }, 0}};
  WorkerTick(0, table);
  TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(archive);
  EXPECT_EQ(row.Status, 2);
  EXPECT_EQ(row.Info, "Error: EConvertError: 'x' is not a number");
  EXPECT_EQ(EndRows(), 1);
}

// A null routine is ended with status 2 and a text that names the job kind; only the end row is
// written, with no start row.
TEST_F(JobGuardTest, JobTypeWithoutARoutineIsEndedNamingIt) {
  int32_t archive = QueueArchiveJob(jtRestoreRunning, due);
  WorkerTick(0, {{jtRestoreRunning, nullptr, 0}});
  TBackupArchiveRecord row = TAppDB::BARecordforArchiveID(archive);
  EXPECT_EQ(row.Status, 2);
  EXPECT_EQ(row.Info, "Error: Restore jobs are not available in this version.");
  ExpectCurrentJobCleared();
  EXPECT_THAT(LogRows(kVmx),
              ElementsAre(TLogRow{archive, 8, 2, 0, "Error: Restore jobs are not available in this version."}));
}

// The table copies the real dispatch table and swaps in only the routines, so the pauses are the
// real ones.
TEST_F(JobGuardTest, OnlyAScheduledBackupIsFollowedByThePause) {
  TXRSettings::CreateDefaults();  // scheduled backups on
  TAppDB::AddSchedule(3, "Weekly", stDayOfWeek);
  // A scheduled backup row, with job 7 and schedule 3.
  TAppDB::AddVMJobToQueue(kVmx, 7, 0, 3, "", jtBackup, due);
  TJobDispatchTable table;
  for (const TJobDispatchRow& row : JobDispatchTable()) table.push_back({row.JobType, Recorder(), row.PauseAfterMs});

  WorkerTick(0, table);
  EXPECT_THAT(ran, ElementsAre(jtBackup));
  // Only the scheduled backup's pause is recorded.
  EXPECT_THAT(sleeps, ElementsAre(21000));

  sleeps.clear();
  BackupNowVmx = kVmx;
  // The switch gives an on-demand backup, which is followed by no pause.
  WorkerTick(1, table);
  EXPECT_THAT(ran, ElementsAre(jtBackup, jtOnDemand));
  EXPECT_THAT(sleeps, IsEmpty());
  // Each archive type is queued and ticked on its own, so each tick runs exactly one job.
  for (TJobType type : {jtRestore, jtRestoreRunning, jtDelete, jtZip, jtUnZip}) {
    QueueArchiveJob(type, due);
    WorkerTick(2, table);
  }
  EXPECT_THAT(ran, ElementsAre(jtBackup, jtOnDemand, jtRestore, jtRestoreRunning, jtDelete, jtZip, jtUnZip));
  EXPECT_THAT(sleeps, IsEmpty());
}

}  // namespace
