// One tick of the worker: when it computes the scheduled work into the queue.
#include <gtest/gtest.h>

#include "core/VMBackupJobsReader.h"
#include "core/VMBackupSchedulesReader.h"
#include "core/XRSettings.h"
#include "platform/Files.h"
#include "tests/worker/WorkerFixture.h"
#include "worker/WorkerProcess.h"

namespace {

const std::string kVmx = "/vms/A/A.vmx";

// Each test starts from machine A, a schedule that runs every day at 23:00, a job selecting A on
// that schedule, and default settings.
class WorkerTickTest : public WorkerDatabaseTest {
 protected:
  void SetUp() override {
    WorkerDatabaseTest::SetUp();
    int32_t VMID = AddMachine(kVmx, "A");
    // Every day at 23:00: computed now, the run is queued but not yet due.
    WriteFileBytes(install.DataFolder + SchedulesFileName,
                   "[schedules]\r\nschedule1=Night\r\n\r\n"
                   "[schedule1]\r\nType=DayOfWeek\r\nDays=1,2,3,4,5,6,7\r\nTime=23:00:00\r\n");
    WriteFileBytes(install.DataFolder + JobsFileName,
                   "[jobs]\r\njob1=" + kVmx + "\r\n\r\n[job1]\r\nIsSelected=true\r\nschedule1=on\r\n");
    TAppDB::AddVMJob(1, 1, VMID);
    TXRSettings::CreateDefaults();
  }
};

// With the clock fixed at 14:07, ticks 0, 60 and 840 (14 × 60) are multiples of 60 and queue the
// 23:00 run. Ticks 1 and 59 queue nothing, and with backups off even tick 0 queues nothing.
TEST_F(WorkerTickTest, ScheduledWorkIsQueuedEverySixtiethTickWhileBackupsAreOn) {
  struct Case {
    bool enabled;
    int tick;
    bool queued;
  };
  const Case cases[] = {
      {true, 0, true},   {true, 1, false},    {true, 59, false},
      {true, 60, true},  {true, 840, true},   {false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("tick " + std::to_string(c.tick) + (c.enabled ? " on" : " off"));
    // Emptied for each case so that the count reflects this tick alone.
    TDBQuery(R"(DELETE FROM "WorkQueue")").Execute();
    TXRSettings::changeBackupState(c.enabled);
    WorkerTick(c.tick);
    EXPECT_EQ(QueueIDs().size(), c.queued ? 1u : 0u);
    // The run is queued but not yet due, so the tick takes no job.
    EXPECT_EQ(WorkerJob.JobType, jtUndefined);
  }
}

}  // namespace
