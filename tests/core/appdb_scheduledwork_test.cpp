// The scheduled backups put into the work queue from "schedules.ini",
// "jobs.ini" and the Jobs rows, on a real database with a fake clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/AppDB.h"
#include "core/VMBackupJobsReader.h"
#include "core/VMBackupSchedulesReader.h"
#include "platform/Files.h"
#include "tests/support/TestDatabase.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Every day at 02:00 and at 23:00; once on 1 March 10:00; every 7 days from
// 1 March 02:00 onto the USB disk; a week schedule whose days cannot be read.
const char* kSchedules =
    "[schedules]\r\nschedule1=Night\r\nschedule2=Evening\r\nschedule3=Once\r\nschedule4=Weekly\r\n"
    "schedule5=Broken\r\n\r\n"
    "[schedule1]\r\nType=DayOfWeek\r\nDays=1,2,3,4,5,6,7\r\nTime=02:00:00\r\n\r\n"
    "[schedule2]\r\nType=DayOfWeek\r\nDays=1,2,3,4,5,6,7\r\nTime=23:00:00\r\n\r\n"
    "[schedule3]\r\nType=Date\r\nDate=2024-03-01\r\nTime=10:00:00\r\n\r\n"
    "[schedule4]\r\nType=Date\r\nDate=2024-03-01\r\nTime=02:00:00\r\nRepeatAfter=7\r\nUnlimited=true\r\n"
    "Target=/mnt/usb\r\n\r\n"
    "[schedule5]\r\nType=DayOfWeek\r\nDays=1 ,3\r\nTime=02:00:00\r\n";

// Tests CalculateJobQueue, which reads "schedules.ini", "jobs.ini" and the Jobs rows and puts the
// next scheduled backup of each linked machine into the work queue. Setup fixes the clock to the
// member now, registers machines A, B and C as VMIDs 1 to 3 and writes the schedules file. Link
// then writes "jobs.ini" and the matching Jobs rows. Queue and JobLink read back the queue rows
// and the Scheduled stamp with its ran flag. The tests move now between calls to imitate a worker
// taking and running a row.
class ScheduledWorkTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    SetClock([this] { return now; });
    for (const char* name : {"A", "B", "C"})
      TAppDB::AddVirtualMachine("56 4d", Vmx(name), name, false, false);
    WriteFileBytes(install.DataFolder + SchedulesFileName, kSchedules);
  }

  static std::string Vmx(const std::string& name) { return "/vms/" + name + "/" + name + ".vmx"; }

  // Links every machine to its schedules in "jobs.ini" and the Jobs rows.
  void Link(const std::vector<std::pair<std::string, std::vector<int>>>& machines) {
    std::string jobs = "[jobs]\r\n", sections;
    for (size_t i = 0; i < machines.size(); ++i) {
      const auto& [name, scheduleIDs] = machines[i];
      // The JobID is the machine's position plus one, so the third machine, C, becomes JobID 3.
      const int32_t JobID = int32_t(i) + 1;
      jobs += "job" + std::to_string(JobID) + "=" + Vmx(name) + "\r\n";
      sections += "\r\n[job" + std::to_string(JobID) + "]\r\nIsSelected=true\r\n";
      for (int ID : scheduleIDs) {
        sections += "schedule" + std::to_string(ID) + "=on\r\n";
        // The same links go both into "jobs.ini" and into the Jobs table, since the queue
        // computation reads both.
        TAppDB::AddVMJob(JobID, ID, TAppDB::VMIDforVirtualMachineVmx(Vmx(name)));
      }
    }
    WriteFileBytes(install.DataFolder + JobsFileName, jobs + sections);
  }

  // Rows in ID order, each ending in a newline, so an empty queue gives "".
  static std::string Queue() {
    TDBQuery q(R"(SELECT "VMID" || '|' || "JobID" || '|' || "ScheduleID" || '|' || "DateTime" || '|' || "JobType" )"
               R"(|| '|' || "ArchiveID" || '|' || "TargetPath" FROM "WorkQueue" ORDER BY "ID")");
    std::string rows;
    while (q.Next()) rows += q.Text(0) + "\n";
    return rows;
  }

  static std::string JobLink(int32_t JobID, int32_t ScheduleID) {
    TVMJobRecord row = TAppDB::VMJobRecordForJobSchedule(JobID, ScheduleID);
    return row.Scheduled + (row.ScheduledRan ? "|Y" : "|N");
  }

  TDateTime now = TDateTime::Encode(2024, 3, 5, 12, 0);
};

TEST_F(ScheduledWorkTest, TheEarlierOfTwoSchedulesIsQueuedOnce) {
  Link({{"A", {1, 2}}});

  // At noon on 5 March, 23:00 that day comes before 02:00 the next day, so only schedule 2 is
  // queued, and only its Jobs row gets a Scheduled stamp.
  TAppDB::CalculateJobQueue();
  EXPECT_EQ(Queue(), "1|1|2|2024-03-05T23:00:00.000|1|-1|\n");
  EXPECT_EQ(JobLink(1, 2), "2024-03-05T23:00:00.000|N");
  EXPECT_EQ(JobLink(1, 1), "|N");
  EXPECT_THAT(LoggedLines(), Contains("Calculated jobqueue for /vms/A/A.vmx"));
  EXPECT_THAT(LoggedLines(), Contains(" VMID 1 job 1 not in the queue, adding it."));

  // Until the run starts, every computation finds exactly this row again.
  for (TDateTime later : {TDateTime::Encode(2024, 3, 5, 12, 1), TDateTime::Encode(2024, 3, 5, 22, 59, 59, 999)}) {
    now = later;
    TAppDB::CalculateJobQueue();
  }
  EXPECT_EQ(Queue(), "1|1|2|2024-03-05T23:00:00.000|1|-1|\n");
}

TEST_F(ScheduledWorkTest, DeletedMachinesAndSchedulesThatNeverRunAgainAddNothing) {
  // Without "jobs.ini", nothing is calculated or logged.
  TAppDB::CalculateJobQueue();  // no jobs.ini
  Link({{"A", {1}}, {"B", {3}}, {"C", {9}}});
  TDBQuery(R"(UPDATE "VirtualMachines" SET "Deleted"='Y' WHERE "VMID"=1)").Execute();

  // A is deleted, B's single run on 1 March is already past, and C links to schedule 9, which is
  // absent from the file, so none of them is queued or reports "Calculated jobqueue".
  TAppDB::CalculateJobQueue();

  EXPECT_EQ(Queue(), "");
  EXPECT_THAT(LoggedLines(), Not(Contains(HasSubstr("Calculated jobqueue"))));
}

TEST_F(ScheduledWorkTest, OnceTheQueuedRunHasStartedTheFollowingRunIsQueued) {
  Link({{"A", {4}}});
  TAppDB::CalculateJobQueue();
  // From 1 March 02:00 every 7 days, the first run after 5 March noon is 8 March, and the row
  // takes its target from the schedule's Target.
  EXPECT_EQ(Queue(), "1|1|4|2024-03-08T02:00:00.000|1|-1|/mnt/usb\n");

  // The worker takes the row and runs the backup.
  now = TDateTime::Encode(2024, 3, 8, 2, 0, 1, 250);
  TDBQuery(R"(DELETE FROM "WorkQueue")").Execute();
  TAppDB::UpdateVMJobBackupStart(1, 4, now);
  now = TDateTime::Encode(2024, 3, 8, 2, 40);
  TAppDB::UpdateVMJobBackupEnds(1, 4, now, 5);
  TAppDB::CalculateJobQueue();
  // A second call checks that the new row is not added twice.
  TAppDB::CalculateJobQueue();

  EXPECT_EQ(Queue(), "1|1|4|2024-03-15T02:00:00.000|1|-1|/mnt/usb\n");
  EXPECT_EQ(JobLink(1, 4), "2024-03-15T02:00:00.000|N");
}

TEST_F(ScheduledWorkTest, DamagedScheduleDataIsLoggedAndSkippedWhileOtherMachinesAreQueued) {
  Link({{"A", {5}}, {"B", {4}}, {"C", {1}}});
  // Jobs row 2 is B's link to schedule 4; an unreadable Scheduled stamp there, like A's unreadable
  // Days, is logged and skipped.
  TDBQuery(R"(UPDATE "Jobs" SET "Scheduled"='soon', "ScheduledRan"='Y' WHERE "ID"=2)").Execute();

  TAppDB::CalculateJobQueue();

  // Only C is queued, at the next 02:00 after noon on 5 March.
  EXPECT_EQ(Queue(), "3|3|1|2024-03-06T02:00:00.000|1|-1|\n");
  auto lines = LoggedLines();
  EXPECT_THAT(lines, Contains(HasSubstr("Error: the Days value 1 ,3 of ScheduleID schedule5 cannot be read")));
  EXPECT_THAT(lines, Contains(HasSubstr("Error: the Scheduled time soon of Job 2;4 cannot be read")));
}

}  // namespace
