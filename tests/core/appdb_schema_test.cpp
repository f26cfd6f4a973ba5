// The application database file: opening it, its schema at each version, the
// upgrade to version 7, the clean-up, and sharing it with a second writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <map>
#include <thread>

#include "core/AppDB.h"
#include "core/MessageHook.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"
#include "platform/Exceptions.h"
#include "platform/Files.h"
#include "tests/support/TestDatabase.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Runs a query without parameters and collects column 0 of every row as text, in the order the
// query returns them; a query with no rows gives an empty vector.
std::vector<std::string> Column(const char* sql) {
  std::vector<std::string> values;
  TDBQuery q(sql);
  while (q.Next()) values.push_back(q.Text(0));
  return values;
}

std::vector<std::string> ColumnsOf(const std::string& table) {
  std::vector<std::string> names;
  TDBQuery q(R"(SELECT "name" FROM pragma_table_info(?) ORDER BY "cid")", table);
  while (q.Next()) names.push_back(q.Text(0));
  return names;
}

// Builds the log expected after upgrading from version `from`: a start line and a done line for
// each step up to 7, then the final version line. From 5 this gives five lines: "from version 5 to
// 6", done, "from version 6 to 7", done, "Database version is 7".
std::vector<std::string> UpgradeLines(int from) {
  std::vector<std::string> lines;
  for (int v = from; v < 7; ++v) {
    lines.push_back("Update Database from version " + std::to_string(v) + " to " + std::to_string(v + 1));
    lines.push_back("Update Database done.");
  }
  lines.push_back("Database version is 7");
  return lines;
}

class SchemaTest : public InstallTest {
 protected:
  void SetUp() override {
    // The install is set up as the worker program before the database object is initialised; each
    // test then connects for itself.
    install.UseAsProgram("brevaneWorker");
    TAppDB::initSQLDatabaseObject();
  }
  // Disconnecting here gives each test a fresh start. ConnectionSettingsAndDisconnect shows that a
  // second disconnect does not throw, so this also runs safely after tests that have already
  // disconnected.
  void TearDown() override { TAppDB::disconnectSQLDatabase(); }
  std::string Path() const { return install.DataFolder + "zefa.db"; }
  // Writes a database at the given schema version and then connects. A test that must alter the
  // file before the program opens it calls MakeTestDatabase itself instead.
  void Connect(int version) {
    MakeTestDatabase(Path(), version);
    TAppDB::connectToSQLDatabase();
  }
};

}  // namespace

// The database file shipped with the build must open at version 1. It must already hold the six
// status codes, the eight process codes and the WorkQueue_Order index.
TEST_F(SchemaTest, TheBuiltTemplateIsVersionOneWithItsCodeRows) {
  std::string built = BuiltProgram("Library/zefa.db");
  ASSERT_TRUE(FileExists(built)) << built;
  std::filesystem::copy_file(built, Path());
  TAppDB::connectToSQLDatabase();
  EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 1);
  EXPECT_THAT(Column(R"(SELECT "ID" FROM "BackupStatus" ORDER BY "ID")"), ElementsAre("1", "2", "3", "4", "5", "6"));
  EXPECT_THAT(Column(R"(SELECT "ID" FROM "BackupProcess" ORDER BY "ID")"),
              ElementsAre("1", "2", "3", "4", "5", "6", "7", "8"));
  EXPECT_THAT(Column(R"(SELECT "name" FROM pragma_index_list('WorkQueue'))"), testing::Contains("WorkQueue_Order"));
}

TEST_F(SchemaTest, UpgradeFromEachVersionRunsTheRemainingStepsWithTheirLogLines) {
  // Every starting version from 1 to 6 is tried in turn. The file and the system log are deleted
  // first, so LoggedLines shows only the lines from this pass.
  for (int from = 1; from <= 6; ++from) {
    SCOPED_TRACE(from);
    DeleteFile(Path());
    DeleteFile(SystemLogFolder + SystemLogFile);
    Connect(from);
    ASSERT_EQ(TAppDB::SQLDatabaseVersion(), from);
    // The caller passes the starting version in. The upgrade must then run exactly the remaining
    // steps, each logging a start line and a done line.
    TAppDB::UpdateSQLDatabase(from);
    EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 7);
    EXPECT_THAT(LoggedLines(), ElementsAreArray(UpgradeLines(from)));
    // Disconnects before the next pass deletes the file.
    TAppDB::disconnectSQLDatabase();
  }
}

TEST_F(SchemaTest, VersionSevenHasEveryTableAndColumnWithDefaults) {
  // The two rows below are written at version 1, before the upgrade adds its columns. Their later
  // reads check the defaults of those added columns.
  Connect(1);
  // Rows written at version 1 must read sensible values in the columns that
  // later versions add.
  TDBQuery(R"(INSERT INTO "BackupArchive" ("VMID") VALUES (1))").Execute();
  TDBQuery(R"(INSERT INTO "VirtualMachines" ("Vmx") VALUES ('/vm/a.vmx'))").Execute();
  TAppDB::UpdateSQLDatabase(1);

  // The full version-7 schema. Each column list is in declaration order, and the map's keys also
  // serve as the complete set of tables.
  const std::map<std::string, std::vector<std::string>> expected = {
      {"System",
       {"DatabaseVersion", "DefaultUserID", "DefaultGroup", "FullName", "ScheduleLastID", "JobLastID",
        "defaultTarget", "senderName", "senderAddress", "recipientName", "recipientAddress", "smtpServer",
        "smtpServerPort", "smtpServerEncryption", "smtpLoginID", "smtpPassword", "emailOnSuccess", "emailOnFail",
        "emailOnWarning", "emailSuccess", "emailFail", "emailWarning", "currentJobActive", "currentJobArchiveID",
        "currentJobVmx", "currentJobStartTime", "currentJobType", "lastJobOK", "lastJobTime", "lastJobName",
        "currentJobProgress", "currentJobCancelled", "Width", "Height"}},
      {"VirtualMachines",
       {"VMID", "UUID.Bios", "Vmx", "Name", "Comment", "Deleted", "IsShared", "PassPhrase", "DeletedDateTime"}},
      {"BackupTargets",
       {"ID", "mountPoint", "NodeName", "fileSystem", "options", "local", "readOnly", "unParsed", "Comment",
        "UserName", "Password"}},
      {"Schedules",
       {"ID", "Description", "Type", "Date", "RepeatAfter", "RepeatTimes", "Quota", "Unlimited", "Days",
        "TargetVolume", "Deleted", "DeletedDateTime"}},
      {"Jobs",
       {"ID", "ScheduleID", "VMID", "Rotation", "Scheduled", "ScheduledRan", "lastRun", "lastRunStatus",
        "lastRunFinished", "Deleted", "DeletedDateTime"}},
      {"WorkQueue", {"ID", "DateTime", "JobType", "VMID", "JobID", "ScheduleID", "ArchiveID", "TargetPath"}},
      {"BackupArchive",
       {"ID", "BackupDateTime", "VMID", "ScheduleID", "Type", "Status", "Volume", "SourcePath", "TargetPath",
        "TotalSize", "ProcessedSize", "FileSize", "Duration", "Info", "ProcessingFile", "FileCount", "HashCalc",
        "Compressed", "Comment", "Deleted", "ZipFileName", "CompressedSize", "DeletedDateTime", "HasLogDetails"}},
      {"BackupArchiveDetails",
       {"BackupArchiveID", "ID", "FileName", "FileSize", "HashType", "Hash", "Deleted", "DeletedDateTime"}},
      {"Log",
       {"ID", "BackupDateTime", "VMID", "Process", "Status", "Level", "Description", "ArchiveID", "Deleted",
        "DeletedDateTime"}},
      {"BackupStatus", {"ID", "Description"}},
      {"BackupProcess", {"ID", "Description"}},
      {"SharedVM", {"Status", "Vmx", "Task", "stdOut", "ExitCode"}},
      {"GridLayout", {"Form", "Grid", "Layout"}},
  };
  // Checks the exact column order of each table, with the table name in any failure.
  for (const auto& [table, columns] : expected) EXPECT_THAT(ColumnsOf(table), ElementsAreArray(columns)) << table;
  // The set of tables must match exactly: no table may be missing or extra. SQLite's internal
  // tables are left out by the NOT LIKE 'sqlite%' filter.
  EXPECT_THAT(Column(R"(SELECT "name" FROM "sqlite_schema" WHERE "type"='table' AND "name" NOT LIKE 'sqlite%')"),
              testing::UnorderedElementsAreArray([&] {
                std::vector<std::string> names;
                for (const auto& entry : expected) names.push_back(entry.first);
                return names;
              }()));

  // Apart from the assigned IDs, no column can hold NULL.
  EXPECT_THAT(Column(R"(SELECT m."name" || '.' || p."name" FROM "sqlite_schema" m, pragma_table_info(m."name") p )"
                     R"(WHERE m."type"='table' AND m."name" NOT LIKE 'sqlite%' AND p."pk"=0 )"
                     R"(AND (p."notnull"=0 OR p."dflt_value" IS NULL))"),
              testing::IsEmpty());
  // Assigned IDs are never handed out twice.
  EXPECT_THAT(Column(R"(SELECT "name" FROM "sqlite_schema" WHERE "type"='table' AND "sql" LIKE '%AUTOINCREMENT%')"),
              testing::UnorderedElementsAre("VirtualMachines", "BackupArchive", "Log", "WorkQueue", "BackupTargets"));

  // The version-1 archive row must read the defaults of the columns added later: 0 for sizes,
  // empty text for the zip name, and 'N' for the flags.
  TDBQuery archive(R"(SELECT "CompressedSize", "ZipFileName", "HasLogDetails", "ProcessedSize", "Deleted" )"
                   R"(FROM "BackupArchive")");
  ASSERT_TRUE(archive.Next());
  EXPECT_EQ(archive.Text(0), "0");
  EXPECT_EQ(archive.Text(1), "");
  EXPECT_EQ(archive.Text(2), "N");
  EXPECT_EQ(archive.Text(3), "0");
  EXPECT_EQ(archive.Text(4), "N");
  TDBQuery vm(R"(SELECT "IsShared", "PassPhrase" FROM "VirtualMachines")");
  ASSERT_TRUE(vm.Next());
  EXPECT_EQ(vm.Text(0), "N");
  EXPECT_EQ(vm.Text(1), "0");

  // The upgrade appends code rows after those of the template: status IDs 7 to 12 follow 1 to 6,
  // and process IDs 9 to 11 follow 1 to 8.
  EXPECT_THAT(Column(R"(SELECT "ID" || ' ' || "Description" FROM "BackupStatus" WHERE "ID">6 ORDER BY "ID")"),
              ElementsAre("7 Imported", "8 Compressed", "9 Decompressed", "10 Canceled", "11 Queued", "12 Skipped"));
  EXPECT_THAT(Column(R"(SELECT "ID" || ' ' || "Description" FROM "BackupProcess" WHERE "ID">8 ORDER BY "ID")"),
              ElementsAre("9 Discovered", "10 Compressing", "11 Decompressing"));
}

TEST_F(SchemaTest, AFailedStepIsUndoneWholeAndCanRunAgain) {
  // The file is made first but not yet connected, so that a second connection can change it.
  MakeTestDatabase(Path(), 1);
  {
    // A table in the way makes the step from 4 to 5 fail on its last statement.
    TDBConnection other(Path());
    other.ExecuteScript(R"(CREATE TABLE "SharedVM" ("x" TEXT))");
  }
  TAppDB::connectToSQLDatabase();
  // The failing statement surfaces as EDatabaseError rather than being swallowed.
  EXPECT_THROW(TAppDB::UpdateSQLDatabase(1), EDatabaseError);

  // The steps before it stay done and recorded; nothing of the failed one remains.
  EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 4);
  // currentJobProgress comes from an earlier step and so remains. UserName and IsShared are added
  // by the 4-to-5 step, so their absence shows that the whole step was rolled back.
  EXPECT_THAT(ColumnsOf("System"), testing::Contains("currentJobProgress"));
  EXPECT_THAT(ColumnsOf("BackupTargets"), testing::Not(testing::Contains("UserName")));
  EXPECT_THAT(ColumnsOf("VirtualMachines"), testing::Not(testing::Contains("IsShared")));
  std::vector<std::string> lines = LoggedLines();
  ASSERT_FALSE(lines.empty());
  // The log ends on the start line of the failed step, with no done line after it.
  EXPECT_EQ(lines.back(), "Update Database from version 4 to 5");

  // Once the blocking table is dropped, upgrading from the recorded version 4 finishes the
  // remaining steps.
  TDBQuery(R"(DROP TABLE "SharedVM")").Execute();
  TAppDB::UpdateSQLDatabase(TAppDB::SQLDatabaseVersion());
  EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 7);
}

TEST_F(SchemaTest, AVersionItCannotUpgradeShowsTheFatalMessageAndEndsTheProgram) {
  struct Case {
    int version;
    std::string message;
  };
  // Version 0 counts as no version found. Version 9 is newer than the supported 7. Neither can be
  // upgraded.
  const Case cases[] = {
      {0, "Fatal Error\r\nNo database version found"},
      {9, "Fatal Error\r\nDatabase version 9 is newer than the supported version 7\r\n"
          "Install a newer version of the program to continue."},
  };
  // Without an AppName the program is the desktop, whose end comes through the
  // terminate handler rather than an exit of the process.
  AppName.clear();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    DeleteFile(Path());
    // The database itself stays at version 1. Only the version passed to the upgrade is invalid,
    // which lets the test check afterwards that no step ran.
    Connect(1);
    std::vector<std::string> shown;
    int terminated = 0;
    // Captures the message box text and counts the calls to the terminate handler, instead of
    // showing a dialog or ending the test process.
    SetMessageBoxHandler([&](const std::string& text) { shown.push_back(text); });
    SetTerminateHandler([&] { ++terminated; });
    TAppDB::UpdateSQLDatabase(c.version);
    SetMessageBoxHandler(nullptr);
    EXPECT_THAT(shown, ElementsAre(c.message));
    EXPECT_EQ(terminated, 1);
    // The shutdown has closed the connection, so asking for it must throw.
    EXPECT_THROW(TAppDB::Connection(), EDatabaseError) << "ShutdownApplication disconnects";
    TAppDB::connectToSQLDatabase();
    EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 1) << "no step ran";
    TAppDB::disconnectSQLDatabase();
  }
}

TEST_F(SchemaTest, SystemRowsOtherThanOneAreReported) {
  Connect(7);
  // With no System row, the reported version is 0.
  TDBQuery(R"(DELETE FROM "System")").Execute();
  EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 0);

  // Two System rows, 7 then 3. The version is taken from the first row. The two calls made while
  // the handler is set show the warning twice between them.
  TDBQuery(R"(INSERT INTO "System" ("DatabaseVersion") VALUES (7), (3))").Execute();
  std::vector<std::string> shown;
  SetMessageBoxHandler([&](const std::string& text) { shown.push_back(text); });
  TAppDB::connectToSQLDatabase();
  EXPECT_EQ(TAppDB::SQLDatabaseVersion(), 7) << "the first row counts";
  SetMessageBoxHandler(nullptr);
  const std::string message = "The System table has more than one row, this is unexpected.\r\n"
                              "Please report this to the developer.";
  EXPECT_THAT(shown, ElementsAre(message, message));
}

// Connecting to a missing file throws and does not create the file. With no connection, reading
// the version throws too.
TEST_F(SchemaTest, AMissingFileIsAnErrorAndStaysMissing) {
  EXPECT_THROW(TAppDB::connectToSQLDatabase(), EDatabaseError);
  EXPECT_FALSE(FileExists(Path()));
  EXPECT_THROW(TAppDB::SQLDatabaseVersion(), EDatabaseError);
}

TEST_F(SchemaTest, EngineErrorsReachTheCaller) {
  // A zero-length file opens as a database with no tables, and connecting to it must fail.
  WriteFileBytes(Path(), "");  // a file without tables
  EXPECT_THROW(TAppDB::connectToSQLDatabase(), EDatabaseError);
  DeleteFile(Path());
  Connect(7);
  // Errors are raised when the TDBQuery is constructed, before any Next call.
  EXPECT_THROW(TDBQuery(R"(SELECT "NoSuchColumn" FROM "System")"), EDatabaseError);
  // Double quotes always name something; they never make a text value.
  EXPECT_THROW(TDBQuery(R"(SELECT * FROM "System" WHERE "DefaultUserID"="nobody")"), EDatabaseError);
}

TEST_F(SchemaTest, ConnectionSettingsAndDisconnect) {
  Connect(7);
  // Writers wait up to 10000 ms for a lock instead of failing at once, and the file uses a
  // rollback journal ("delete") rather than WAL.
  EXPECT_THAT(Column("PRAGMA busy_timeout"), ElementsAre("10000"));
  EXPECT_THAT(Column("PRAGMA journal_mode"), ElementsAre("delete"));

  TAppDB::disconnectSQLDatabase();
  // A second disconnect must not throw, but any read made after disconnecting must throw.
  TAppDB::disconnectSQLDatabase();
  EXPECT_THROW(TAppDB::readDefaultTarget(), EDatabaseError);
}

TEST_F(SchemaTest, CleanupRemovesDeletedAndOrphanedRows) {
  Connect(7);
  // Trace of the clean-up. Archive 1 is marked deleted and goes; archive 2 stays. Detail (1,1)
  // goes with its archive, (2,2) is marked deleted, and (99,1) has no archive. Log rows go when
  // their archive is 0, when their archive was removed, or when they are marked deleted. Only
  // "kept" remains.
  TDBQuery(R"(INSERT INTO "BackupArchive" ("ID", "Deleted") VALUES (1, 'Y'), (2, 'N'))").Execute();
  TDBQuery(R"(INSERT INTO "BackupArchiveDetails" ("BackupArchiveID", "ID", "Deleted") VALUES )"
           R"((1, 1, 'N'), (2, 1, 'N'), (2, 2, 'Y'), (99, 1, 'N'))")
      .Execute();
  TDBQuery(R"(INSERT INTO "Log" ("ArchiveID", "Deleted", "Description") VALUES )"
           R"((0, 'N', 'no archive'), (1, 'N', 'deleted archive'), (2, 'Y', 'deleted row'), (2, 'N', 'kept'))")
      .Execute();

  TAppDB::CleanupSQLDatabase();

  EXPECT_THAT(Column(R"(SELECT "ID" FROM "BackupArchive")"), ElementsAre("2"));
  EXPECT_THAT(Column(R"(SELECT "BackupArchiveID" || '.' || "ID" FROM "BackupArchiveDetails")"), ElementsAre("2.1"));
  EXPECT_THAT(Column(R"(SELECT "Description" FROM "Log")"), ElementsAre("kept"));
  EXPECT_THAT(LoggedLines(), ElementsAre("Starting Cleanup Database", "Cleanup Database done."));
}

// A second connection holds the write lock for holdTime. The program's write must wait for it,
// within the 10000 ms busy timeout, rather than fail.
TEST_F(SchemaTest, AWriteWaitsForAnotherWritersLock) {
  Connect(7);
  std::promise<void> locked;
  auto holdTime = std::chrono::milliseconds(1500);
  std::thread other([&] {
    TDBConnection db(Path());
    db.ExecuteScript("BEGIN IMMEDIATE");
    TDBQuery(db, R"(INSERT INTO "WorkQueue" ("TargetPath") VALUES (?))", "/other").Execute();
    locked.set_value();
    std::this_thread::sleep_for(holdTime);
    db.ExecuteScript("COMMIT");
  });
  // The timing starts only after the other thread holds the lock; otherwise the write could slip
  // in first.
  locked.get_future().wait();
  auto start = std::chrono::steady_clock::now();
  EXPECT_NO_THROW(TAppDB::setDefaultTarget("/media/backup"));
  auto waited = std::chrono::steady_clock::now() - start;
  other.join();

  // The 300 ms slack covers the time between set_value and the start of the clock. Both writes
  // must be present afterwards.
  EXPECT_GE(waited, holdTime - std::chrono::milliseconds(300));
  EXPECT_EQ(TAppDB::readDefaultTarget(), "/media/backup");
  EXPECT_THAT(Column(R"(SELECT "TargetPath" FROM "WorkQueue")"), ElementsAre("/other"));
}

// The IDs /a=1 and /b=2 are assigned, then /b is deleted. AUTOINCREMENT makes /c take 3. A plain
// rowid table would reuse max+1, which is 2.
TEST_F(SchemaTest, AssignedIdsAreNeverHandedOutTwice) {
  Connect(7);
  const char* append = R"(INSERT INTO "WorkQueue" ("TargetPath") VALUES (?))";
  for (const char* target : {"/a", "/b"}) TDBQuery(append, target).Execute();
  TDBQuery(R"(DELETE FROM "WorkQueue" WHERE "TargetPath"='/b')").Execute();
  TDBQuery insert(append, "/c");
  insert.Execute();
  EXPECT_EQ(insert.LastInsertRowID(), 3);
  EXPECT_THAT(Column(R"(SELECT "ID" || "TargetPath" FROM "WorkQueue" ORDER BY "ID")"), ElementsAre("1/a", "3/c"));
}
