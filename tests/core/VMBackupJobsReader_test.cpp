// "jobs.ini": the reading rules, the writers with their database rows and the
// job counter, and the search for the schedule of a machine that runs next.
#include "core/VMBackupJobsReader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/AppDB.h"
#include "platform/Files.h"
#include "tests/support/TestDatabase.h"

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

using Jobs = TVMBackupJobsReader;

// Flattens a job list into one line per entry: "JobID|ID|fileName|on/off", then "|key=on/off" for
// each scheduled key in file order. A whole read then compares as one string, and a missing or
// extra entry shows in the diff.
std::string Entries(const TVMBackupJobList& list) {
  std::string text;
  for (const TJobItem& job : list.Job) {
    text += job.JobID + "|" + std::to_string(job.ID) + "|" + job.fileName + "|" + (job.IsSelected ? "on" : "off");
    for (const auto& s : job.Scheduled) text += "|" + s.sScheduleID + (s.bEnabled ? "=on" : "=off");
    text += "\n";
  }
  return text;
}

// Lists every Jobs row in insertion order as "ID;ScheduleID;VMID;Deleted", each followed by a
// space. A test can then check both which rows were written and that later removals only flag
// them.
std::string JobRows() {
  TDBQuery q(R"(SELECT "ID" || ';' || "ScheduleID" || ';' || "VMID" || ';' || "Deleted" FROM "Jobs" ORDER BY rowid)");
  std::string rows;
  while (q.Next()) rows += q.Text(0) + " ";
  return rows;
}

class JobsFileTest : public DatabaseTest {
 protected:
  // The jobs file lives in the install's data folder. WriteFile puts exact bytes there, so tests
  // control CRLF line ends, quotes and spacing.
  std::string Path() const { return install.DataFolder + JobsFileName; }
  void WriteFile(const std::string& text) const { WriteFileBytes(Path(), text); }
};

TEST_F(JobsFileTest, ReadingTakesLowerCaseKeysAndReadsOnOffValues) {
  const std::string vmxA = install.Write("vms/A/A.vmx", "config.version = \"8\"\n");
  // Before any file is written, ReadJobs reports that none exists.
  EXPECT_FALSE(Jobs::ReadJobs().FileExists);

  WriteFile("[jobs]\r\njob1=\"" + vmxA +
            "\"\r\nJob7=/vms/B/B.vmx\r\njob2= /vms/C/C.vmx \r\njobx=/vms/D/D.vmx\r\nother=/vms/E/E.vmx\r\n\r\n"
            "[job1]\r\nIsSelected=yes\r\nschedule5=off\r\nSchedule6=on\r\nschedule2=\"on\"\r\nnotes=x\r\n\r\n"
            "[job2]\r\nIsSelected=1\r\nschedule1=On\r\n");
  TVMBackupJobList list = Jobs::ReadJobs();

  EXPECT_TRUE(list.FileExists);
  EXPECT_EQ(list.Config, Path());
  // Only keys starting with lower-case "job" or "schedule" are read, so Job7, other, Schedule6 and
  // notes vanish. Quotes and surrounding spaces are stripped from values. A suffix that is not a
  // number gives ID -2, as for jobx. IsSelected reads "yes" as on but "1" as off, and a schedule
  // value "On" reads as on. An entry with no section, like jobx, is off and has no keys.
  EXPECT_EQ(Entries(list), "job1|1|" + vmxA +
                               "|on|schedule5=off|schedule2=on\n"
                               "job2|2|/vms/C/C.vmx|off|schedule1=on\n"
                               "jobx|-2|/vms/D/D.vmx|off\n");
  // Each entry's FileExists follows the machine file on disk: vmxA was written, C.vmx never was.
  EXPECT_TRUE(list.Job[0].FileExists);
  EXPECT_FALSE(list.Job[1].FileExists);
}

TEST_F(JobsFileTest, NewEntriesGetNumbersNeverUsedBefore) {
  // The database was made anew, but the file kept its entries.
  WriteFile("[jobs]\r\njob1=/vms/A/A.vmx\r\nJob9=/vms/B/B.vmx\r\n\r\n[job1]\r\nIsSelected=true\r\nschedule1=on\r\n");
  TAppDB::setLastJobID(4);

  // The first new number is 10, one past the larger of the stored counter 4 and the file's highest
  // number 9. This holds even though the Job9 key is not read as an entry.
  Jobs::addVMtoJobList("/vms/C/C.vmx");
  // The path is trimmed before it is compared, so this finds job10 and adds nothing.
  Jobs::addVMtoJobList(" /vms/C/C.vmx");  // listed already
  Jobs::addVMtoJobList("/VMS/C/C.vmx");   // another file on Linux
  // Removing job11 does not hand its number back: D then gets 12, and the counter ends at 12.
  Jobs::removeVMfromJobList("/VMS/C/C.vmx");
  Jobs::addVMtoJobList("/vms/D/D.vmx");

  // New entries come in selected and with no schedule keys.
  EXPECT_EQ(Entries(Jobs::ReadJobs()),
            "job1|1|/vms/A/A.vmx|on|schedule1=on\n"
            "job10|10|/vms/C/C.vmx|on\n"
            "job12|12|/vms/D/D.vmx|on\n");
  EXPECT_EQ(TAppDB::readLastJobID(), 12);
}

TEST_F(JobsFileTest, SchedulesOfAMachineChangeTheFileAndTheirRows) {
  // Only A.vmx gets a machine row; it shows as VMID 1 in the rows below, while B.vmx has none.
  TAppDB::AddVirtualMachine("56 4d", "/vms/A/A.vmx", "A", false, false);
  WriteFile("[jobs]\r\njob3=/vms/A/A.vmx\r\njob4=/vms/B/B.vmx\r\njob5=/vms/A/A.vmx\r\n\r\n"
            "[job3]\r\nIsSelected=true\r\n\r\n[job4]\r\nIsSelected=true\r\n\r\n[job5]\r\nIsSelected=true\r\n");

  Jobs::addScheduletoVM("/vms/A/A.vmx", "schedule2");  // the last entry of the machine
  Jobs::addScheduletoVM("/vms/B/B.vmx", "schedule2");  // no machine row: VMID -1
  Jobs::addScheduletoVM("/vms/A/A.vmx", "scheduleX");  // no schedule number: no row
  Jobs::addScheduletoVM("/vms/Z/Z.vmx", "schedule2");  // not listed
  // Adding and then removing schedule7 takes the key out of the file. Its row stays, flagged
  // Deleted "Y".
  Jobs::addScheduletoVM("/vms/A/A.vmx", "schedule7");
  Jobs::removeSchedulefromVM("/vms/A/A.vmx", "schedule7");
  // The entry key is matched regardless of case, so "JOB4" turns job4 off.
  Jobs::changeJobState("JOB4", false);
  // A key with no entry creates nothing; the check below confirms no job9 appears in the file.
  Jobs::changeJobState("job9", true);

  EXPECT_EQ(Entries(Jobs::ReadJobs()),
            "job3|3|/vms/A/A.vmx|on\n"
            "job4|4|/vms/B/B.vmx|off|schedule2=on\n"
            "job5|5|/vms/A/A.vmx|on|schedule2=on|scheduleX=on\n");
  // Rows appear in insertion order: schedule2 on job5 with VMID 1, schedule2 on job4 with -1, then
  // the deleted schedule7. scheduleX made no row.
  EXPECT_EQ(JobRows(), "5;2;1;N 4;2;-1;N 5;7;1;Y ");
  EXPECT_THAT(TTestInstall::Read(Path()), Not(HasSubstr("job9")));

  // Only the last entry for the path, job5, goes, along with its section; job3 for the same path
  // stays.
  Jobs::removeVMfromJobList("/vms/A/A.vmx");
  EXPECT_EQ(Entries(Jobs::ReadJobs()),
            "job3|3|/vms/A/A.vmx|on\n"
            "job4|4|/vms/B/B.vmx|off|schedule2=on\n");
  EXPECT_THAT(TTestInstall::Read(Path()), Not(HasSubstr("[job5]")));
  // Removing an entry leaves the Jobs rows untouched.
  EXPECT_EQ(JobRows(), "5;2;1;N 4;2;-1;N 5;7;1;Y ");
}

// The search for the schedule that runs next, on Tuesday 2024-03-05 12:00.
class NextScheduleTest : public DatabaseTest {
 protected:
  // Every test here sees the same fixed moment, set after the base fixture's own setup.
  void SetUp() override {
    DatabaseTest::SetUp();
    SetClock([] { return TDateTime::Encode(2024, 3, 5, 12, 0); });
  }

  // Builds one schedule whose ID and "scheduleN" key agree. The single day goes into Days, the
  // start date is 1 March, and Time is a pure time of day on the zero date 1899-12-30.
  static TScheduleItem Schedule(int32_t ID, TScheduleType eType, int day, int hour, int minute) {
    TScheduleItem item;
    item.ScheduleID = "schedule" + std::to_string(ID);
    item.ID = ID;
    item.eType = eType;
    item.Days.Include(day);
    item.dDate = TDateTime::Encode(2024, 3, 1);
    item.Time = TDateTime::Encode(1899, 12, 30, hour, minute);
    return item;
  }

  // Each key goes in with its enabled flag false, yet the searches below still pick these keys, so
  // that flag does not decide whether a key counts.
  static TJobItem Entry(int32_t ID, const std::string& vmx, std::initializer_list<const char*> keys) {
    TJobItem job;
    job.ID = ID;
    job.JobID = "job" + std::to_string(ID);
    job.fileName = vmx;
    for (const char* key : keys) job.Scheduled.push_back({key, false});
    return job;
  }

  // AddVMJob makes the row, then Scheduled and ScheduledRan are overwritten directly. This lets a
  // test plant any text, readable or not.
  static void SetRun(int32_t JobID, int32_t ScheduleID, const std::string& scheduled, const char* ran) {
    TAppDB::AddVMJob(JobID, ScheduleID, 1);
    TDBQuery(R"(UPDATE "Jobs" SET "Scheduled"=?, "ScheduledRan"=? WHERE "ID"=? AND "ScheduleID"=?)", scheduled, ran,
             JobID, ScheduleID)
        .Execute();
  }

  // Reduces the result to "JobID;ScheduleID"; when nothing is found this reads "0;-1".
  std::string Next(const std::string& vmx) const {
    TWQJobScheduleItem found = Jobs::NextJobScheduleItemForVM(jobs, schedules, vmx);
    return std::to_string(found.JobID) + ";" + std::to_string(found.ScheduleItem.ID);
  }

  TScheduleList schedules;
  TJobList jobs;
};

TEST_F(NextScheduleTest, TheEarliestRunAmongAllEntriesOfTheMachineWins) {
  TScheduleItem weekly = Schedule(3, stDate, 0, 10, 0);  // every 7 days from 1 March 10:00
  weekly.iRepeatAfter = 7;
  weekly.bUnlimited = true;
  schedules = {Schedule(1, stDayOfWeek, 7, 23, 31),   // Sunday 10 March 23:31
               Schedule(2, stDayOfMonth, 32, 14, 29),  // 31 March 14:29
               weekly,                                 // Friday 8 March 10:00
               Schedule(4, stDayOfWeek, 7, 23, 31),   // the same moment as schedule1
               Schedule(6, stDate, 0, 10, 0),          // once, on 1 March
               Schedule(7, stDayOfWeek, 3, 1, 0)};     // Wednesday 6 March 01:00
  // /vms/a.vmx differs from A only in case and counts as another machine. Its Wednesday 6 March
  // run would beat every result for A, which shows the path match is case-sensitive.
  jobs = {Entry(1, "/vms/A.vmx", {"schedule9", "schedule2", "schedule1", "schedule4"}),
          Entry(2, "/vms/A.vmx", {"schedule3"}),
          Entry(3, "/vms/B.vmx", {"schedule4", "schedule1"}),
          Entry(4, "/vms/C.vmx", {"schedule6", "schedule9"}),
          Entry(5, "/vms/a.vmx", {"schedule7"})};  // another machine

  // For A, schedule9 is not in the list and is passed over. Of 31 March, 10 March and 8 March, the
  // weekly schedule3 on entry 2 is earliest.
  EXPECT_EQ(Next("/vms/A.vmx"), "2;3");
  EXPECT_EQ(Next("/vms/B.vmx"), "3;4") << "of two equal moments the first key wins";
  EXPECT_EQ(Next("/vms/C.vmx"), "0;-1") << "no schedule runs again";
  // An empty path matches no entry.
  EXPECT_EQ(Next(""), "0;-1");

  // Once the queued run has started, the next counts on from it.
  SetRun(2, 3, "2024-03-13T10:00:00.000", "Y");
  // With ScheduledRan "Y" the weekly schedule counts on from 13 March to 20 March. That is later
  // than schedule1's 10 March, so entry 1 wins.
  EXPECT_EQ(Next("/vms/A.vmx"), "1;1");
  SetRun(2, 3, "2024-03-13T10:00:00.000", "N");
  // With "N" the row's time is not used, and 8 March is back.
  EXPECT_EQ(Next("/vms/A.vmx"), "2;3");

  // A row that cannot be read passes over its schedule only.
  SetRun(2, 3, "next Friday", "Y");
  // The unreadable time drops only schedule3 and is logged; the search still returns schedule1
  // rather than failing.
  EXPECT_EQ(Next("/vms/A.vmx"), "1;1");
  EXPECT_THAT(LoggedLines(), Contains(HasSubstr("Error: the Scheduled time next Friday of Job 2;3 cannot be read")));
}

TEST_F(NextScheduleTest, TheNextRunOfAMachineCountsFromEachScheduleItself) {
  WriteFileBytes(install.DataFolder + SchedulesFileName,
                 "[schedules]\r\nschedule3=Weekly from March\r\n\r\n"
                 "[schedule3]\r\nUnlimited=true\r\nType=Date\r\nDays=\r\nTime=10:00:00\r\nDate=2024-03-01\r\n"
                 "RepeatAfter=7\r\nRepeatTimes=0\r\nQuota=2\r\nTarget=\r\n");
  WriteFileBytes(install.DataFolder + JobsFileName,
                 "[jobs]\r\njob2=/vms/A.vmx\r\n\r\n[job2]\r\nIsSelected=true\r\nschedule3=on\r\n");
  SetRun(2, 3, "2024-03-13T10:00:00.000", "Y");

  // NextJobDateTimeForVmx reads both files itself, and the planted 13 March row does not move its
  // answer from 8 March.
  EXPECT_EQ(FormatDateTimeStamp(Jobs::NextJobDateTimeForVmx("/vms/A.vmx")), "2024-03-08T10:00:00.000");
  // A machine with no entry gets the never moment, 1 January 3000.
  EXPECT_EQ(FormatDateTimeStamp(Jobs::NextJobDateTimeForVmx("/vms/B.vmx")), "3000-01-01T00:00:00.000");
}

}  // namespace
