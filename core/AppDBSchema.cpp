/*
 * Keeps the database schema at the program's version. SQLDatabaseVersion reads the stored version
 * from the System row, and UpdateSQLDatabase applies the ordered upgrade steps from that version
 * on. Each step runs in its own transaction together with its version write. Steps chain by
 * FromVersion, each moving the database one version up, so one pass of the loop reaches the end
 * only while the list stays sorted. CleanupSQLDatabase purges marked and orphaned rows and then
 * compacts the file.
 */
#include "core/AppDBSchema.h"

#include <string>

#include "core/AppDB.h"
#include "core/MessageHook.h"
#include "core/StartupChecks.h"
#include "core/SupportLog.h"

const std::vector<TDatabaseUpgradeStep>& DatabaseUpgradeSteps() {
  // Built once, on the first call. Added columns are NOT NULL with a DEFAULT because SQLite's ADD
  // COLUMN needs a non-null default for a NOT NULL column.
  static const std::vector<TDatabaseUpgradeStep> steps = {
      {1,
       {
           R"(ALTER TABLE "System" ADD COLUMN "currentJobActive" TEXT NOT NULL DEFAULT 'N')",
           R"(ALTER TABLE "System" ADD COLUMN "currentJobArchiveID" INTEGER NOT NULL DEFAULT 0)",
           R"(ALTER TABLE "System" ADD COLUMN "currentJobVmx" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "System" ADD COLUMN "currentJobStartTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "System" ADD COLUMN "currentJobType" INTEGER NOT NULL DEFAULT 0)",
           R"(ALTER TABLE "System" ADD COLUMN "lastJobOK" TEXT NOT NULL DEFAULT 'N')",
           R"(ALTER TABLE "System" ADD COLUMN "lastJobTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "System" ADD COLUMN "lastJobName" TEXT NOT NULL DEFAULT '')",
       }},
      {2,
       {
           R"(INSERT INTO "BackupProcess" ("ID", "Description") VALUES (9, 'Discovered'))",
           R"(INSERT INTO "BackupStatus" ("ID", "Description") VALUES (7, 'Imported'))",
       }},
      {3,
       {
           R"(INSERT INTO "BackupProcess" ("ID", "Description") VALUES (10, 'Compressing'))",
           R"(INSERT INTO "BackupProcess" ("ID", "Description") VALUES (11, 'Decompressing'))",
           R"(INSERT INTO "BackupStatus" ("ID", "Description") VALUES (8, 'Compressed'))",
           R"(INSERT INTO "BackupStatus" ("ID", "Description") VALUES (9, 'Decompressed'))",
           R"(ALTER TABLE "System" ADD COLUMN "currentJobProgress" INTEGER NOT NULL DEFAULT 0)",
           R"(ALTER TABLE "System" ADD COLUMN "currentJobCancelled" TEXT NOT NULL DEFAULT 'N')",
           R"(ALTER TABLE "BackupArchive" ADD COLUMN "ZipFileName" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "BackupArchive" ADD COLUMN "CompressedSize" TEXT NOT NULL DEFAULT '0')",
       }},
      {4,
       {
           R"(ALTER TABLE "BackupTargets" ADD COLUMN "UserName" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "BackupTargets" ADD COLUMN "Password" TEXT NOT NULL DEFAULT '0')",
           R"(ALTER TABLE "VirtualMachines" ADD COLUMN "IsShared" TEXT NOT NULL DEFAULT 'N')",
           R"(ALTER TABLE "VirtualMachines" ADD COLUMN "PassPhrase" TEXT NOT NULL DEFAULT '0')",
           R"(CREATE TABLE "SharedVM" ("Status" TEXT NOT NULL DEFAULT '', "Vmx" TEXT NOT NULL DEFAULT '', )"
           R"("Task" INTEGER NOT NULL DEFAULT 0, "stdOut" TEXT NOT NULL DEFAULT '', )"
           R"("ExitCode" INTEGER NOT NULL DEFAULT 0))",
       }},
      {5,
       {
           R"(ALTER TABLE "System" ADD COLUMN "Width" INTEGER NOT NULL DEFAULT 0)",
           R"(ALTER TABLE "System" ADD COLUMN "Height" INTEGER NOT NULL DEFAULT 0)",
           R"(INSERT INTO "BackupStatus" ("ID", "Description") VALUES (10, 'Canceled'))",
           R"(INSERT INTO "BackupStatus" ("ID", "Description") VALUES (11, 'Queued'))",
           R"(INSERT INTO "BackupStatus" ("ID", "Description") VALUES (12, 'Skipped'))",
           R"(CREATE TABLE "GridLayout" ("Form" TEXT NOT NULL DEFAULT '', "Grid" TEXT NOT NULL DEFAULT '', )"
           R"("Layout" TEXT NOT NULL DEFAULT '', PRIMARY KEY ("Form", "Grid")))",
       }},
      {6,
       {
           R"(ALTER TABLE "Log" ADD COLUMN "ArchiveID" INTEGER NOT NULL DEFAULT 0)",
           R"(ALTER TABLE "Log" ADD COLUMN "Deleted" TEXT NOT NULL DEFAULT 'N')",
           R"(ALTER TABLE "Log" ADD COLUMN "DeletedDateTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "BackupArchive" ADD COLUMN "DeletedDateTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "BackupArchive" ADD COLUMN "HasLogDetails" TEXT NOT NULL DEFAULT 'N')",
           R"(ALTER TABLE "BackupArchiveDetails" ADD COLUMN "DeletedDateTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "Jobs" ADD COLUMN "DeletedDateTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "Schedules" ADD COLUMN "DeletedDateTime" TEXT NOT NULL DEFAULT '')",
           R"(ALTER TABLE "VirtualMachines" ADD COLUMN "DeletedDateTime" TEXT NOT NULL DEFAULT '')",
       }},
  };
  return steps;
}

namespace {

void ReportSecondSystemRow() {
  // Only warns; SQLDatabaseVersion still returns the first row's version.
  ShowMessageBox("The System table has more than one row, this is unexpected.\r\nPlease report this to the developer.");
}

// Runs one upgrade step with its version write as a whole: a step that fails
// half-way leaves nothing behind, so the next start can run it again.
void RunUpgradeStep(const TDatabaseUpgradeStep& step) {
  TDBConnection& db = TAppDB::Connection();
  // IMMEDIATE takes the write lock at once, so no other process writes between the step's
  // statements. A held lock waits up to BusyTimeoutMs, then raises.
  db.ExecuteScript("BEGIN IMMEDIATE");
  try {
    // Each string must hold a single statement, since TDBQuery prepares only the first one.
    for (const char* sql : step.Statements) TDBQuery(sql).Execute();
    // The version write sits inside the transaction, so the step and its version commit or roll
    // back together.
    TAppDB::SystemSetDatabaseVersion(step.FromVersion + 1);
    db.ExecuteScript("COMMIT");
  } catch (...) {
    try {
      db.ExecuteScript("ROLLBACK");
    } catch (...) {
      // The engine rolls back by itself after some errors; the first error is the one to report.
    }
    throw;
  }
}

}  // namespace

int32_t TAppDB::SQLDatabaseVersion() {
  TDBQuery q(R"(SELECT "DatabaseVersion" FROM "System" ORDER BY rowid)");
  // With no System row the result is 0, which UpdateSQLDatabase treats as fatal.
  if (!q.Next()) return 0;
  int32_t version = q.Integer(0);
  if (q.Next()) ReportSecondSystemRow();
  return version;
}

void TAppDB::UpdateSQLDatabase(int32_t iDBVersion) {
  // Versions of 0, or not below RequiredDatabaseVersion, end the program with a message, and no
  // step runs.
  if (iDBVersion == 0 || iDBVersion >= RequiredDatabaseVersion) {
    std::string reason = iDBVersion == 0 ? std::string("No database version found")
                                         : "Database version " + std::to_string(iDBVersion) +
                                               " is newer than the supported version " +
                                               std::to_string(RequiredDatabaseVersion) +
                                               "\r\nInstall a newer version of the program to continue.";
    ShowMessageBox("Fatal Error\r\n" + reason);
    ShutdownApplication();
    return;
  }
  int32_t version = iDBVersion;
  for (const auto& step : DatabaseUpgradeSteps()) {
    // version rises inside the loop, so a database at version 3 runs steps 3, 4, 5 and 6 in one
    // pass and ends at 7.
    if (version != step.FromVersion) continue;
    WriteToLog("Update Database from version " + std::to_string(version) + " to " + std::to_string(version + 1));
    RunUpgradeStep(step);
    WriteToLog("Update Database done.");
    ++version;
    if (version == RequiredDatabaseVersion) WriteToLog("Database version is 7");
  }
}

void TAppDB::CleanupSQLDatabase() {
  WriteToLog("Starting Cleanup Database");
  // Deleted archives go first, so the orphan deletes of details and Log also catch rows whose
  // archive was just removed.
  static const char* const statements[] = {
      R"(DELETE FROM "BackupArchive" WHERE "Deleted"='Y')",
      R"(DELETE FROM "BackupArchiveDetails" WHERE "Deleted"='Y')",
      R"(DELETE FROM "BackupArchiveDetails" WHERE NOT EXISTS ()"
      R"(SELECT * FROM "BackupArchive" WHERE "BackupArchiveDetails"."BackupArchiveID"="BackupArchive"."ID"))",
      R"(DELETE FROM "Log" WHERE "Deleted"='Y')",
      R"(DELETE FROM "Log" WHERE NOT EXISTS ()"
      R"(SELECT * FROM "BackupArchive" WHERE "Log"."ArchiveID"="BackupArchive"."ID"))",
      "VACUUM",
  };
  // VACUUM runs last, after the deletes, and rebuilds the file without the freed pages.
  for (const char* sql : statements) TDBQuery(sql).Execute();
  WriteToLog("Cleanup Database done.");
}
