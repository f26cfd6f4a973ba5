// The work queue: adding requests, and the walk that picks the row to run,
// with a fake clock, sleeper and host uptime.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/AppDB.h"
#include "core/StartupChecks.h"
#include "tests/support/TestDatabase.h"

using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Tests the TAppDB work queue on a test database: AddVMJobToQueue writes rows and marks archives,
// HasJobQueued walks the due rows and returns the ID to run or -1, and the row readers and
// deleters log the IDs they cannot find. The fixture fixes the clock at noon on 10 March 2024,
// records each requested sleep instead of waiting, can run a hook during that sleep, and reads the
// uptime from a member. Each check compares the whole queue, the new log lines and the sleeps, so
// any extra row, line or sleep fails it.
const std::string kVmx = "/vms/Win10/Win10.vmx";

TDateTime QueueNow() { return TDateTime::Encode(2024, 3, 10, 12, 0, 0, 0); }

// The stamp of a row due ms before now (after it when negative).
std::string Ago(int64_t ms) { return FormatDateTimeStamp(TDateTime::FromMilliseconds(QueueNow().Milliseconds() - ms)); }

// Joins the first column of each result row with ";" and gives "" when there are no rows, so a
// table can be compared as one string; IDs 3 and 7 give "3;7".
std::string Text(const char* sql) {
  TDBQuery q(sql);
  std::string rows;
  while (q.Next()) rows += (rows.empty() ? "" : ";") + q.Text(0);
  return rows;
}

// Puts the row ID in place of each '#' in an expected line, so "delete task #" with ID 4 becomes
// "delete task 4"; the search restarts from the front and still ends, because digits contain no
// '#'.
std::string WithID(std::string line, int32_t ID) {
  for (size_t at = line.find('#'); at != std::string::npos; at = line.find('#'))
    line.replace(at, 1, std::to_string(ID));
  return line;
}

class QueueTest : public DatabaseTest {
 protected:
  void SetUp() override {
    DatabaseTest::SetUp();
    SetClock(QueueNow);
    // The sleep is only recorded, and duringSleep runs at that moment so a test can change the
    // database while the walk waits.
    SetSleeper([this](int64_t ms) {
      sleeps.push_back(ms);
      if (duringSleep) duringSleep();
    });
    // The cases treat this value as minutes since the host started; the default of 100 is well
    // past the window in which late backups are delayed.
    SetQueueUptimeSource([this] { return uptime; });
    TAppDB::AddVirtualMachine("56 4d 12", kVmx, "Win10", false, false);
    // Skips the lines that setup logged, so NewLines returns only the lines a test causes.
    seenLines = LoggedLines().size();
  }

  int32_t Insert(int32_t jobType, const std::string& dateTime) {
    // Backups and on-demand backups get ArchiveID -1 and every other type gets 5, which is the
    // same split the expected Log row uses.
    int32_t archive = jobType == jtBackup || jobType == jtOnDemand ? -1 : 5;
    TDBQuery q(R"(INSERT INTO "WorkQueue" ("DateTime", "JobType", "VMID", "ArchiveID") VALUES (?, ?, 1, ?))", dateTime,
               jobType, archive);
    q.Execute();
    return int32_t(q.LastInsertRowID());
  }

  // The log lines written since the last call.
  std::vector<std::string> NewLines() {
    auto lines = LoggedLines();
    std::vector<std::string> fresh(lines.begin() + std::ptrdiff_t(seenLines), lines.end());
    seenLines = lines.size();
    return fresh;
  }

  std::vector<int64_t> sleeps;
  std::function<void()> duringSleep;
  int32_t uptime = 100;
  size_t seenLines = 0;
};

constexpr int64_t D = MSecsPerDay, H = MSecsPerHour, M = MSecsPerMinute;

TEST_F(QueueTest, TheWalkDecidesByTypeAgeUptimeSkippingAndTheBackupSwitch) {
  // Taken means the ID is returned and the row stays; Dropped means -1 and the row is deleted;
  // Kept means -1, the row is untouched and nothing is logged.
  enum TOutcome { Taken, Dropped, Kept };
  const char* taken = "Processing jobqueue found ";
  const char* delay = "Processing jobqueue found > 3 hours old Backup task - will delay task # by 90 seconds.";
  const char* skipped = "Skipping backup due to setting SkipMissedJobs.";
  // The cases pin each limit: a restore is dropped at 3 days late but taken an hour earlier, and a
  // scheduled backup is dropped at 32 days. A backup at least 4 hours late waits once for 90000
  // ms, but only while uptime is under 10; 4 h minus 1 ms at uptime 0 does not wait. With
  // SkipMissedJobs, a row 8 hours late is dropped and one 7:59 late is taken. With backups off,
  // only scheduled backups are dropped.
  struct Case {
    const char* name;
    int32_t jobType;
    std::string dateTime;
    int32_t uptime;
    bool skipMissed;
    bool enabled;
    // Kept covers rows not strictly before now, JobType 0 rows whatever their date, JobType 8
    // within 2 days, and exactly 1999-09-09T00:00:00.000 even with skipping on; one millisecond
    // later, that stamp is dropped as older than 2 days.
    TOutcome outcome;
    std::vector<std::string> lines;
    std::vector<int64_t> sleeps = {};
  } cases[] = {
      {"restore 2 days 23 hours late", jtRestore, Ago(3 * D - H), 100, false, true, Taken,
       {std::string(taken) + "Restore task for #"}},
      {"restore 3 days late", jtRestore, Ago(3 * D), 100, false, true, Dropped,
       {"Processing jobqueue found > 2 days old Restore task - will delete task #"}},
      {"zip just due", jtZip, Ago(1), 100, false, false, Taken, {std::string(taken) + "Zip task for #"}},
      {"backup 31 days 23 hours late", jtBackup, Ago(32 * D - H), 100, false, true, Taken,
       {std::string(taken) + "Backup task for #"}},
      {"backup 32 days late", jtBackup, Ago(32 * D), 100, false, true, Dropped,
       {"Processing jobqueue found > 31 days old Backup task - will delete task #"}},
      {"backup 5 hours late, 4 minutes after the start", jtBackup, Ago(5 * H), 4, false, true, Taken,
       {delay, std::string(taken) + "Backup task for #"}, {90000}},
      {"backup 4 hours late, 6 minutes after the start", jtBackup, Ago(4 * H), 6, false, true, Taken,
       {delay, std::string(taken) + "Backup task for #"}, {90000}},
      {"backup 5 hours late, 10 minutes after the start", jtBackup, Ago(5 * H), 10, false, true, Taken,
       {std::string(taken) + "Backup task for #"}},
      {"backup 3:59:59.999 late, at the start", jtBackup, Ago(4 * H - 1), 0, false, true, Taken,
       {std::string(taken) + "Backup task for #"}},
      {"on-demand backup 5 hours late, at the start", jtOnDemand, Ago(5 * H), 0, false, true, Taken,
       {std::string(taken) + "Backup task for #"}},
      {"skipping: backup 8 hours late", jtBackup, Ago(8 * H), 100, true, true, Dropped,
       {skipped, "SkipMissedJobs is set Backup task - will delete task #"}},
      {"skipping: backup 7:59 late", jtBackup, Ago(8 * H - M), 100, true, true, Taken,
       {std::string(taken) + "Backup task for #"}},
      {"skipping: restore 8 hours late", jtRestore, Ago(8 * H), 100, true, true, Dropped,
       {skipped, "SkipMissedJobs is set Restore task - will delete task #"}},
      {"skipping after the delay", jtBackup, Ago(9 * H), 2, true, true, Dropped,
       {delay, skipped, "SkipMissedJobs is set Backup task - will delete task #"}, {90000}},
      {"backups off: scheduled backup", jtBackup, Ago(H), 100, false, false, Dropped,
       {"Processing jobqueue found old backup task - will delete task #"}},
      {"backups off: on-demand backup", jtOnDemand, Ago(H), 100, false, false, Taken,
       {std::string(taken) + "Backup task for #"}},
      {"due in 1 ms", jtRestore, Ago(-1), 0, true, true, Kept, {}},
      {"due exactly now", jtDelete, Ago(0), 0, true, true, Kept, {}},
      {"JobType 0, 40 days old", jtUndefined, Ago(40 * D), 0, true, true, Kept, {}},
      {"JobType 0 with a broken date", jtUndefined, "garbage", 0, true, true, Kept, {}},
      {"dated 1999-09-09 00:00:00.000", jtDelete, "1999-09-09T00:00:00.000", 0, true, true, Kept, {}},
      {"dated 1999-09-09 00:00:00.001", jtDelete, "1999-09-09T00:00:00.001", 0, false, true, Dropped,
       {"Processing jobqueue found > 2 days old Delete task - will delete task #"}},
      {"JobType 8 just due", 8, Ago(H), 0, false, true, Kept, {}},
      {"JobType 8, 3 days old", 8, Ago(3 * D), 0, false, true, Dropped,
       {"Processing jobqueue found > 2 days old  task - will delete task #"}},
      {"a date that does not exist", jtRestore, "2024-02-30T10:00:00.000", 0, false, true, Dropped,
       {"Processing jobqueue found invalid date \"2024-02-30T10:00:00.000\" - will delete task #"}},
  };

  // Each case starts with an empty queue and Log table, no sleeps, and its own uptime and skip
  // setting, so a single row is judged alone.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TDBQuery(R"(DELETE FROM "WorkQueue")").Execute();
    TDBQuery(R"(DELETE FROM "Log")").Execute();
    sleeps.clear();
    uptime = c.uptime;
    EnvironmentSettings.brevane_SkipMissedJobs = c.skipMissed;
    int32_t ID = Insert(c.jobType, c.dateTime);

    EXPECT_EQ(TAppDB::HasJobQueued(c.enabled), c.outcome == Taken ? ID : -1);
    // This check tells Dropped from Kept, since both return -1.
    EXPECT_EQ(Text(R"(SELECT "ID" FROM "WorkQueue")"), c.outcome == Dropped ? "" : std::to_string(ID))
        << "the walk deletes only what it drops";
    std::vector<std::string> lines;
    for (const auto& line : c.lines) lines.push_back(WithID(line, ID));
    EXPECT_EQ(NewLines(), lines);
    EXPECT_EQ(sleeps, c.sleeps);
    // Only a SkipMissedJobs drop writes a Log row: VMID 1, Process 1, Status 12, Level 0, the
    // row's ArchiveID and the skip message.
    bool skipRow = std::find(c.lines.begin(), c.lines.end(), skipped) != c.lines.end();
    EXPECT_EQ(Text(R"(SELECT "VMID" || '|' || "Process" || '|' || "Status" || '|' || "Level" || '|' || )"
                   R"("ArchiveID" || '|' || "Description" FROM "Log")"),
              skipRow ? "1|1|12|0|" + std::to_string(c.jobType == jtBackup ? -1 : 5) + "|" + skipped : "");
  }
}

TEST_F(QueueTest, TheFirstDueRowWinsAndDroppedRowsGoAfterTheWalk) {
  int32_t oldDelete = Insert(jtDelete, Ago(5 * D));
  int32_t lateBackup = Insert(jtBackup, Ago(5 * H));
  int32_t oldRestore = Insert(jtRestore, Ago(4 * D));
  int32_t onDemand = Insert(jtOnDemand, Ago(H));
  int32_t sameTime = Insert(jtZip, Ago(H));
  // Uptime 3 delays the 5-hour backup. The walk visits the oldest due rows first: it drops the
  // Delete and then the Restore row, delays the backup, takes it and stops, which leaves onDemand
  // and sameTime untouched.
  uptime = 3;

  // Meanwhile the desktop removes one row and adds another: the walk holds no
  // lock while it waits, and deletes its drop list only after the walk.
  int32_t added = -1;
  duringSleep = [&] {
    TDBConnection desktop(DatabasePath());
    // Waits at most 200 ms for a lock, so these writes succeed only if the walk holds no lock
    // while it sleeps.
    sqlite3_busy_timeout(desktop.Handle(), 200);
    TDBQuery(desktop, R"(DELETE FROM "WorkQueue" WHERE "ID"=?)", oldDelete).Execute();
    // A JobType 2 row due an hour from now, so no later call takes it.
    TDBQuery insert(desktop, R"(INSERT INTO "WorkQueue" ("DateTime", "JobType", "VMID") VALUES (?, 2, 1))", Ago(-H));
    insert.Execute();
    added = int32_t(insert.LastInsertRowID());
    // The original five rows, minus oldDelete, plus the new one: oldRestore is still present
    // because the drop list is deleted only after the walk.
    EXPECT_EQ(Text(R"(SELECT COUNT(*) FROM "WorkQueue")"), "5");
  };
  EXPECT_EQ(TAppDB::HasJobQueued(true), lateBackup);
  EXPECT_EQ(sleeps, std::vector<int64_t>{90000});
  // The last line shows the deferred delete: oldDelete is already gone, so deleting it only logs,
  // while oldRestore is removed silently.
  EXPECT_EQ(NewLines(),
            (std::vector<std::string>{
                WithID("Processing jobqueue found > 2 days old Delete task - will delete task #", oldDelete),
                WithID("Processing jobqueue found > 2 days old Restore task - will delete task #", oldRestore),
                WithID("Processing jobqueue found > 3 hours old Backup task - will delay task # by 90 seconds.",
                       lateBackup),
                WithID("Processing jobqueue found Backup task for #", lateBackup),
                WithID("Unable to delete record as could not find ID for # in DeleteWorkQueueRecordByID", oldDelete),
            }));
  EXPECT_EQ(Text(R"(SELECT "ID" FROM "WorkQueue" ORDER BY "ID")"),
            std::to_string(lateBackup) + ";" + std::to_string(onDemand) + ";" + std::to_string(sameTime) + ";" +
                std::to_string(added));

  // The worker deletes the row it takes; the next call takes the next row,
  // and of two rows due at the same moment the older one.
  duringSleep = nullptr;
  TAppDB::DeleteWorkQueueRecordByID(lateBackup);
  // onDemand and sameTime are due at the same instant; onDemand has the lower ID and is taken
  // first.
  EXPECT_EQ(TAppDB::HasJobQueued(true), onDemand);
  TAppDB::DeleteWorkQueueRecordByID(onDemand);
  EXPECT_EQ(TAppDB::HasJobQueued(true), sameTime);
  TAppDB::DeleteWorkQueueRecordByID(sameTime);
  EXPECT_EQ(TAppDB::HasJobQueued(true), -1);
}

TEST_F(QueueTest, AddingRequests) {
  // Archive 1 of VMID 1. Each case resets it to Status 1 with empty Info, and an archive job sets
  // Status 11, which StatusRecordByID reports as "Queued", with a job description in Info.
  TDBQuery(R"(INSERT INTO "BackupArchive" ("VMID", "Status") VALUES (1, 1))").Execute();
  const int32_t A = 1;
  const TDateTime start = TDateTime::Encode(2024, 3, 10, 12, 0, 0, 123);
  const std::string adding = "Adding Job 4 to queue for Archive ";
  // Backups keep JobID and ScheduleID with ArchiveID -1; the other types store 0 and 0 with the
  // archive ID, and only backups, on-demand backups and restores keep the target, spaces included.
  const std::string columns = R"(SELECT "DateTime" || '|' || "JobType" || '|' || "VMID" || '|' || "JobID" || '|' || )"
                              R"("ScheduleID" || '|' || "ArchiveID" || '|' || "TargetPath" FROM "WorkQueue")";
  struct Case {
    int32_t jobType;
    int32_t archiveID;
    std::string vmx;
    std::vector<std::string> lines;
    std::string row;
    std::string archive;
  } cases[] = {
      {jtBackup, A, kVmx, {"Scheduled Job 4 for backup."}, "1|1|4|2|-1| /media/usb ", "1|"},
      {jtOnDemand, A, kVmx, {"Scheduled Job 4 for on Demand Backup."}, "2|1|0|0|-1| /media/usb ", "1|"},
      {jtRestore, A, kVmx, {"Scheduled Job 4 for restoring to /media/usb"}, "3|1|0|0|1| /media/usb ",
       "11|Restore job."},
      {jtDelete, A, kVmx, {"Scheduled Job 4 for deletion."}, "4|1|0|0|1|", "11|Delete job."},
      {jtRestoreRunning, A, kVmx, {"Scheduled Job 4 for restoring to /media/usb"}, "5|1|0|0|1| /media/usb ",
       "11|Restore job."},
      {jtZip, A, kVmx, {"Scheduled Job 4 for zipping."}, "6|1|0|0|1|", "11|Zip job."},
      {jtUnZip, A, kVmx, {"Scheduled Job 4 for unzipping."}, "7|1|0|0|1|", "11|Unzip job."},
      {jtUndefined, A, kVmx, {}, "", "1|"},
      {8, A, kVmx, {}, "", "1|"},
      {jtRestore, 0, kVmx,
       {"Scheduled Job 4 for restoring to /media/usb",
        "The VM \"" + kVmx + "\" cannot be restored as an archiveID is missing, AddVMToQueue."},
       "", "1|"},
      {jtDelete, 0, kVmx,
       {"Scheduled Job 4 for deletion.",
        "The VM \"" + kVmx + "\" cannot be deleted as an archiveID is missing, AddVMToQueue."},
       "", "1|"},
      {jtZip, 0, kVmx,
       {"Scheduled Job 4 for zipping.",
        "The VM \"" + kVmx + "\" cannot be zipped as an archiveID is missing, AddVMToQueue."},
       "", "1|"},
      {jtUnZip, 0, kVmx,
       {"Scheduled Job 4 for unzipping.",
        "The VM \"" + kVmx + "\" cannot be unzipped as an archiveID is missing, AddVMToQueue."},
       "", "1|"},
      // No row, so the archive does not show "Queued" for ever.
      {jtRestore, A, "/vms/Gone/Gone.vmx",
       {"The VM \"/vms/Gone/Gone.vmx\" is not found in our database, AddVMToQueue."}, "", "1|"},
  };
  // An archive job with ArchiveID 0, JobType 0 or 8, or an unknown .vmx leaves no row and the
  // archive unchanged; the .vmx check comes before the "Scheduled" line and the archive check
  // after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.jobType) + " " + std::to_string(c.archiveID) + " " + c.vmx);
    TDBQuery(R"(DELETE FROM "WorkQueue")").Execute();
    TDBQuery(R"(UPDATE "BackupArchive" SET "Status"=1, "Info"='')").Execute();
    TAppDB::AddVMJobToQueue(c.vmx, 4, c.archiveID, 2, " /media/usb ", TJobType(c.jobType), start);
    std::vector<std::string> lines{adding + std::to_string(c.archiveID) + " for " + c.vmx};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(NewLines(), lines);
    EXPECT_EQ(Text(columns.c_str()), c.row.empty() ? "" : "2024-03-10T12:00:00.123|" + c.row);
    EXPECT_EQ(Text(R"(SELECT "Status" || '|' || "Info" FROM "BackupArchive")"), c.archive);
  }
}

TEST_F(QueueTest, FindingReadingAndDeletingRows) {
  const TDateTime start = TDateTime::Encode(2024, 3, 10, 23, 31, 0, 0);
  TAppDB::AddVMJobToQueue(kVmx, 4, 0, 2, "/media/usb", jtBackup, start);
  NewLines();
  int32_t ID = TAppDB::FindVMJobinWorkQueue(1, 4, 2, jtBackup, start);
  EXPECT_GT(ID, 0);
  // A lookup needs VMID, JobID, ScheduleID, type and stamp all to match; one millisecond later,
  // another type or another schedule misses and logs one line.
  EXPECT_EQ(TAppDB::FindVMJobinWorkQueue(1, 4, 2, jtBackup, IncMilliSecond(start)), -1);
  EXPECT_EQ(TAppDB::FindVMJobinWorkQueue(1, 4, 2, jtOnDemand, start), -1);
  EXPECT_EQ(TAppDB::FindVMJobinWorkQueue(1, 4, 3, jtBackup, start), -1);
  EXPECT_THAT(NewLines(), ElementsAre("The VM 1 is not found in our work queue, adding.",
                                      "The VM 1 is not found in our work queue, adding.",
                                      "The VM 1 is not found in our work queue, adding."));

  TWorkQueueRecord row = TAppDB::WorkQueueRecordForID(ID);
  EXPECT_EQ(row.ID, ID);
  EXPECT_EQ(row.ScheduledDateTime, "2024-03-10T23:31:00.000");
  EXPECT_EQ(row.JobType, jtBackup);
  EXPECT_EQ(row.VMID, 1);
  EXPECT_EQ(row.JobID, 4);
  EXPECT_EQ(row.ScheduleID, 2);
  EXPECT_EQ(row.ArchiveID, -1);
  EXPECT_EQ(row.sTargetPath, "/media/usb");
  EXPECT_THAT(NewLines(), IsEmpty());

  TAppDB::DeleteWorkQueueRecordByID(ID);
  // The second delete finds nothing and only logs it.
  TAppDB::DeleteWorkQueueRecordByID(ID);
  TWorkQueueRecord missing = TAppDB::WorkQueueRecordForID(ID);
  EXPECT_EQ(missing.ID, -1);
  EXPECT_EQ(missing.ScheduledDateTime, "");
  EXPECT_EQ(missing.JobType, jtUndefined);
  EXPECT_EQ(missing.VMID, 0);
  EXPECT_EQ(missing.ArchiveID, 0);

  // Status 11 is "Queued"; 12 exists, and 13 is missing and comes back with ID -1 and a logged
  // line.
  EXPECT_EQ(TAppDB::StatusRecordByID(11).Description, "Queued");
  EXPECT_EQ(TAppDB::StatusRecordByID(12).ID, 12);
  TBackupStatusRecord none = TAppDB::StatusRecordByID(13);
  EXPECT_EQ(none.ID, -1);
  EXPECT_EQ(none.Description, "");
  const std::string n = std::to_string(ID);
  EXPECT_THAT(NewLines(), ElementsAre("Unable to delete record as could not find ID for " + n +
                                          " in DeleteWorkQueueRecordByID",
                                      "Unable to find ID for " + n + " in WorkQueueRecordForID",
                                      "Unable to find ID for 13 in StatusRecordByID"));
}

}  // namespace
