// The Schedules and Jobs rows: found and missing rows, the revival of a
// removed link, and the run data of one scheduled backup.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core/AppDB.h"
#include "tests/support/TestDatabase.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Tests the Schedules and Jobs rows through TAppDB: adding, updating, reading and marking deleted,
// the logged misses, and how the run data of one job and schedule pair change. Row returns the
// first column of the first row, or "<no row>", so a check can tell a missing row from empty
// values. JobRow and ScheduleFlags build on it to give a whole row as one "|"-joined string. The
// clock is replaced only where a deletion stamp is checked.
template <typename... Values>
std::string Row(const char* sql, const Values&... values) {
  TDBQuery q(sql, values...);
  return q.Next() ? q.Text(0) : "<no row>";
}

std::string JobRow(int32_t JobID, int32_t ScheduleID) {
  return Row(R"(SELECT "VMID" || '|' || "Rotation" || '|' || "Scheduled" || '|' || "ScheduledRan" || '|' || )"
             R"("lastRun" || '|' || "lastRunStatus" || '|' || "lastRunFinished" || '|' || "Deleted" || '|' || )"
             R"("DeletedDateTime" FROM "Jobs" WHERE "ID"=? AND "ScheduleID"=?)",
             JobID, ScheduleID);
}

std::string ScheduleFlags(int32_t ID) {
  return Row(R"(SELECT "Deleted" || '|' || "DeletedDateTime" FROM "Schedules" WHERE "ID"=?)", ID);
}

// Every date here is in March 2024, given to the millisecond.
TDateTime At(int d, int h, int m, int s, int ms) { return TDateTime::Encode(2024, 3, d, h, m, s, ms); }

using ScheduleRowsTest = DatabaseTest;

TEST_F(ScheduleRowsTest, SchedulesFoundAndMissing) {
  SetClock([] { return At(5, 10, 0, 0, 7); });
  TAppDB::AddSchedule(4, "Nightly", stUndefined);
  TAppDB::AddSchedule(4, "Nightly again", stDate);
  TAppDB::markScheduleDeleted(4);
  EXPECT_EQ(ScheduleFlags(4), "Y|2024-03-05T10:00:00.007");
  // Adding an existing ID only logs; the row, including its Deleted flag, stays as it is.
  TAppDB::AddSchedule(4, "Nightly", stUndefined);
  EXPECT_TRUE(TAppDB::FindScheduleByID(4).Deleted) << "adding a removed schedule leaves it removed";

  TScheduleItem item;
  item.Description = "Nightly at 23:31";
  item.eType = stDayOfMonth;
  item.dDate = TDateTime::Encode(2024, 3, 5);
  // Only the time of day is taken from Time; the date comes from dDate, so Scheduled reads
  // "2024-03-05T23:31:00.250".
  item.Time = TDateTime::Encode(1899, 12, 30, 23, 31, 0, 250);
  item.iRepeatAfter = 2;
  item.iRepeatTimes = 3;
  item.iQuota = 4;
  item.bUnlimited = true;
  item.Days.Include(1);
  item.Days.Include(32);
  item.sTarget = "/media/usb";
  TAppDB::UpdateSchedule(4, item);

  TScheduleRecord row = TAppDB::FindScheduleByID(4);
  EXPECT_EQ(row.ID, 4);
  EXPECT_EQ(row.Description, "Nightly at 23:31");
  EXPECT_EQ(row.ScheduleType, stDayOfMonth);
  EXPECT_EQ(row.Scheduled, "2024-03-05T23:31:00.250");
  EXPECT_EQ(row.RepeatAfter, 2);
  EXPECT_EQ(row.RepeatTimes, 3);
  EXPECT_EQ(row.Quota, 4);
  EXPECT_TRUE(row.Unlimited);
  EXPECT_TRUE(row.Days.Contains(1) && row.Days.Contains(32));
  EXPECT_EQ(row.TargetVolume, "/media/usb");
  EXPECT_FALSE(row.Deleted) << "an update brings a removed schedule back";

  // Updating or marking a missing schedule logs a line and creates no row, as the "<no row>" check
  // below shows.
  TAppDB::UpdateSchedule(8, item);
  TAppDB::markScheduleDeleted(8);
  TScheduleRecord missing = TAppDB::FindScheduleByID(8);
  EXPECT_EQ(missing.ID, -1);
  EXPECT_EQ(missing.ScheduleType, stUndefined);
  EXPECT_EQ(missing.Description, "");
  EXPECT_TRUE(missing.Days.Empty());
  EXPECT_EQ(ScheduleFlags(8), "<no row>");
  EXPECT_THAT(LoggedLines(),
              ElementsAre("The Schedule 4 is already in our database, in AddSchedule.",
                          "The Schedule 4 is already in our database, in AddSchedule.",
                          "The Schedule 8 is not found in our database, updating description.",
                          "The Schedule 8 is not found in our database, could not mark the schedule as deleted.",
                          "The Schedule 8 is not found in our database, FindScheduleByID."));
}

TEST_F(ScheduleRowsTest, TheRunDataOfOneScheduledBackup) {
  TAppDB::AddVMJob(3, 2, 7);
  // Since || with NULL yields NULL in SQLite, a non-empty result shows that a new link stores
  // empty text rather than NULL.
  EXPECT_EQ(JobRow(3, 2), "7|0||N||0||N|");
  TAppDB::UpdateVMJobScheduledDate(3, 2, At(5, 23, 31, 0, 0));
  EXPECT_EQ(JobRow(3, 2), "7|0|2024-03-05T23:31:00.000|N||0||N|");
  TAppDB::UpdateVMJobRotation(3, 2, 4);
  TAppDB::UpdateVMJobBackupStart(3, 2, At(5, 23, 31, 2, 5));
  EXPECT_EQ(JobRow(3, 2), "7|4|2024-03-05T23:31:00.000|Y|2024-03-05T23:31:02.005|0||N|");
  // The end of a run stores its status and finish stamp and leaves the start and the Scheduled
  // stamp unchanged.
  TAppDB::UpdateVMJobBackupEnds(3, 2, At(6, 0, 10, 0, 999), 2);
  EXPECT_EQ(JobRow(3, 2), "7|4|2024-03-05T23:31:00.000|Y|2024-03-05T23:31:02.005|2|2024-03-06T00:10:00.999|N|");
  // The next start clears the end of the run before.
  TAppDB::UpdateVMJobBackupStart(3, 2, At(12, 23, 31, 0, 0));
  EXPECT_EQ(JobRow(3, 2), "7|4|2024-03-05T23:31:00.000|Y|2024-03-12T23:31:00.000|0||N|");

  TVMJobRecord job = TAppDB::VMJobRecordForJobSchedule(3, 2);
  EXPECT_EQ(job.JobID, 3);
  EXPECT_EQ(job.ScheduleID, 2);
  EXPECT_EQ(job.VMID, 7);
  EXPECT_EQ(job.Rotation, 4);
  EXPECT_EQ(job.Scheduled, "2024-03-05T23:31:00.000");
  EXPECT_TRUE(job.ScheduledRan);
  EXPECT_EQ(job.lastRun, "2024-03-12T23:31:00.000");
  EXPECT_EQ(job.lastRunStatus, 0);
  EXPECT_FALSE(job.Deleted);
  EXPECT_THAT(LoggedLines(), IsEmpty());
}

TEST_F(ScheduleRowsTest, ARemovedLinkComesBackWithItsHistory) {
  SetClock([] { return At(9, 8, 7, 6, 5); });
  TAppDB::AddVMJob(3, 2, 7);
  // VMID -1 is stored as given.
  TAppDB::AddVMJob(3, 5, -1);
  TAppDB::UpdateVMJobScheduledDate(3, 2, At(5, 23, 31, 0, 0));
  TAppDB::UpdateVMJobRotation(3, 2, 2);
  TAppDB::UpdateVMJobBackupStart(3, 2, At(5, 23, 31, 0, 1));
  TAppDB::markVMJobDeleted(3, 2);
  EXPECT_EQ(JobRow(3, 2), "7|2|2024-03-05T23:31:00.000|Y|2024-03-05T23:31:00.001|0||Y|2024-03-09T08:07:06.005");
  EXPECT_TRUE(TAppDB::VMJobRecordForJobSchedule(3, 2).Deleted);

  TAppDB::AddVMJob(3, 2, 8);
  // Reviving a deleted link clears Deleted and Scheduled but keeps the old VMID 7 rather than 8,
  // the rotation, the ran flag, the last start and the deletion stamp.
  EXPECT_EQ(JobRow(3, 2), "7|2||Y|2024-03-05T23:31:00.001|0||N|2024-03-09T08:07:06.005");
  // On a live link, adding again only logs that the link exists.
  TAppDB::AddVMJob(3, 2, 8);
  EXPECT_EQ(JobRow(3, 5), "-1|0||N||0||N|") << "a machine without a row is linked as -1";
  EXPECT_THAT(LoggedLines(), ElementsAre("The Job 3;2 is already in our database, AddVMJob."));
}

TEST_F(ScheduleRowsTest, AMissingLinkIsLoggedAndNothingWritten) {
  TAppDB::AddVMJob(1, 1, 1);
  struct Case {
    std::function<void()> call;
    const char* line;
  } cases[] = {
      {[] { TAppDB::UpdateVMJobScheduledDate(9, 1, At(1, 0, 0, 0, 0)); },
       "9;1 is not found in our database, UpdateVMJobScheduleStart."},
      {[] { TAppDB::UpdateVMJobBackupStart(1, 9, At(1, 0, 0, 0, 0)); },
       "1;9 is not found in our database, UpdateVMJobBackupStart."},
      {[] { TAppDB::UpdateVMJobBackupEnds(9, 1, At(1, 0, 0, 0, 0), 1); },
       "9;1 is not found in our database, UpdateVMJob."},
      {[] { TAppDB::UpdateVMJobRotation(1, 9, 3); }, "1;9 is not found in our database, UpdateVMJobRotation."},
      {[] { TAppDB::markVMJobDeleted(9, 1); }, "9;1 is not found in our database, markJobDeleted."},
      {[] { TAppDB::VMJobRecordForJobSchedule(9, 9); }, "9;9 is not found in our database, VMJobRecordForJobSchedule."},
  };
  std::vector<std::string> expected;
  // Each update or read on a missing pair logs exactly one line, in call order.
  for (const auto& c : cases) {
    c.call();
    expected.push_back(std::string("The Job ") + c.line);
  }
  EXPECT_EQ(LoggedLines(), expected);
  EXPECT_EQ(JobRow(1, 1), "1|0||N||0||N|");
  // The failed calls added no rows.
  EXPECT_EQ(Row(R"(SELECT COUNT(*) FROM "Jobs")"), "1");

  // A missing pair returns -1 for each ID, with zero and empty values elsewhere.
  TVMJobRecord missing = TAppDB::VMJobRecordForJobSchedule(1, 2);
  EXPECT_EQ(missing.JobID, -1);
  EXPECT_EQ(missing.ScheduleID, -1);
  EXPECT_EQ(missing.VMID, -1);
  EXPECT_EQ(missing.Rotation, 0);
  EXPECT_EQ(missing.Scheduled, "");
  EXPECT_FALSE(missing.ScheduledRan);
}

}  // namespace
